# Tests of the multi-lane MD5.
include(GoogleTest)
add_executable(md5_lanes_test ${PROJECT_SOURCE_DIR}/tests/engine/md5_lanes_test.cpp)
target_link_libraries(md5_lanes_test PRIVATE ardyx_md5_lanes GTest::gtest_main)
gtest_discover_tests(md5_lanes_test PROPERTIES LABELS engine)
# The level chosen at start, with each narrower level forced through the environment.
foreach(level scalar avx2)
  add_test(NAME md5_lanes_level_forced_${level}
    COMMAND md5_lanes_test --gtest_filter=Md5LanesLevel.*)
  set_tests_properties(md5_lanes_level_forced_${level} PROPERTIES
    ENVIRONMENT ARDYX_MD5_LANES=${level} LABELS engine)
endforeach()
