# A whole scan of a tree with the engine's parallel scan: the driver that scan_bench.sh times.
add_executable(scan_driver ${PROJECT_SOURCE_DIR}/bench/scan_driver.cpp)
target_link_libraries(scan_driver PRIVATE ardyx_engine nlohmann_json::nlohmann_json)
# The load of hash signature files: the driver that sigset_bench.sh times against clamscan.
add_executable(sigset_load ${PROJECT_SOURCE_DIR}/bench/sigset_load.cpp)
target_link_libraries(sigset_load PRIVATE ardyx_engine nlohmann_json::nlohmann_json)
