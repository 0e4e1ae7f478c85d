# The main window's Windows facilities under wine. The notification-area icon: a TrayIcon on a
# real Tk root, driven through its hidden window (scripts/test-windows.sh starts trayer, where
# wine docks the icon). The title-bar icons.
add_executable(tray_win_test ${CMAKE_CURRENT_LIST_DIR}/tray_win_test.cpp)
target_link_libraries(tray_win_test PRIVATE ardyx_tray ardyx_test_support shell32 user32
  GTest::gtest_main)
add_executable(native_window_win_test ${CMAKE_CURRENT_LIST_DIR}/native_window_win_test.cpp)
target_link_libraries(native_window_win_test PRIVATE ardyx_tk ardyx_platform ardyx_test_support
  user32 GTest::gtest_main)
# One process per test: HAS_WIN32 is settled once per process, as in the program. The tests
# take turns on the one wine desktop, since the foreground window and the focus are the
# desktop's.
foreach(test_program tray_win_test native_window_win_test)
  gtest_discover_tests(${test_program} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS gui TIMEOUT 120 RESOURCE_LOCK ardyx_wine_desktop)
endforeach()

# The program with its icon: a start ends every other process named norvek_antivirus (in the
# same wine prefix), so this takes turns with the other tests that start the program, which on
# Windows hold the desktop's lock too (a test's properties cannot carry a list of locks: the
# discovery flattens it).
add_executable(tray_program_win_test ${CMAKE_CURRENT_LIST_DIR}/tray_program_win_test.cpp)
target_link_libraries(tray_program_win_test PRIVATE ardyx_test_support nlohmann_json::nlohmann_json
  user32 GTest::gtest_main)
target_compile_definitions(tray_program_win_test PRIVATE
  ARDYX_PROGRAM="$<TARGET_FILE:norvek_antivirus>")
add_dependencies(tray_program_win_test norvek_antivirus)
gtest_discover_tests(tray_program_win_test DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS gui TIMEOUT 120 RESOURCE_LOCK ardyx_wine_desktop)
