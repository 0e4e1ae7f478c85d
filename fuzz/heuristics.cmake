# libFuzzer target for the heuristic text analysis (clang only). The analysis source is compiled
# into the target itself with the fuzzer's own flags (a fuzz build's libraries carry the
# fuzzer's coverage and the sanitizers too, see the top-level CMakeLists.txt).
add_executable(heuristic_fuzz
  ${PROJECT_SOURCE_DIR}/fuzz/heuristic_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/src/engine/heuristics.cpp
)
target_include_directories(heuristic_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(heuristic_fuzz PRIVATE ardyx_base PkgConfig::PCRE2 PkgConfig::LIBHS Threads::Threads)
target_compile_options(heuristic_fuzz PRIVATE
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(heuristic_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
