# What writing the activity log costs a scan that finds many threats.
add_executable(log_bench ${CMAKE_CURRENT_LIST_DIR}/log_bench.cpp)
target_link_libraries(log_bench PRIVATE ardyx_activity_log ardyx_engine)
