#!/usr/bin/env bash
# Makes the Debian package of this build with cpack, unpacks it into a temporary folder (never
# installs it) and checks what it holds: the programs decode the bundled example from there,
# the manual pages, headers, library, CMake package and pkg-config file are in place, and
# examples/embed builds against the unpacked tree through pkg-config.
#   deb_test.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) when dpkg-deb, dpkg-shlibdeps or pkg-config is missing, except under CI,
# where that fails. A failing run keeps its work folder and names it.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/need_tools.sh"
need_tools dpkg-deb dpkg-shlibdeps pkg-config make
build=$(realpath "$1") src=$(realpath "$2")

work=$(mktemp -d)
trap 'rc=$?; if ((rc)); then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi' EXIT
cd "$work"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >cpack.log 2>&1 || {
  cat cpack.log >&2
  exit 1
}
debs=(pkg/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || { echo "cpack made no single .deb" >&2; exit 1; }
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == fskdemod ]] || { echo "package name '$(field Package)'" >&2; exit 1; }
# dpkg-shlibdeps filled in what the programs need.
[[ $(field Depends) == *libc6* ]] || { echo "no libc6 in Depends: '$(field Depends)'" >&2; exit 1; }

dpkg-deb -x "$deb" root
usr=$work/root/usr
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
libdir=$(cache CMAKE_INSTALL_LIBDIR)
for f in bin/fskdemod bin/fskgen bin/fsktext share/man/man1/fskdemod.1 share/man/man1/fskgen.1 \
         share/man/man1/fsktext.1 include/fskdemod/demodulator.h include/fskdemod/constants.h \
         "$libdir/cmake/fskdemod/fskdemodConfig.cmake" \
         "$libdir/cmake/fskdemod/fskdemodConfigVersion.cmake" \
         "$libdir/cmake/fskdemod/fskdemodTargets.cmake" "$libdir/pkgconfig/fskdemod.pc"; do
  [[ -f $usr/$f ]] || { echo "the package lacks /usr/$f" >&2; exit 1; }
done
[[ -f $usr/$libdir/libfskdemod.a || -f $usr/$libdir/libfskdemod.so ]] ||
  { echo "the package lacks /usr/$libdir/libfskdemod.a or .so" >&2; exit 1; }

# The unpacked programs on the bundled example: the same characters as the build's fskdemod,
# and the example's text through the unpacked fsktext.
export LD_LIBRARY_PATH=$usr/$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
"$usr/bin/fskdemod" <"$src/examples/hello.raw" >unpacked.out 2>unpacked.err
"$build/fskdemod" <"$src/examples/hello.raw" >built.out 2>/dev/null
cmp unpacked.out built.out || { echo "unpacked fskdemod differs from the build's" >&2; exit 1; }
grep -q 'fskdemod' unpacked.err || { echo "unpacked fskdemod wrote no banner" >&2; exit 1; }
"$usr/bin/fsktext" <unpacked.out >hello.txt
cmp hello.txt "$src/examples/hello.txt" || { echo "unpacked fsktext: '$(cat hello.txt)'" >&2; exit 1; }

# The development files work from the unpacked tree (a library built with sanitizers needs
# their runtimes in every program that links it).
mkdir embed
PKG_CONFIG_PATH=$usr/$libdir/pkgconfig PKG_CONFIG_LIBDIR=$usr/$libdir/pkgconfig \
  CXXFLAGS="-O2 -Wall -Wextra -Wpedantic -Wshadow -Werror $(cache CMAKE_CXX_FLAGS)" \
  LDFLAGS="$(cache CMAKE_EXE_LINKER_FLAGS)" \
  make -s -C embed -f "$src/examples/embed/Makefile" >embed.log
embed/embed_demo "$src/examples/hello.raw" >embed.out
head -c -8 built.out >want.out
echo >>want.out
cmp embed.out want.out || { echo "embed_demo against the package differs from fskdemod" >&2; exit 1; }
