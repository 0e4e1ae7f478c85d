# libFuzzer targets on the process layer's text readers (clang only): the process-listing tools'
# output and the /proc stat and status texts. The readers' source is compiled in so that it
# carries the fuzzer's coverage instrumentation.
foreach(target process_list_fuzz proc_text_fuzz)
  add_executable(${target}
    ${PROJECT_SOURCE_DIR}/fuzz/${target}.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/process_text.cpp
  )
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()
