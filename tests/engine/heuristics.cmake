# Tests of the heuristic text analysis.
include(GoogleTest)
add_executable(heuristics_test ${PROJECT_SOURCE_DIR}/tests/engine/heuristics_test.cpp)
target_link_libraries(heuristics_test PRIVATE ardyx_heuristics GTest::gtest_main Threads::Threads)
gtest_discover_tests(heuristics_test PROPERTIES LABELS engine)
