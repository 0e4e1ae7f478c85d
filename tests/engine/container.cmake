# Containers with the real libarchive: fixtures written by the library's writer and by the zip
# and 7z tools, judged by the standard detector; the random-access reader and temporary files.
add_executable(container_test
  ${CMAKE_CURRENT_LIST_DIR}/container_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/random_file_test.cpp
)
target_link_libraries(container_test PRIVATE ardyx_engine ardyx_test_support PkgConfig::LIBARCHIVE
  OpenSSL::Crypto GTest::gtest_main)
gtest_discover_tests(container_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS engine)
