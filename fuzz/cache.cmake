# libFuzzer target on the cache file reader (clang only). The format's source is compiled in
# here rather than linked from ardyx_cache so that the reader carries the fuzzer's coverage
# instrumentation whatever flags the library was built with.
add_executable(cache_reader_fuzz
  ${PROJECT_SOURCE_DIR}/fuzz/cache_reader_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/src/engine/cache_format.cpp
)
target_include_directories(cache_reader_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_options(cache_reader_fuzz PRIVATE
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_libraries(cache_reader_fuzz PRIVATE ardyx_base)
target_link_options(cache_reader_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
