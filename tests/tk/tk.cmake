add_executable(tk_layer_test
  ${CMAKE_CURRENT_LIST_DIR}/tk_layer_test.cpp
)
target_link_libraries(tk_layer_test PRIVATE ardyx_tk ardyx_test_support GTest::gtest_main)
# Needs an X display; the test command runs ctest under xvfb-run.
gtest_discover_tests(tk_layer_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS gui)
