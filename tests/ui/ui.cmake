# The quick, custom and full scan pages on a real Tk (Xvfb from the test command). Each test
# builds its window in a scratch working directory and TMPDIR; the full scan test walks /.
add_executable(scan_pages_test ${CMAKE_CURRENT_LIST_DIR}/pages_test.cpp)
target_link_libraries(scan_pages_test PRIVATE ardyx_window ardyx_test_support OpenSSL::Crypto
  GTest::gtest_main)
gtest_discover_tests(scan_pages_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS gui)

# Not a test: screenshots of the scan pages, idle and mid-scan (see the file's comment).
add_executable(page_shots ${CMAKE_CURRENT_LIST_DIR}/page_shots.cpp)
target_link_libraries(page_shots PRIVATE ardyx_window ardyx_test_support)
