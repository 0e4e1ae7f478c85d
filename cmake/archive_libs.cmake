# libarchive (archives and compressed streams) and libmspack (CAB, CHM, SZDD, KWAJ) as the
# imported targets ardyx::libarchive and ardyx::libmspack, found through pkg-config on both
# systems: Debian's shared libraries on Linux, the prefix of scripts/build-win-deps.sh on Windows.
#
# The Windows prefix holds both as static libraries only, so there the targets carry what
# `pkg-config --static` gives: the compression libraries and bcrypt behind libarchive, in link
# order, and the defines of the .pc files, which must reach every file that includes the headers
# (LIBARCHIVE_STATIC, else archive.h declares its functions imported from a DLL; libmspack's
# _FILE_OFFSET_BITS=64, else its structures are read with offsets of the wrong size and a
# cabinet lists no members). The executables link with -static (the toolchain file), so nothing
# of these libraries travels as a DLL.
function(ardyx_pkg_config_target target module)
  string(MAKE_C_IDENTIFIER "ARDYX_PC_${module}" var)
  pkg_check_modules(${var} REQUIRED QUIET ${module})
  set(version "${${var}_VERSION}")
  if(WIN32)
    # The -L and -l words of the static link, together and in pkg-config's order (a static link
    # is order sensitive); link items that start with a dash are passed on as they are.
    set(var ${var}_STATIC)
    set(link "${${var}_LDFLAGS}")
  else()
    # The shared libraries by their full paths, as pkg-config's -L and -l find them.
    set(link "${${var}_LINK_LIBRARIES}")
  endif()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${${var}_INCLUDE_DIRS}"
    INTERFACE_COMPILE_OPTIONS "${${var}_CFLAGS_OTHER}"
    INTERFACE_LINK_LIBRARIES "${link}")
  message(STATUS "${target}: ${module} ${version}: ${link}")
endfunction()

ardyx_pkg_config_target(ardyx::libarchive libarchive)
ardyx_pkg_config_target(ardyx::libmspack libmspack)
