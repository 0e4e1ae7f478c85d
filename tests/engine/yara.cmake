# The rule files' loading and the rules as a content step, with the real libyara.
add_executable(yara_rules_test ${CMAKE_CURRENT_LIST_DIR}/yara_rules_test.cpp)
target_link_libraries(yara_rules_test PRIVATE ardyx_engine ardyx_test_support GTest::gtest_main)
if(NOT WIN32)
  target_link_libraries(yara_rules_test PRIVATE OpenSSL::Crypto)
endif()
gtest_discover_tests(yara_rules_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS engine)
