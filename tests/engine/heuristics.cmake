# Tests of the heuristic text analysis.
include(GoogleTest)
add_executable(heuristics_test ${PROJECT_SOURCE_DIR}/tests/engine/heuristics_test.cpp)
target_link_libraries(heuristics_test PRIVATE ardyx_heuristics GTest::gtest_main Threads::Threads)
if(WIN32)
  # With mingw-w64, the per-thread match scratch (a thread_local with a destructor) crashes in
  # pcre2_match_context_free when a worker thread ends; left out until that is ported.
  gtest_discover_tests(heuristics_test PROPERTIES LABELS engine
    TEST_FILTER "-AnalyzeScriptBytes.ConcurrentCallsAgree")
else()
  gtest_discover_tests(heuristics_test PROPERTIES LABELS engine)
endif()
