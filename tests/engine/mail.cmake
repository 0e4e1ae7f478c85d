# The mail reader, driven by a recording sink; on Linux also with messages that Python's email
# package and sharutils' uuencode write.
add_executable(container_mail_test ${CMAKE_CURRENT_LIST_DIR}/container_mail_test.cpp)
target_link_libraries(container_mail_test PRIVATE ardyx_engine ardyx_test_support GTest::gtest_main)
gtest_discover_tests(container_mail_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS engine)
