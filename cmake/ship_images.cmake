# ardyx_ship_images(NAME): the PNG images of data/NAME ship beside the executables of the build
# tree (<build>/NAME) and, installed, in <prefix>/share/ardyx/NAME. A changed image makes the
# next build configure again.
function(ardyx_ship_images name)
  file(GLOB files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/${name}/*.png)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})
  file(COPY ${PROJECT_SOURCE_DIR}/data/${name}/ DESTINATION ${CMAKE_BINARY_DIR}/${name}
    FILES_MATCHING PATTERN "*.png")
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/${name}/ DESTINATION share/ardyx/${name}
    FILES_MATCHING PATTERN "*.png")
endfunction()
