# libFuzzer targets on the path rules (clang only): the Windows and Linux path texts and the system-path
# test built on them, and the reader of the user's folder list. Their sources are compiled in so
# that they carry the fuzzer's coverage instrumentation.
add_executable(winpath_fuzz
  ${PROJECT_SOURCE_DIR}/fuzz/winpath_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/src/engine/winpath.cpp
  ${PROJECT_SOURCE_DIR}/src/engine/posixpath.cpp
)
add_executable(system_dirs_fuzz
  ${PROJECT_SOURCE_DIR}/fuzz/system_dirs_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/src/engine/winpath.cpp
  ${PROJECT_SOURCE_DIR}/src/engine/posixpath.cpp
  ${PROJECT_SOURCE_DIR}/src/engine/system_dirs.cpp
)
add_executable(user_dirs_fuzz
  ${PROJECT_SOURCE_DIR}/fuzz/user_dirs_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/paths_linux.cpp
)
foreach(target winpath_fuzz system_dirs_fuzz user_dirs_fuzz)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  # The system's case tables (winpath) and the file reader (paths).
  target_link_libraries(${target} PRIVATE ardyx_platform)
  target_compile_options(${target} PRIVATE
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()
