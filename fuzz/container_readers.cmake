# libFuzzer targets for the compound document reader and the libmspack reader (clang only); the
# readers' sources are compiled in here so that they carry the fuzzer's coverage.
add_executable(ole2_fuzz
  ${PROJECT_SOURCE_DIR}/fuzz/ole2_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/src/engine/container_ole2.cpp
)
add_executable(mspack_fuzz
  ${PROJECT_SOURCE_DIR}/fuzz/mspack_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/src/engine/container_mspack.cpp
)
target_link_libraries(mspack_fuzz PRIVATE ardyx::libmspack Threads::Threads)
foreach(target ole2_fuzz mspack_fuzz)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_libraries(${target} PRIVATE ardyx_base)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()
