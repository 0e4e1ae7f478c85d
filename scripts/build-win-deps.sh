#!/usr/bin/env bash
# Builds the Windows dependencies of the cross build from Debian's source packages: Tcl/Tk
# 8.6.13 (DLLs), the Tk extension tkdnd 2.6 (drag and drop, a DLL with its Tcl files in
# lib/tkdnd2.6), PCRE2 10.42 (static, 8-bit, Unicode, JIT), libyara (static; its hash module
# on the system's crypto API, no OpenSSL), libarchive and libmspack with the compression
# libraries libarchive reads through (bzip2, xz's liblzma, zstd; zlib is Debian's mingw
# package), all static, and googletest, into a versioned prefix outside the checkout, plus the
# .pc files the build looks up and the nlohmann/json headers. Does nothing when the prefix is already complete (its stamp file is written last).
#
# The sources come through apt with a source list and list directory of this script's own, so
# the machine's apt configuration is never changed. Installs the Debian packages it needs.
#
#   ARDYX_WIN_DEPS  the prefix (default /var/cache/ardyx/win-deps-v4)
#   JOBS            parallel build jobs (default: at most 6)
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
prefix="${ARDYX_WIN_DEPS:-/var/cache/ardyx/win-deps-v4}"
stamp="$prefix/.complete"
# The stamp holds this text: a change of a version here rebuilds the prefix.
want="tcl=8.6.13 tk=8.6.13 tkdnd=2.6 pcre2=10.42 googletest=1.12.1 yara=4.5.2"
want+=" bzip2=1.0.8 xz=5.4.1 zstd=1.5.4 libarchive=3.6.2 libmspack=0.11"
jobs="${JOBS:-$(($(nproc) < 6 ? $(nproc) : 6))}"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi

