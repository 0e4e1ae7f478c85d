# Tests of the rescan index and the file identities it keys on.
add_executable(file_index_test ${PROJECT_SOURCE_DIR}/tests/engine/file_index_test.cpp)
target_link_libraries(file_index_test PRIVATE ardyx_file_index ardyx_test_support GTest::gtest_main
  Threads::Threads)
gtest_discover_tests(file_index_test PROPERTIES LABELS engine)
