# A custom scan through the real window with its event loop running: what posting every
# progress update costs the scan, the event loop's longest stall and the finish's delay.
# window_bench.sh builds the corpus and the cache and compares with scan_driver.
add_executable(window_bench ${PROJECT_SOURCE_DIR}/bench/window_bench.cpp)
target_link_libraries(window_bench PRIVATE ardyx_window nlohmann_json::nlohmann_json)
