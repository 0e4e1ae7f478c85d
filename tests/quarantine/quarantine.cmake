add_executable(quarantine_store_test ${CMAKE_CURRENT_LIST_DIR}/quarantine_store_test.cpp)
target_link_libraries(quarantine_store_test PRIVATE ardyx_quarantine ardyx_test_support
  GTest::gtest_main)
gtest_discover_tests(quarantine_store_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS engine)

# The kill harness, and its short runs: a few dozen kills on one file system and across two.
add_executable(quarantine_kill_harness ${CMAKE_CURRENT_LIST_DIR}/kill_harness.cpp)
target_link_libraries(quarantine_kill_harness PRIVATE ardyx_quarantine)
add_test(NAME quarantine_kill_same_fs COMMAND quarantine_kill_harness --op both --kills 15)
add_test(NAME quarantine_kill_cross_fs COMMAND quarantine_kill_harness --op both --kills 15 --cross-fs)
set_tests_properties(quarantine_kill_same_fs quarantine_kill_cross_fs PROPERTIES
  LABELS engine SKIP_RETURN_CODE 77 TIMEOUT 300)
