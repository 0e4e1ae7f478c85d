add_executable(tk_layer_test
  ${CMAKE_CURRENT_LIST_DIR}/tk_layer_test.cpp
)
target_link_libraries(tk_layer_test PRIVATE ardyx_tk ardyx_test_support GTest::gtest_main)
# Needs an X display; the test command runs ctest under xvfb-run. Labelled tk, not only gui: its
# cross-thread post queue also runs under ThreadSanitizer (scripts/sanitize.sh tsan).
gtest_discover_tests(tk_layer_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS tk)
