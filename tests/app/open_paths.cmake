# Paths from outside the window: a start's command line and the hand-over between two real
# starts (which end or meet other instances, so they take turns with the other tests that start
# the program), and the window's opener and file drop in this process.
add_executable(open_paths_test ${CMAKE_CURRENT_LIST_DIR}/open_paths_test.cpp)
target_link_libraries(open_paths_test PRIVATE ardyx_window ardyx_test_support GTest::gtest_main)
if(NOT WIN32)
  # The tests' own digests; on Windows the system's (tests/support/md5.h).
  target_link_libraries(open_paths_test PRIVATE OpenSSL::Crypto)
  set(open_paths_lock ardyx_norvek_instances)
else()
  set(open_paths_lock ardyx_wine_desktop)
endif()
target_compile_definitions(open_paths_test PRIVATE ARDYX_PROGRAM="$<TARGET_FILE:norvek_antivirus>")
add_dependencies(open_paths_test norvek_antivirus)
gtest_discover_tests(open_paths_test DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS gui RESOURCE_LOCK ${open_paths_lock})
