# libFuzzer targets on the readers of the stored text files (clang only): the signature list's
# parser, the hash lists' reader and the activity log's reader. Their sources are compiled into the targets so that they
# carry the fuzzer's coverage instrumentation.
add_executable(signature_list_fuzz
  ${PROJECT_SOURCE_DIR}/fuzz/signature_list_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/src/engine/virus_db.cpp
)
target_include_directories(signature_list_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(signature_list_fuzz PRIVATE ardyx_platform ardyx_error_text)

add_executable(signature_sets_fuzz
  ${PROJECT_SOURCE_DIR}/fuzz/signature_sets_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/src/engine/signature_sets.cpp
)
target_include_directories(signature_sets_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(signature_sets_fuzz PRIVATE ardyx_engine)

add_executable(activity_log_fuzz
  ${PROJECT_SOURCE_DIR}/fuzz/activity_log_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/src/app/activity_log.cpp
)
target_include_directories(activity_log_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(activity_log_fuzz PRIVATE ardyx_platform ardyx_error_text
  nlohmann_json::nlohmann_json Threads::Threads)

foreach(target signature_list_fuzz signature_sets_fuzz activity_log_fuzz)
  target_compile_options(${target} PRIVATE
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()
