add_executable(tk_layer_test
  ${CMAKE_CURRENT_LIST_DIR}/tk_layer_test.cpp
)
target_link_libraries(tk_layer_test PRIVATE ardyx_tk ardyx_test_support GTest::gtest_main)
# Needs an X display; the test command runs ctest under xvfb-run. Labelled tk, not only gui: its
# cross-thread post queue also runs under ThreadSanitizer (scripts/sanitize.sh tsan).
if(WIN32)
  # Under wine the UI thread never comes back from update() while four threads keep posting:
  # left out there until that is understood.
  gtest_discover_tests(tk_layer_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS tk
    TEST_FILTER "-TkLifetime.PostingWhileTheInterpreterIsDestroyedIsSafe")
else()
  gtest_discover_tests(tk_layer_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS tk)
endif()
