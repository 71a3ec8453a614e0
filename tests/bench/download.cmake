# Fetches one large file through downloadFile and with curl; run by
# scripts/bench-download.sh.
add_executable(kyv_bench_download "${CMAKE_CURRENT_LIST_DIR}/bench_download.cpp")
target_link_libraries(kyv_bench_download PRIVATE kyvlauncher kyvtestsupport)
