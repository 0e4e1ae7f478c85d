# The session bus on Linux: desktop notifications to a real daemon (dunst), the tray as a
# StatusNotifierItem with a real watcher and a fake one, and the close button's question where
# no tray exists (openbox as the window manager). Each test process runs under dbus-run-session
# with the tests' own bus configuration (dbus/session.conf): a private bus that starts nothing by
# bus activation, so that a daemon is there only when a test starts it.
pkg_check_modules(TEST_SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
set(ardyx_private_bus dbus-run-session --config-file=${CMAKE_CURRENT_LIST_DIR}/dbus/session.conf --)

add_executable(fake_sni_watcher ${CMAKE_CURRENT_LIST_DIR}/fake_sni_watcher.cpp)
target_link_libraries(fake_sni_watcher PRIVATE PkgConfig::TEST_SYSTEMD)

add_executable(notifier_test ${CMAKE_CURRENT_LIST_DIR}/notifier_test.cpp)
target_link_libraries(notifier_test PRIVATE ardyx_tray ardyx_test_support PkgConfig::X11
  PkgConfig::TEST_SYSTEMD nlohmann_json::nlohmann_json GTest::gtest_main)
set_target_properties(notifier_test PROPERTIES CROSSCOMPILING_EMULATOR "${ardyx_private_bus}")
# One process per test, each with its own bus and X server (Tk keeps a display open for the life
# of the process).
gtest_discover_tests(notifier_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS gui TIMEOUT 120)

add_executable(tray_sni_program_test ${CMAKE_CURRENT_LIST_DIR}/tray_sni_program_test.cpp)
target_link_libraries(tray_sni_program_test PRIVATE ardyx_test_support PkgConfig::X11
  PkgConfig::TEST_SYSTEMD nlohmann_json::nlohmann_json GTest::gtest_main)
target_compile_definitions(tray_sni_program_test PRIVATE
  ARDYX_PROGRAM="$<TARGET_FILE:norvek_antivirus>"
  ARDYX_FAKE_WATCHER="$<TARGET_FILE:fake_sni_watcher>")
add_dependencies(tray_sni_program_test norvek_antivirus fake_sni_watcher)
set_target_properties(tray_sni_program_test PROPERTIES
  CROSSCOMPILING_EMULATOR "${ardyx_private_bus}")
# A start ends every other process named norvek_antivirus, so this takes turns with the other
# tests that start the program.
gtest_discover_tests(tray_sni_program_test DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS gui TIMEOUT 120 RESOURCE_LOCK ardyx_norvek_instances)

add_executable(close_question_test ${CMAKE_CURRENT_LIST_DIR}/close_question_test.cpp)
target_link_libraries(close_question_test PRIVATE ardyx_window ardyx_test_support PkgConfig::X11
  GTest::gtest_main)
# One process per test: HAS_WIN32 is settled once per process, as in the program.
gtest_discover_tests(close_question_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS gui TIMEOUT 120)
