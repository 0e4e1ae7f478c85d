# Throughput of the heuristic text analysis.
find_package(benchmark REQUIRED)
add_executable(heuristic_bench ${PROJECT_SOURCE_DIR}/bench/heuristic_bench.cpp)
target_link_libraries(heuristic_bench PRIVATE ardyx_heuristics benchmark::benchmark)
