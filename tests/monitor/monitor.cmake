add_executable(monitor_test ${CMAKE_CURRENT_LIST_DIR}/realtime_monitor_test.cpp)
target_link_libraries(monitor_test PRIVATE ardyx_monitor ardyx_test_support OpenSSL::Crypto
  GTest::gtest_main)
# The tests start processes with suspicious names and look for them among all processes, so
# they take turns.
gtest_discover_tests(monitor_test DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS engine RESOURCE_LOCK ardyx_suspicious_processes)

add_executable(folder_watcher_test ${CMAKE_CURRENT_LIST_DIR}/folder_watcher_test.cpp)
target_link_libraries(folder_watcher_test PRIVATE ardyx_monitor ardyx_test_support
  OpenSSL::Crypto GTest::gtest_main)
gtest_discover_tests(folder_watcher_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS engine)

# Real-time protection in the window on a real Tk (the test command's X server): files written
# into its watched temporary folder, and a suspicious process that its monitor confirms (so it
# takes turns with the monitor tests).
add_executable(realtime_window_test ${PROJECT_SOURCE_DIR}/tests/app/realtime_window_test.cpp)
target_link_libraries(realtime_window_test PRIVATE ardyx_window ardyx_test_support
  OpenSSL::Crypto GTest::gtest_main)
gtest_discover_tests(realtime_window_test DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS gui RESOURCE_LOCK ardyx_suspicious_processes)
