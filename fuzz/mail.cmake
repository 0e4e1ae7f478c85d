# libFuzzer target for the mail reader (clang only), its source compiled in for the fuzzer's
# coverage.
add_executable(mail_fuzz
  ${PROJECT_SOURCE_DIR}/fuzz/mail_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/src/engine/container_mail.cpp
  ${PROJECT_SOURCE_DIR}/src/base/text.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/charset_linux.cpp
)
target_include_directories(mail_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_options(mail_fuzz PRIVATE
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(mail_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
