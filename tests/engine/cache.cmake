# Tests of the clean-hash cache and its byte format.
include(GoogleTest)

add_executable(cache_format_test ${PROJECT_SOURCE_DIR}/tests/engine/cache_format_test.cpp)
target_link_libraries(cache_format_test PRIVATE ardyx_cache GTest::gtest_main)
gtest_discover_tests(cache_format_test PROPERTIES LABELS engine)

# POSIX resource limits and modes: not on Windows yet.
if(NOT WIN32)
add_executable(whitelist_cache_test ${PROJECT_SOURCE_DIR}/tests/engine/whitelist_cache_test.cpp)
target_link_libraries(whitelist_cache_test PRIVATE ardyx_cache GTest::gtest_main Threads::Threads)
gtest_discover_tests(whitelist_cache_test PROPERTIES LABELS engine)
endif()
