# libFuzzer target on the sidecar and intent record readers (clang only). The format's source is
# compiled in so that it carries the fuzzer's instrumentation.
add_executable(sidecar_reader_fuzz
  ${PROJECT_SOURCE_DIR}/fuzz/sidecar_reader_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/src/quarantine/sidecar.cpp
)
target_include_directories(sidecar_reader_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(sidecar_reader_fuzz PRIVATE ardyx_platform nlohmann_json::nlohmann_json)
target_compile_options(sidecar_reader_fuzz PRIVATE
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(sidecar_reader_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
