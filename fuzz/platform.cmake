# libFuzzer target on the mount-table parser of the pseudo-file-system test (clang only). The
# listing source (and the any-length opens it calls) is compiled in so that the parser carries the
# fuzzer's instrumentation.
add_executable(mountinfo_fuzz
  ${PROJECT_SOURCE_DIR}/fuzz/mountinfo_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/dir_list_linux.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/any_length_linux.cpp
)
target_include_directories(mountinfo_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_options(mountinfo_fuzz PRIVATE
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(mountinfo_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
