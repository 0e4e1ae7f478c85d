# The quarantine page on a real Tk (Xvfb from the test command). Each test builds its window in
# a scratch working directory and TMPDIR, so the quarantine directory is the test's own.
add_executable(quarantine_page_test ${CMAKE_CURRENT_LIST_DIR}/quarantine_page_test.cpp)
target_link_libraries(quarantine_page_test PRIVATE ardyx_window ardyx_quarantine
  ardyx_test_support GTest::gtest_main)
gtest_discover_tests(quarantine_page_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS gui)
