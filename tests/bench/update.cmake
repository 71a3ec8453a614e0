# The update chain on a large patch set into two clients, beside curl, md5sum
# and cp doing the same work; run by scripts/bench-update.sh.
add_executable(kyv_bench_update "${CMAKE_CURRENT_LIST_DIR}/bench_update.cpp")
target_link_libraries(kyv_bench_update PRIVATE kyvlauncher kyvtestsupport)
