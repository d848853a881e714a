#!/usr/bin/env bash
# Makes the Debian package of this build with cpack, has lintian check it, unpacks it into a
# temporary folder (never installs it) and checks what it holds: the programs decode the
# bundled example from there, the compressed manual pages read with man, the copyright file,
# headers, library, CMake package and pkg-config file are in place, and examples/embed builds
# against the unpacked tree through find_package and through pkg-config.
#   deb_test.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) when dpkg-deb, dpkg-shlibdeps, lintian, man or pkg-config is missing,
# except under CI, where that fails. A failing run keeps its work folder and names it.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/need_tools.sh"
need_tools dpkg-deb dpkg-shlibdeps lintian man pkg-config make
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

# Errors fail, warnings are advice (such as a pkg-config file outside a multiarch folder).
lintian --fail-on error "$deb" >lintian.log 2>&1 || {
  grep -v '^W:' lintian.log >&2
  echo "lintian reports errors on the package" >&2
  exit 1
}
[[ $(field Maintainer) != *localhost* ]] || { echo "maintainer '$(field Maintainer)'" >&2; exit 1; }

dpkg-deb -x "$deb" root
usr=$work/root/usr
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
libdir=$(cache CMAKE_INSTALL_LIBDIR)
for f in bin/fskdemod bin/fskgen bin/fsktext share/man/man1/fskdemod.1.gz \
         share/man/man1/fskgen.1.gz share/man/man1/fsktext.1.gz share/doc/fskdemod/copyright \
         include/fskdemod/demodulator.h include/fskdemod/constants.h \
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

# The manual pages read as installed, compressed (fskrx's when the build has fskrx).
for page in fskdemod $([[ -x $build/fskrx ]] && echo fskrx); do
  man -l -P cat "$usr/share/man/man1/$page.1.gz" >"$page.man" 2>"$page.man.err" &&
    grep -q "^NAME" "$page.man" && grep -q "$page" "$page.man" ||
    { echo "man -l cannot read the package's $page.1.gz: $(cat "$page.man.err")" >&2; exit 1; }
done

# pkg-config gives the plain paths of an installed /usr; PKG_CONFIG_SYSROOT_DIR finds them in
# the unpacked tree. Nothing but the paths and the library: no language standard.
export PKG_CONFIG_LIBDIR=$usr/$libdir/pkgconfig PKG_CONFIG_PATH=
flags=$(PKG_CONFIG_SYSROOT_DIR= pkg-config --cflags --libs fskdemod)
[[ $flags == "-I/usr/include -L/usr/$libdir -lfskdemod "* || $flags == "-lfskdemod"* ]] ||
  { echo "pkg-config flags for the installed package: '$flags'" >&2; exit 1; }
export PKG_CONFIG_SYSROOT_DIR=$work/root
flags=$(pkg-config --cflags --libs fskdemod)
[[ $flags == "-I$usr/include -L$usr/$libdir -lfskdemod"* ]] ||
  { echo "pkg-config flags in the unpacked tree: '$flags'" >&2; exit 1; }

# The development files work from the unpacked tree (a library built with sanitizers needs
# their runtimes in every program that links it): through pkg-config and find_package.
head -c -8 built.out >want.out
echo >>want.out
mkdir embed
CXXFLAGS="-O2 -Wall -Wextra -Wpedantic -Wshadow -Werror $(cache CMAKE_CXX_FLAGS)" \
  LDFLAGS="$(cache CMAKE_EXE_LINKER_FLAGS)" \
  make -s -C embed -f "$src/examples/embed/Makefile" >embed.log
embed/embed_demo "$src/examples/hello.raw" >embed.out
cmp embed.out want.out ||
  { echo "embed_demo through pkg-config differs from fskdemod" >&2; exit 1; }
cmake -S "$src/examples/embed" -B embed-cmake -DCMAKE_PREFIX_PATH="$usr" \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DCMAKE_CXX_FLAGS="$(cache CMAKE_CXX_FLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(cache CMAKE_EXE_LINKER_FLAGS)" >embed-cmake.log
found=$(sed -n 's/^fskdemod_DIR:PATH=//p' embed-cmake/CMakeCache.txt)
[[ $found == "$usr/$libdir/cmake/fskdemod" ]] ||
  { echo "find_package found fskdemod in '$found', not in the package" >&2; exit 1; }
cmake --build embed-cmake >>embed-cmake.log
embed-cmake/embed_demo "$src/examples/hello.raw" >embed-cmake.out
cmp embed-cmake.out want.out ||
  { echo "embed_demo through find_package differs from fskdemod" >&2; exit 1; }
