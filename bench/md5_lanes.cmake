# Throughput of the multi-lane MD5 per level, against one-stream MD5.
add_executable(md5_lanes_bench ${PROJECT_SOURCE_DIR}/bench/md5_lanes_bench.cpp)
target_link_libraries(md5_lanes_bench PRIVATE ardyx_md5_lanes benchmark::benchmark)
