# A scan, quarantine, restore and delete of a file past 260 characters, on both systems (on
# Windows under wine).
add_executable(quarantine_long_path_test ${CMAKE_CURRENT_LIST_DIR}/long_path_test.cpp)
target_link_libraries(quarantine_long_path_test PRIVATE ardyx_quarantine ardyx_test_support
  GTest::gtest_main)
if(NOT WIN32)
  target_link_libraries(quarantine_long_path_test PRIVATE OpenSSL::Crypto)
endif()
gtest_discover_tests(quarantine_long_path_test DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
  PROPERTIES LABELS engine)
