# libFuzzer target on the rescan index's file reader (clang only); the index's source is
# compiled in so that the reader carries the fuzzer's coverage instrumentation.
add_executable(file_index_reader_fuzz
  ${PROJECT_SOURCE_DIR}/fuzz/file_index_reader_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/src/engine/file_index.cpp
)
target_include_directories(file_index_reader_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(file_index_reader_fuzz PRIVATE ardyx_platform)
target_compile_options(file_index_reader_fuzz PRIVATE
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(file_index_reader_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
