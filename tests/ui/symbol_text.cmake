# The symbols of the window's texts and the font families, on a real Tk (Xvfb from the test
# command; under wine on Windows). The shipped symbol images are copied beside the test, where
# the program finds them beside itself.
add_executable(symbol_text_test ${CMAKE_CURRENT_LIST_DIR}/symbol_text_test.cpp)
target_link_libraries(symbol_text_test PRIVATE ardyx_ui ardyx_test_support GTest::gtest_main)
target_compile_definitions(symbol_text_test PRIVATE
  ARDYX_EMOJI_SOURCE_DIR="${PROJECT_SOURCE_DIR}/data/emoji")
file(COPY ${PROJECT_SOURCE_DIR}/data/emoji/ DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/emoji
  FILES_MATCHING PATTERN "*.png")
gtest_discover_tests(symbol_text_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS gui)
