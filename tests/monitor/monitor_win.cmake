# The folder watcher on Windows, with watch_writer.exe as the other process that writes files.
add_executable(watch_writer ${CMAKE_CURRENT_LIST_DIR}/watch_writer.cpp)
add_executable(folder_watcher_win_test ${CMAKE_CURRENT_LIST_DIR}/folder_watcher_win_test.cpp)
target_link_libraries(folder_watcher_win_test PRIVATE ardyx_monitor ardyx_test_support
  GTest::gtest_main)
target_compile_definitions(folder_watcher_win_test PRIVATE
  ARDYX_WATCH_WRITER="$<TARGET_FILE:watch_writer>")
add_dependencies(folder_watcher_win_test watch_writer)
gtest_discover_tests(folder_watcher_win_test DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
  PROPERTIES LABELS engine)
