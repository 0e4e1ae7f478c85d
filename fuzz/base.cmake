# libFuzzer target for the UTF-8 primitives, differential against a decoder written from the
# definition.
add_executable(utf8_fuzz
  ${PROJECT_SOURCE_DIR}/fuzz/utf8_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/src/base/text.cpp
)
target_include_directories(utf8_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_options(utf8_fuzz PRIVATE
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(utf8_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
