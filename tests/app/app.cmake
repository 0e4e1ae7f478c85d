add_executable(activity_log_test ${CMAKE_CURRENT_LIST_DIR}/activity_log_test.cpp)
target_link_libraries(activity_log_test PRIVATE ardyx_activity_log ardyx_test_support GTest::gtest_main)
gtest_discover_tests(activity_log_test PROPERTIES LABELS engine)

add_executable(settings_store_test ${CMAKE_CURRENT_LIST_DIR}/settings_store_test.cpp)
target_link_libraries(settings_store_test PRIVATE ardyx_settings_store ardyx_test_support
  GTest::gtest_main)
gtest_discover_tests(settings_store_test PROPERTIES LABELS engine)

# Linux only: the single-instance tests start and end their processes with fork and signals
# (tests/platform/test_process.h; the Windows forms are in win_platform_test).
if(NOT WIN32)
# The stand-in program of the single-instance tests, under the program's own executable name.
add_executable(ardyx_instance_helper ${CMAKE_CURRENT_LIST_DIR}/instance_helper.cpp)
target_link_libraries(ardyx_instance_helper PRIVATE ardyx_startup)
set_target_properties(ardyx_instance_helper PROPERTIES
  OUTPUT_NAME norvek_antivirus
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/instance_helper)

add_executable(single_instance_test ${CMAKE_CURRENT_LIST_DIR}/single_instance_test.cpp)
target_link_libraries(single_instance_test PRIVATE ardyx_startup ardyx_test_support
  GTest::gtest_main)
target_compile_definitions(single_instance_test PRIVATE
  ARDYX_INSTANCE_HELPER="$<TARGET_FILE:ardyx_instance_helper>")
add_dependencies(single_instance_test ardyx_instance_helper)
# A second instance ends every process named norvek_antivirus, so these tests take turns.
gtest_discover_tests(single_instance_test DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS engine RESOURCE_LOCK ardyx_norvek_instances)
endif()

# The main window, its activity log view and the about page, on a real Tk (the test command's X
# server). Each test builds its windows in a scratch working directory and temporary directory.
add_executable(main_window_test ${CMAKE_CURRENT_LIST_DIR}/main_window_test.cpp)
target_link_libraries(main_window_test PRIVATE ardyx_window ardyx_test_support GTest::gtest_main)
target_compile_definitions(main_window_test PRIVATE
  ARDYX_APP_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures")
gtest_discover_tests(main_window_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS gui)

# The program itself, started as a user starts it and closed as the desktop closes it. A start
# ends every other process named norvek_antivirus, so these tests take turns with the
# single-instance tests. It finds and closes the window through Xlib, on Windows through the
# Win32 window functions.
add_executable(main_program_test ${CMAKE_CURRENT_LIST_DIR}/main_program_test.cpp)
target_link_libraries(main_program_test PRIVATE nlohmann_json::nlohmann_json ardyx_test_support
  GTest::gtest_main)
if(NOT WIN32)
  find_package(X11 REQUIRED)
  target_link_libraries(main_program_test PRIVATE X11::X11)
endif()
target_compile_definitions(main_program_test PRIVATE
  ARDYX_PROGRAM="$<TARGET_FILE:norvek_antivirus>")
add_dependencies(main_program_test norvek_antivirus)
# A start ends every other process named norvek_antivirus, so these take turns with the other
# tests that start it: on Linux the instance tests, on Windows the tray program's, which also
# needs the one wine desktop to itself.
if(WIN32)
  set(program_lock ardyx_wine_desktop)
else()
  set(program_lock ardyx_norvek_instances)
endif()
gtest_discover_tests(main_program_test DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS gui RESOURCE_LOCK ${program_lock})

# Scheduled scans: due times in a time zone with summer time, and the scheduler over a clock the
# test sets.
add_executable(scan_scheduler_test ${CMAKE_CURRENT_LIST_DIR}/scan_scheduler_test.cpp)
target_link_libraries(scan_scheduler_test PRIVATE ardyx_scheduler ardyx_test_support
  GTest::gtest_main)
gtest_discover_tests(scan_scheduler_test PROPERTIES LABELS engine)

# Scheduled scans in the window: a run through the scan pages, waiting for another scan, told in
# a notification while hidden; on a real Tk (the test command's X server).
add_executable(scheduled_scan_test ${CMAKE_CURRENT_LIST_DIR}/scheduled_scan_test.cpp)
target_link_libraries(scheduled_scan_test PRIVATE ardyx_window ardyx_test_support GTest::gtest_main)
gtest_discover_tests(scheduled_scan_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS gui)
