# Throughput and memory of the mail reader.
add_executable(mail_bench ${CMAKE_CURRENT_LIST_DIR}/mail_bench.cpp)
target_link_libraries(mail_bench PRIVATE ardyx_engine benchmark::benchmark)
