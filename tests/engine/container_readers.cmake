# The cabinet, help-file, SZDD/KWAJ and compound-document readers, with a recording sink.
add_executable(container_readers_test
  ${CMAKE_CURRENT_LIST_DIR}/container_mspack_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/container_ole2_test.cpp
)
target_link_libraries(container_readers_test PRIVATE ardyx_container_readers_ms ardyx_test_support
  GTest::gtest_main)
gtest_discover_tests(container_readers_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS engine)
