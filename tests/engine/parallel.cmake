add_executable(scan_parallel_test
  ${CMAKE_CURRENT_LIST_DIR}/scan_parallel_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/walker_test.cpp
)
target_link_libraries(scan_parallel_test PRIVATE ardyx_engine ardyx_test_support GTest::gtest_main)
gtest_discover_tests(scan_parallel_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS engine)
