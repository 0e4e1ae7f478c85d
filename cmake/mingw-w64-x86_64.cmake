# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the -posix compilers: the -win32
# ones have no std::thread). Libraries are looked up only in the mingw sysroot and in the
# prefix of Windows dependencies that scripts/build-win-deps.sh builds, never on the host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ARDYX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ARDYX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ARDYX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ARDYX_MINGW_TRIPLET}-windres)

# The dependency prefix: the cache variable, else the environment, else the default cache folder.
if(NOT ARDYX_WIN_DEPS)
  if(DEFINED ENV{ARDYX_WIN_DEPS} AND NOT "$ENV{ARDYX_WIN_DEPS}" STREQUAL "")
    set(ARDYX_WIN_DEPS "$ENV{ARDYX_WIN_DEPS}")
  else()
    set(ARDYX_WIN_DEPS /var/cache/ardyx/win-deps-v4)
  endif()
endif()
set(ARDYX_WIN_DEPS "${ARDYX_WIN_DEPS}" CACHE PATH "Prefix of the Windows dependencies")
# try_compile projects read this file again; they get the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARDYX_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${ARDYX_MINGW_TRIPLET} ${ARDYX_WIN_DEPS})
set(CMAKE_PREFIX_PATH ${ARDYX_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the prefix's .pc files only: the host's would bring in Linux headers.
set(ENV{PKG_CONFIG_LIBDIR} "${ARDYX_WIN_DEPS}/lib/pkgconfig:${ARDYX_WIN_DEPS}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# A static C and C++ runtime: the executables need no libstdc++, libgcc or winpthread DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Tests and tools built here run through wine.
find_program(ARDYX_WINE NAMES wine wine64)
if(ARDYX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ARDYX_WINE})
endif()