# Debian packages: compilers, wine to run what is built, and the host tclsh that Tcl's install
# step runs, the autotools that make libyara's configure, and zlib for mingw, which libarchive
# links (the same list as scripts/install-deps.sh --windows).
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine
          dpkg-dev cmake ninja-build make tcl8.6 nlohmann-json3-dev ca-certificates
          autoconf automake libtool pkg-config libz-mingw-w64-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends \
    "${missing[@]}" ||
    { "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q &&
      "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends \
        "${missing[@]}"; }
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/ardyx-win-deps.XXXXXX")"
trap 'rm -rf "$work"' EXIT
echo "building the Windows dependencies into $prefix (work in $work)"

# --- sources -------------------------------------------------------------------------------
apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" "$work/src"
cat > "$apt_dir/sources.list" <<'LIST'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-backports main
LIST
apt_opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/parts"
          -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
          -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" -q update
# yara comes from backports: bookworm's own 4.2.3 source files are no longer on the mirror.
(cd "$work/src" && apt-get "${apt_opts[@]}" -q source --download-only tcl8.6 tk8.6 tkdnd pcre2 \
  googletest yara=4.5.2-1~bpo12+1 bzip2 xz-utils libzstd libarchive libmspack)

# The upstream tarballs are built as they are (Debian's patches are for the Linux build), but for
# libarchive and xz (below).
unpack() {  # unpack NAME VERSION -> prints the source directory
  local tarball
  tarball=$(ls "$work/src/${1}_${2}"*.orig.tar.* 2>/dev/null | head -n1)
  [ -n "$tarball" ] || { echo "no $1 $2 source tarball" >&2; exit 1; }
  mkdir -p "$work/src/$1"
  tar -xf "$tarball" -C "$work/src/$1" --strip-components=1
  echo "$work/src/$1"
}
tcl_src=$(unpack tcl8.6 8.6.13)
tk_src=$(unpack tk8.6 8.6.13)
tkdnd_src=$(unpack tkdnd 2.6)
pcre2_src=$(unpack pcre2 10.42)
gtest_src=$(unpack googletest 1.12.1)
yara_src=$(unpack yara 4.5.2)
bzip2_src=$(unpack bzip2 1.0.8)
zstd_src=$(unpack libzstd 1.5.4)
mspack_src=$(unpack libmspack 0.11)
# libarchive and liblzma read what the scanner is handed, archives made to break them included:
# they are built with Debian's patches, which carry the security fixes released since the
# upstream version.
patched() {  # patched NAME VERSION -> prints the source directory, Debian's patches applied
  local dsc
  dsc=$(ls "$work/src/${1}_${2}"*.dsc 2>/dev/null | head -n1)
  [ -n "$dsc" ] || { echo "no $1 $2 source package" >&2; exit 1; }
  dpkg-source --no-check -x "$dsc" "$work/src/$1" > "$work/src/$1.log"
  echo "$work/src/$1"
}
xz_src=$(patched xz-utils 5.4.1)
archive_src=$(patched libarchive 3.6.2)

rm -rf "$prefix"
mkdir -p "$prefix"
host=x86_64-w64-mingw32

# --- Tcl and Tk ----------------------------------------------------------------------------
mkdir -p "$work/build/tcl" "$work/build/tk"
(cd "$work/build/tcl" &&
  "$tcl_src/win/configure" --host=$host --build=x86_64-pc-linux-gnu --prefix="$prefix" \
    --enable-64bit --enable-threads --enable-shared > configure.log &&
  make -j"$jobs" > make.log && make install > install.log)
(cd "$work/build/tk" &&
  "$tk_src/win/configure" --host=$host --build=x86_64-pc-linux-gnu --prefix="$prefix" \
    --enable-64bit --enable-threads --enable-shared --with-tcl="$work/build/tcl" > configure.log &&
  make -j"$jobs" > make.log && make install > install.log)
# Tcl links the zlib DLL that comes with its source; it travels with tcl86.dll.
cp "$tcl_src/compat/zlib/win64/zlib1.dll" "$prefix/bin/"

# --- tkdnd -----------------------------------------------------------------------------------
# Its TEA build against the Tcl and Tk build folders (it needs Tk's private headers, which the
# build's tkConfig.sh finds in the Tk source). The source names "Strsafe.h", which exists only on
# a case-insensitive file system. The DLL links the C and C++ runtimes statically (no
# libwinpthread or libstdc++ DLL beside it). Installed by hand: its install step follows
# tclConfig.sh's prefix rather than the one given.
sed -i 's/#include "Strsafe.h"/#include <strsafe.h>/' "$tkdnd_src/win/TkDND_OleDND.cpp"
mkdir -p "$work/build/tkdnd"
(cd "$work/build/tkdnd" &&
  CC=$host-gcc-posix CXX=$host-g++-posix "$tkdnd_src/configure" --host=$host \
    --build=x86_64-pc-linux-gnu --prefix="$prefix" --exec-prefix="$prefix" --enable-64bit \
    --enable-threads --with-tcl="$work/build/tcl" --with-tk="$work/build/tk" > configure.log &&
  make -j"$jobs" 'SHLIB_LD=${CC} -shared -static' > make.log 2>&1)
tkdnd_dir="$prefix/lib/tkdnd2.6"
mkdir -p "$tkdnd_dir"
$host-strip -o "$tkdnd_dir/tkdnd26.dll" "$work/build/tkdnd/tkdnd26.dll"
cp "$work/build/tkdnd/pkgIndex.tcl" "$tkdnd_src"/library/tkdnd{,_compat,_windows}.tcl "$tkdnd_dir/"
cp "$tkdnd_src/license.terms" "$tkdnd_dir/"

mkdir -p "$prefix/lib/pkgconfig"
cat > "$prefix/lib/pkgconfig/tcl8.6.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: Tcl
Description: Tcl 8.6 for Windows
Version: 8.6.13
Libs: -L\${libdir} -ltcl86
Cflags: -I\${includedir}
PC
cat > "$prefix/lib/pkgconfig/tk8.6.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: Tk
Description: Tk 8.6 for Windows
Version: 8.6.13
Requires: tcl8.6
Libs: -L\${libdir} -ltk86
Cflags: -I\${includedir}
PC

# --- PCRE2 and googletest (CMake, with the project's toolchain file) -------------------------
toolchain="$here/cmake/mingw-w64-x86_64.cmake"
cmake -S "$pcre2_src" -B "$work/build/pcre2" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DARDYX_WIN_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF \
  -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_SUPPORT_JIT=ON \
  -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF > "$work/build/pcre2.log"
cmake --build "$work/build/pcre2" -j "$jobs" > /dev/null
cmake --install "$work/build/pcre2" > /dev/null
# A static PCRE2 is declared so to its users, or its functions are looked for in a DLL.
pc="$prefix/lib/pkgconfig/libpcre2-8.pc"
grep -q -- '-DPCRE2_STATIC' "$pc" || sed -i 's/^Cflags: .*/& -DPCRE2_STATIC/' "$pc"

cmake -S "$gtest_src" -B "$work/build/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DARDYX_WIN_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON > "$work/build/googletest.log"
cmake --build "$work/build/googletest" -j "$jobs" > /dev/null
cmake --install "$work/build/googletest" > /dev/null

# --- libyara ---------------------------------------------------------------------------------
# Static, with the modules that build without further libraries (pe, elf, math, hash, dotnet,
# time, string, console; not magic or cuckoo). Without OpenSSL its hash module uses the system's
# crypto API (advapi32), so no DLL travels with the program; the pe module's Authenticode parts
# need OpenSSL and are left out.
# The tarball has no configure script. Only the library and its headers are built: the yara
# and yarac programs are not needed.
(cd "$yara_src" && autoreconf --force --install > "$work/build/yara-autoreconf.log" 2>&1)
mkdir -p "$work/build/yara"
(cd "$work/build/yara" &&
  CC=$host-gcc-posix "$yara_src/configure" --host=$host --build=x86_64-pc-linux-gnu \
    --prefix="$prefix" --disable-shared --enable-static --without-crypto --disable-magic \
    --disable-cuckoo --enable-dotnet > configure.log &&
  make -j"$jobs" libyara.la > make.log 2>&1 &&
  make install-libLTLIBRARIES install-includeHEADERS install-yaraincludeHEADERS \
    install-nodist_pkgconfigDATA > install.log)
# The library is static: its .pc file names what it links against in Libs as well.
pc="$prefix/lib/pkgconfig/yara.pc"
sed -i 's/^Libs: .*/& -ladvapi32/' "$pc"

# --- bzip2, liblzma, zstd (static; what libarchive decompresses with) ------------------------
# None of the three installs a .pc file for this build: they are written here, each with the
# define that makes its header declare the functions static rather than imported from a DLL.
mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
make -C "$bzip2_src" -j"$jobs" CC=$host-gcc-posix AR=$host-ar RANLIB=$host-ranlib \
  CFLAGS="-O2 -D_FILE_OFFSET_BITS=64" libbz2.a > "$work/build/bzip2.log" 2>&1
cp "$bzip2_src/libbz2.a" "$prefix/lib/"
cp "$bzip2_src/bzlib.h" "$prefix/include/"
cat > "$prefix/lib/pkgconfig/bzip2.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: bzip2
Description: bzip2 compression library (static, for Windows)
Version: 1.0.8
Libs: -L\${libdir} -lbz2
Cflags: -I\${includedir}
PC

# xz: every target is built (its install step installs the programs too, which are dropped).
cmake -S "$xz_src" -B "$work/build/xz" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DARDYX_WIN_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$work/xz-install" \
  -DBUILD_SHARED_LIBS=OFF > "$work/build/xz.log"
cmake --build "$work/build/xz" -j "$jobs" > /dev/null
cmake --install "$work/build/xz" > /dev/null
cp "$work/xz-install/lib/liblzma.a" "$prefix/lib/"
cp -r "$work/xz-install/include/lzma.h" "$work/xz-install/include/lzma" "$prefix/include/"
cat > "$prefix/lib/pkgconfig/liblzma.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: liblzma
Description: xz and lzma compression library (static, for Windows)
Version: 5.4.1
Libs: -L\${libdir} -llzma
Cflags: -I\${includedir} -DLZMA_API_STATIC
PC

cmake -S "$zstd_src/build/cmake" -B "$work/build/zstd" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DARDYX_WIN_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
  -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF \
  -DZSTD_MULTITHREAD_SUPPORT=ON > "$work/build/zstd.log"
cmake --build "$work/build/zstd" -j "$jobs" > /dev/null
cmake --install "$work/build/zstd" > /dev/null

# --- libarchive ------------------------------------------------------------------------------
# Its check for the CNG header asks for "Bcrypt.h", which exists only on a case-insensitive file
# system: without the fix the check fails quietly and the zip reader loses its decryption and
# HMAC (traditional and AES zip encryption are then reported as unsupported). Static only, no
# programs, no tests; only the compression libraries above (and zlib), nothing else found on
# the machine by chance.
sed -i 's/"Bcrypt\.h"/"bcrypt.h"/; s/"Bcrypt")/"bcrypt")/' "$archive_src/CMakeLists.txt"
grep -q '"bcrypt.h" HAVE_BCRYPT_H' "$archive_src/CMakeLists.txt" ||
  { echo "libarchive: the CNG header check was not found to fix" >&2; exit 1; }
# Its configure runs one test program (whether zlib was built with WINAPI calls): it is answered
# "no" without wine, which would otherwise start here, in a wine prefix in the home folder, with
# no display. Debian's mingw zlib uses the C calling convention.
mingw_lib=/usr/$host/lib
cmake -S "$archive_src" -B "$work/build/libarchive" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DARDYX_WIN_DEPS="$prefix" -DARDYX_WINE=/bin/false -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DENABLE_TEST=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_WERROR=OFF \
  -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_CNG=ON \
  -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LIBB2=OFF \
  -DENABLE_PCREPOSIX=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF \
  -DENABLE_ZLIB=ON -DZLIB_INCLUDE_DIR=/usr/$host/include -DZLIB_LIBRARY="$mingw_lib/libz.a" \
  -DENABLE_BZip2=ON -DBZIP2_INCLUDE_DIR="$prefix/include" \
  -DBZIP2_LIBRARY_RELEASE="$prefix/lib/libbz2.a" \
  -DENABLE_LZMA=ON -DLIBLZMA_INCLUDE_DIR="$prefix/include" -DLIBLZMA_LIBRARY="$prefix/lib/liblzma.a" \
  -DENABLE_ZSTD=ON -DZSTD_INCLUDE_DIR="$prefix/include" -DZSTD_LIBRARY="$prefix/lib/libzstd.a" \
  > "$work/build/libarchive.log"
grep -q '^ZLIB_WINAPI:INTERNAL=$' "$work/build/libarchive/CMakeCache.txt" ||
  { echo "libarchive: the zlib calling convention check did not answer no" >&2; exit 1; }
for have in HAVE_BCRYPT_H HAVE_LIBZ HAVE_LIBBZ2 HAVE_LIBLZMA HAVE_LIBZSTD; do
  grep -q "^#define $have 1" "$work/build/libarchive/config.h" ||
    { echo "libarchive: configured without $have" >&2; exit 1; }
done
cmake --build "$work/build/libarchive" -j "$jobs" --target archive_static > /dev/null
# Installed by hand: the install step wants every target built. The static library is installed
# under the name its .pc file links (-larchive).
cp "$work/build/libarchive/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
cp "$archive_src/libarchive/archive.h" "$archive_src/libarchive/archive_entry.h" "$prefix/include/"
# The .pc file: the define that makes archive.h declare the functions static belongs in the
# Cflags of a library that exists only static.
sed -e 's/^Cflags: .*/& -DLIBARCHIVE_STATIC/' -e '/^Cflags.private:/d' \
  "$work/build/libarchive/build/pkgconfig/libarchive.pc" > "$prefix/lib/pkgconfig/libarchive.pc"
grep -q -- '-lbcrypt' "$prefix/lib/pkgconfig/libarchive.pc" ||
  { echo "libarchive: its .pc file does not link bcrypt" >&2; exit 1; }

# --- libmspack -------------------------------------------------------------------------------
# The library is built with 64-bit file offsets, which its .pc file does not pass on: a program
# compiled without the same define reads every offset and length in its structures wrongly
# (no CAB members listed, SZDD lengths 0). The define goes into the .pc file's Cflags.
mkdir -p "$work/build/libmspack"
(cd "$work/build/libmspack" &&
  CC=$host-gcc-posix "$mspack_src/configure" --host=$host --build=x86_64-pc-linux-gnu \
    --prefix="$prefix" --disable-shared --enable-static > configure.log &&
  make -j"$jobs" libmspack.la > make.log 2>&1 &&
  make install-libLTLIBRARIES install-includeHEADERS install-pkgconfigDATA > install.log)
pc="$prefix/lib/pkgconfig/libmspack.pc"
grep -q -- '-D_FILE_OFFSET_BITS=64' "$pc" || sed -i 's/^Cflags: .*/& -D_FILE_OFFSET_BITS=64/' "$pc"

# --- licences of the libraries linked into the program -------------------------------------
# The static libraries travel inside the executables, so their licence texts travel with them
# (scripts/build-windows.sh ships share/licenses/).
licenses="$prefix/share/licenses"
for entry in "libarchive:$archive_src/COPYING" "libmspack:$mspack_src/COPYING.LIB" \
             "bzip2:$bzip2_src/LICENSE" "xz:$xz_src/COPYING" "zstd:$zstd_src/LICENSE" \
             "zlib:/usr/share/doc/libz-mingw-w64-dev/copyright" "yara:$yara_src/COPYING" \
             "pcre2:$pcre2_src/LICENCE"; do
  name=${entry%%:*}
  mkdir -p "$licenses/$name"
  cp "${entry#*:}" "$licenses/$name/"
done

# --- nlohmann/json (header only) -----------------------------------------------------------
mkdir -p "$prefix/include" "$prefix/share/cmake"
cp -r /usr/include/nlohmann "$prefix/include/"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"

printf '%s' "$want" > "$stamp"
echo "Windows dependencies ready in $prefix"
