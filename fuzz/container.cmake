# libFuzzer target on the archive reader over libarchive (clang only): the reader's source is
# compiled into the target so that it carries the fuzzer's coverage; libarchive is the system's.
add_executable(container_fuzz
  ${PROJECT_SOURCE_DIR}/fuzz/container_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/src/engine/container.cpp
  ${PROJECT_SOURCE_DIR}/src/engine/container_archive.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/utf8_locale_linux.cpp
)
target_include_directories(container_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(container_fuzz PRIVATE ardyx::libarchive)
target_compile_options(container_fuzz PRIVATE
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(container_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
