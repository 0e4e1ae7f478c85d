# libarchive and libmspack as linked (static on Windows, under wine): Chinese names and paths,
# every compression library, zip encryption through the crypto library, a cabinet through a file
# layer of the test's own.
add_executable(archive_libs_test ${CMAKE_CURRENT_LIST_DIR}/archive_libs_test.cpp)
target_link_libraries(archive_libs_test PRIVATE ardyx::libarchive ardyx::libmspack
  ardyx_test_support GTest::gtest_main)
gtest_discover_tests(archive_libs_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS engine)
if(WIN32)
  # The static libraries stay static: the test program imports Windows' own DLLs only.
  add_test(NAME archive_libs_imports COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-win-imports.sh
    $<TARGET_FILE:archive_libs_test>)
  set_tests_properties(archive_libs_imports PROPERTIES LABELS engine)
endif()
