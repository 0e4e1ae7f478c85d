# Speed of the clean-hash cache: encoding, decoding, saving, loading, time under the map's lock.
find_package(benchmark REQUIRED)

add_executable(cache_bench ${PROJECT_SOURCE_DIR}/bench/cache_bench.cpp)
target_link_libraries(cache_bench PRIVATE ardyx_cache benchmark::benchmark Threads::Threads)
