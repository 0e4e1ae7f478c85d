# The Windows build: every library and the program, cross-compiled with
# cmake/mingw-w64-x86_64.cmake.
# Test programs are Windows programs: they are listed when the tests run (under wine, in the
# test script's private namespaces), never at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Tcl/Tk's Windows import libraries are named without the dot (libtcl86.dll.a); found here
# first, the tk layer's own look-up keeps them.
find_library(ARDYX_TCL_LIBRARY NAMES tcl86 tcl8.6 REQUIRED)
find_library(ARDYX_TK_LIBRARY NAMES tk86 tk8.6 REQUIRED)

add_subdirectory(src/platform)
add_subdirectory(src/tk)
add_subdirectory(src/engine)
add_subdirectory(src/quarantine)
add_subdirectory(src/monitor)
add_subdirectory(src/app)
add_subdirectory(src/ui)
add_subdirectory(src/cli)
