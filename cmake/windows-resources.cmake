# The Windows executables that ship: the program (a GUI-subsystem program, no console) and the
# Start-menu launcher, each with the application icon, an application manifest and version
# information from the project's version (packaging/windows/app.rc.in, app.manifest.in).
enable_language(RC)

# The icon, in the sizes the shell asks for, from the application icon's PNG.
find_program(ARDYX_CONVERT NAMES convert REQUIRED)
set(ARDYX_ICO ${CMAKE_BINARY_DIR}/resources/ardyx.ico)
add_custom_command(OUTPUT ${ARDYX_ICO}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resources
  COMMAND ${ARDYX_CONVERT} ${PROJECT_SOURCE_DIR}/data/icons/ardyx-256.png
          -define icon:auto-resize=256,64,48,32,24,16 ${ARDYX_ICO}
  DEPENDS ${PROJECT_SOURCE_DIR}/data/icons/ardyx-256.png
  COMMENT "Making the application icon ardyx.ico")
add_custom_target(ardyx_icon DEPENDS ${ARDYX_ICO})

# ardyx_windows_resources(TARGET NAME DESCRIPTION [CONSOLE]): TARGET's executable gets the
# resources, NAME being its name in the manifest and the version information. It is a
# GUI-subsystem program unless CONSOLE is given.
function(ardyx_windows_resources target name description)
  set(ARDYX_RES_NAME ${name})
  set(ARDYX_RES_DESCRIPTION ${description})
  set(ARDYX_RES_FILE ${name}.exe)
  set(ARDYX_RES_ICON ${ARDYX_ICO})
  set(dir ${CMAKE_BINARY_DIR}/resources/${name})
  set(ARDYX_RES_MANIFEST ${dir}/${name}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/app.manifest.in ${ARDYX_RES_MANIFEST}
    @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/app.rc.in ${dir}/${name}.rc @ONLY)
  set_source_files_properties(${dir}/${name}.rc PROPERTIES
    OBJECT_DEPENDS "${ARDYX_ICO};${ARDYX_RES_MANIFEST}")
  target_sources(${target} PRIVATE ${dir}/${name}.rc)
  add_dependencies(${target} ardyx_icon)
  if(NOT "CONSOLE" IN_LIST ARGN)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
endfunction()

ardyx_windows_resources(norvek_antivirus norvek_antivirus "Ardyx安全卫士")

# The Start-menu launcher (packaging/windows/ardyx-launcher.cpp): wWinMain, wide throughout.
add_executable(ardyx-launcher ${PROJECT_SOURCE_DIR}/packaging/windows/ardyx-launcher.cpp)
target_compile_options(ardyx-launcher PRIVATE -municode)
target_link_options(ardyx-launcher PRIVATE -municode)
target_link_libraries(ardyx-launcher PRIVATE shell32 ole32 uuid)
set_target_properties(ardyx-launcher PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
ardyx_windows_resources(ardyx-launcher ardyx-launcher "Ardyx安全卫士 启动器")

# The command-line scanner (src/cli): a console program, so that a console, a pipe or a file
# gets its output, and its exit status reaches the caller.
ardyx_windows_resources(ardyx-scan ardyx-scan "Ardyx安全卫士 命令行扫描" CONSOLE)
