# The notification-area icon, against its own Xvfb and trayer (each test starts them itself).
add_executable(tray_icon_test ${CMAKE_CURRENT_LIST_DIR}/tray_icon_test.cpp)
# ardyx_window for the palette the menu is checked against.
target_link_libraries(tray_icon_test PRIVATE ardyx_tray ardyx_window ardyx_test_support
  PkgConfig::X11 GTest::gtest_main)
target_compile_definitions(tray_icon_test PRIVATE ARDYX_ICONS_DIR="${CMAKE_BINARY_DIR}/icons")
# One process per test: HAS_WIN32 is settled once per process, as in the program.
gtest_discover_tests(tray_icon_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS gui TIMEOUT 120)

# The program with its icon on a desktop of the test's own. A start ends every other process
# named norvek_antivirus, so this takes turns with the other tests that start the program.
add_executable(tray_program_test ${CMAKE_CURRENT_LIST_DIR}/tray_program_test.cpp)
target_link_libraries(tray_program_test PRIVATE ardyx_test_support PkgConfig::X11
  nlohmann_json::nlohmann_json GTest::gtest_main)
target_compile_definitions(tray_program_test PRIVATE ARDYX_PROGRAM="$<TARGET_FILE:norvek_antivirus>")
add_dependencies(tray_program_test norvek_antivirus)
gtest_discover_tests(tray_program_test DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS gui TIMEOUT 120 RESOURCE_LOCK ardyx_norvek_instances)
