# The slowest notices that the launcher still shows, timed in its notice
# view; run by scripts/bench-notice.sh.
add_executable(kyv_bench_notice "${CMAKE_CURRENT_LIST_DIR}/bench_notice.cpp")
target_link_libraries(kyv_bench_notice PRIVATE kyvlauncher)
