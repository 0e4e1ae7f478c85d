if(WIN32)
  # The Win32 layer; the test program is also its own helper process (see the file's comment).
  add_executable(win_platform_test ${CMAKE_CURRENT_LIST_DIR}/win_platform_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/long_path_test.cpp ${CMAKE_CURRENT_LIST_DIR}/path_handover_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cpu_test.cpp)
  target_link_libraries(win_platform_test PRIVATE ardyx_platform ardyx_error_text GTest::gtest
                        shell32)
  gtest_discover_tests(win_platform_test DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS engine)
  # The developer's output file; a program of its own, since its last test sends the process's
  # lines to the file.
  add_executable(diag_test ${CMAKE_CURRENT_LIST_DIR}/diag_test.cpp)
  target_link_libraries(diag_test PRIVATE ardyx_platform ardyx_error_text ardyx_test_support
                        GTest::gtest_main)
  gtest_discover_tests(diag_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS engine)
else()
  add_executable(platform_test
    ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dir_list_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/thread_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/long_path_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/diag_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/path_handover_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cpu_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_place_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/power_test.cpp
  )
  target_link_libraries(platform_test PRIVATE ardyx_platform ardyx_error_text ardyx_test_support
                        GTest::gtest_main)
  gtest_discover_tests(platform_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS engine)
endif()
