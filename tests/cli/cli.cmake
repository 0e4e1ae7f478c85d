# ardyx-scan, run as a child process on files the tests write (tests/cli/cli_test.cpp). The
# JSON lines are checked against docs/ardyx-scan.schema.json with python3-jsonschema on Linux.
add_executable(cli_test ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp)
target_link_libraries(cli_test PRIVATE ardyx_quarantine ardyx_test_support nlohmann_json::nlohmann_json
  GTest::gtest_main)
if(NOT WIN32)
  find_package(OpenSSL REQUIRED)
  target_link_libraries(cli_test PRIVATE OpenSSL::Crypto)
endif()
target_compile_definitions(cli_test PRIVATE
  ARDYX_SCAN="$<TARGET_FILE:ardyx-scan>"
  ARDYX_SCHEMA="${PROJECT_SOURCE_DIR}/docs/ardyx-scan.schema.json"
  ARDYX_CHECK_JSON_LINES="${CMAKE_CURRENT_LIST_DIR}/check_json_lines.py")
add_dependencies(cli_test ardyx-scan)
gtest_discover_tests(cli_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS engine)

# The Wazuh active response script with the real program (Linux: the agents it is written for).
if(NOT WIN32)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME wazuh_active_response
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/active_response_test.py
            ${PROJECT_SOURCE_DIR}/packaging/wazuh/ardyx-scan-ar $<TARGET_FILE:ardyx-scan>)
  set_tests_properties(wazuh_active_response PROPERTIES LABELS engine)
endif()
