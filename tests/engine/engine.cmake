add_executable(engine_test
  ${CMAKE_CURRENT_LIST_DIR}/winpath_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/virus_db_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scan_engine_test.cpp
)
target_link_libraries(engine_test PRIVATE ardyx_engine ardyx_test_support OpenSSL::Crypto
  GTest::gtest_main)
gtest_discover_tests(engine_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS engine)
