#!/usr/bin/env bash
# Installs the build into a temporary prefix, plain and staged with DESTDIR, and runs the
# installed programs from there.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")

# The library's files are checked here by name; tests/embed_test.sh builds against them.
check_tree() {
  local root=$1
  for f in bin/fskdemod bin/fskgen bin/fsktext bin/fskrx share/man/man1/fskdemod.1 \
           share/man/man1/fskgen.1 share/man/man1/fsktext.1 share/man/man1/fskrx.1 \
           include/fskdemod/demodulator.h \
           include/fskdemod/constants.h "$libdir/cmake/fskdemod/fskdemodConfig.cmake" \
           "$libdir/cmake/fskdemod/fskdemodConfigVersion.cmake" \
           "$libdir/cmake/fskdemod/fskdemodTargets.cmake" "$libdir/pkgconfig/fskdemod.pc"; do
    [[ -e $root/$f ]] || { echo "missing $root/$f" >&2; exit 1; }
  done
  [[ -e $root/$libdir/libfskdemod.a || -e $root/$libdir/libfskdemod.so ]] ||
    { echo "missing $root/$libdir/libfskdemod.a or .so" >&2; exit 1; }
  local out
  out=$("$root/bin/fskgen" --text "installed" | "$root/bin/fskdemod" 2>/dev/null |
        "$root/bin/fsktext")
  [[ $out == installed ]] || { echo "installed programs decoded '$out'" >&2; exit 1; }
  out=$("$root/bin/fskgen" --text "installed" | "$root/bin/fskrx" --raw)
  [[ $out == installed ]] || { echo "installed fskrx decoded '$out'" >&2; exit 1; }
  grep -q '^\.SH EXIT STATUS' "$root/share/man/man1/fskrx.1"
  grep -q '^\.SH EXIT STATUS' "$root/share/man/man1/fskdemod.1"
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_tree "$work/prefix"

DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/fsk >/dev/null
check_tree "$work/stage/opt/fsk"
