# The quick, custom and full scan pages on a real Tk (the test command's X server). Each test
# builds its window in a scratch working directory and temporary directory; the full scan test
# walks the first root (/, on Windows the first drive).
add_executable(scan_pages_test ${CMAKE_CURRENT_LIST_DIR}/pages_test.cpp)
target_link_libraries(scan_pages_test PRIVATE ardyx_window ardyx_test_support GTest::gtest_main)
if(NOT WIN32)
  # The tests' own digests; on Windows the system's (tests/support/md5.h).
  target_link_libraries(scan_pages_test PRIVATE OpenSSL::Crypto)
endif()
gtest_discover_tests(scan_pages_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS gui)

# Not a test: screenshots of the scan pages, idle and mid-scan (see the file's comment). On
# Linux it saves them with the X11 tools; on Windows scripts/screenshot-windows-pages.sh takes
# them from outside wine.
add_executable(page_shots ${CMAKE_CURRENT_LIST_DIR}/page_shots.cpp)
target_link_libraries(page_shots PRIVATE ardyx_window ardyx_test_support)
