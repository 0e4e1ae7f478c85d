add_executable(engine_test
  ${CMAKE_CURRENT_LIST_DIR}/winpath_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/virus_db_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/walk_count_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/detector_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/not_fully_scanned_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eligibility_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trusted_list_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exclusions_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signature_sets_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_end_test.cpp
)
# The engine's own tests make FIFOs, change owners and modes and read /proc: Linux only.
if(NOT WIN32)
  target_sources(engine_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/scan_engine_test.cpp)
endif()
target_link_libraries(engine_test PRIVATE ardyx_engine ardyx_test_support GTest::gtest_main)
if(NOT WIN32)
  target_link_libraries(engine_test PRIVATE OpenSSL::Crypto)
endif()
gtest_discover_tests(engine_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS engine)
