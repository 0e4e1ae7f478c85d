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

# The window's tests at 125, 150 and 200 %: each under an X server of its own that reports
# 120, 144 or 192 dpi, with a screen as many times larger than the 100 % one (1400x900), so
# that the window opens at the same share of it. The test checks that the display gave the
# scale it was run for.
if(NOT WIN32)
  foreach(run "125;120;1.25;1750x1125x24" "150;144;1.5;2100x1350x24" "200;192;2;2800x1800x24")
    list(GET run 0 percent)
    list(GET run 1 dpi)
    list(GET run 2 scale)
    list(GET run 3 screen)
    add_test(NAME MainWindowAtScale.Percent${percent}
      COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh -s ${screen} -d ${dpi}
        $<TARGET_FILE:main_window_test>
        --gtest_filter=MainWindowTest.WindowGeometrySidebarAndStyles:MainWindowTest.EveryPageFits*)
    set_tests_properties(MainWindowAtScale.Percent${percent} PROPERTIES
      LABELS gui ENVIRONMENT ARDYX_TEST_UI_SCALE=${scale})
  endforeach()
endif()

# The window driven by the keyboard alone: generated key events to the focus, on a real Tk.
# Tk hands a key event only to an application that holds the display's keyboard focus, which
# any other window test could take: on Linux the tests run under an X server of their own, on
# Windows (one wine desktop for all) alone.
add_executable(keyboard_test ${CMAKE_CURRENT_LIST_DIR}/keyboard_test.cpp)
target_link_libraries(keyboard_test PRIVATE ardyx_window ardyx_test_support GTest::gtest_main)
if(WIN32)
  gtest_discover_tests(keyboard_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS gui RUN_SERIAL TRUE)
else()
  add_test(NAME KeyboardTest
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh $<TARGET_FILE:keyboard_test>)
  set_tests_properties(KeyboardTest PROPERTIES LABELS gui)
endif()

# The settings page and the threat tables' trust entry, on a real Tk.
add_executable(settings_page_test ${CMAKE_CURRENT_LIST_DIR}/settings_page_test.cpp)
target_link_libraries(settings_page_test PRIVATE ardyx_window ardyx_test_support GTest::gtest_main)
gtest_discover_tests(settings_page_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS gui)
