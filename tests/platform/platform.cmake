add_executable(platform_test
  ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dir_list_test.cpp
)
target_link_libraries(platform_test PRIVATE ardyx_platform ardyx_test_support GTest::gtest_main)
gtest_discover_tests(platform_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS engine)
