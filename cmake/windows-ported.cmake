# Which parts of the tree the Windows build compiles. Directories whose sources still call the
# POSIX interfaces directly are configured with EXCLUDE_FROM_ALL: their targets are left out of
# the default build, except those that a ported target names (set back below). src/app is not
# configured at all: it needs X11, which does not exist for Windows.
# Test programs are Windows programs: they are listed when the tests run (under wine, in the
# test script's private namespaces), never at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

add_subdirectory(src/platform)

# Tcl/Tk's Windows import libraries are named without the dot (libtcl86.dll.a); found here
# first, the tk layer's own look-up keeps them.
find_library(ARDYX_TCL_LIBRARY NAMES tcl86 tcl8.6 REQUIRED)
find_library(ARDYX_TK_LIBRARY NAMES tk86 tk8.6 REQUIRED)
add_subdirectory(src/tk)

add_subdirectory(src/engine EXCLUDE_FROM_ALL)
add_subdirectory(src/quarantine EXCLUDE_FROM_ALL)
add_subdirectory(src/monitor EXCLUDE_FROM_ALL)

# Ported targets of the excluded directories.
set(ARDYX_WIN_PORTED_TARGETS ardyx_heuristics ardyx_cache)
set_target_properties(${ARDYX_WIN_PORTED_TARGETS} PROPERTIES EXCLUDE_FROM_ALL OFF)
