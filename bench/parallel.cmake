# A whole scan of a tree with the engine's parallel scan: the driver that scan_bench.sh times.
add_executable(scan_driver ${PROJECT_SOURCE_DIR}/bench/scan_driver.cpp)
target_link_libraries(scan_driver PRIVATE ardyx_engine nlohmann_json::nlohmann_json)
