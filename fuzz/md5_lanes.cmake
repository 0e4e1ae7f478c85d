# libFuzzer differential target for the multi-lane MD5 (clang only). The library it links is
# built with the fuzzer's coverage and the sanitizers, like every library of a fuzz build.
add_executable(md5_lanes_fuzz ${PROJECT_SOURCE_DIR}/fuzz/md5_lanes_fuzz.cpp)
target_link_libraries(md5_lanes_fuzz PRIVATE ardyx_md5_lanes)
target_compile_options(md5_lanes_fuzz PRIVATE
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(md5_lanes_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
