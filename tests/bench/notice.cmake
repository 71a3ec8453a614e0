# Notices through the launcher's notice layout process, and its view of what
# that laid out; run by scripts/bench-notice.sh.
add_executable(kyv_bench_notice "${CMAKE_CURRENT_LIST_DIR}/bench_notice.cpp")
target_link_libraries(kyv_bench_notice PRIVATE kyvlauncher)
