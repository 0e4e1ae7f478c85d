# Containers with the real libarchive: fixtures written by the library's writer and, on Linux, by
# the zip and 7z tools, judged by the standard detector; on Linux also the random-access reader's
# own tests (symbolic links and FIFOs).
add_executable(container_test ${CMAKE_CURRENT_LIST_DIR}/container_test.cpp)
target_link_libraries(container_test PRIVATE ardyx_engine ardyx_test_support ardyx::libarchive
  GTest::gtest_main)
if(NOT WIN32)
  target_sources(container_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/random_file_test.cpp)
  target_link_libraries(container_test PRIVATE OpenSSL::Crypto)
endif()
gtest_discover_tests(container_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS engine)
