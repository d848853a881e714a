#!/usr/bin/env bash
# Installs the build into a temporary prefix, plain and staged with DESTDIR, runs the installed
# programs from there (fskrx --plot with its installed drawing module) and checks that every
# installed manual page has the usual sections.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")

# The library's files are checked here by name; tests/embed_test.sh builds against them.
check_tree() {
  local root=$1
  local program section
  for program in fskdemod fskgen fsktext fsknoise fskrx; do
    for f in "bin/$program" "share/man/man1/$program.1.gz"; do
      [[ -e $root/$f ]] || { echo "missing $root/$f" >&2; exit 1; }
    done
    for section in SYNOPSIS DESCRIPTION OUTPUT "EXIT STATUS" EXAMPLES "SEE ALSO"; do
      gzip -dc "$root/share/man/man1/$program.1.gz" | grep -q "^\.SH $section\$" ||
        { echo "$program.1 has no $section section" >&2; exit 1; }
    done
    # A page that documents variables does not also say that the program reads none.
    if gzip -dc "$root/share/man/man1/$program.1.gz" | grep -q '^\.SH ENVIRONMENT$' &&
      gzip -dc "$root/share/man/man1/$program.1.gz" | tr '\n' ' ' |
      grep -Eqi 'reads no environment|no environment variables?'; then
      echo "$program.1 says it reads no environment, and has an ENVIRONMENT section" >&2
      exit 1
    fi
  done
  for f in include/fskdemod/demodulator.h share/doc/fskdemod/copyright \
           include/fskdemod/constants.h "$libdir/cmake/fskdemod/fskdemodConfig.cmake" \
           "$libdir/cmake/fskdemod/fskdemodConfigVersion.cmake" \
           "$libdir/cmake/fskdemod/fskdemodTargets.cmake" "$libdir/pkgconfig/fskdemod.pc"; do
    [[ -e $root/$f ]] || { echo "missing $root/$f" >&2; exit 1; }
  done
  [[ -e $root/$libdir/libfskdemod.a || -e $root/$libdir/libfskdemod.so ]] ||
    { echo "missing $root/$libdir/libfskdemod.a or .so" >&2; exit 1; }
  local out
  out=$("$root/bin/fskgen" --text "installed" | "$root/bin/fsknoise" --snr 10 |
        "$root/bin/fskdemod" 2>/dev/null | "$root/bin/fsktext")
  [[ $out == installed ]] || { echo "installed programs decoded '$out'" >&2; exit 1; }
  out=$("$root/bin/fskgen" --text "installed" | "$root/bin/fskrx" --raw)
  [[ $out == installed ]] || { echo "installed fskrx decoded '$out'" >&2; exit 1; }
  # The picture, drawn by the module fskrx finds in its installed place.
  "$root/bin/fskgen" --text "drawn" | "$root/bin/fskrx" --raw --plot "$root/p.png" >/dev/null
  [[ -s $root/p.png ]] || { echo "installed fskrx --plot drew nothing" >&2; exit 1; }
  rm "$root/p.png"
  [[ $("$root/bin/fsknoise" --version) == "fsknoise (fskdemod) "* ]] ||
    { echo "installed fsknoise --version is wrong" >&2; exit 1; }
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_tree "$work/prefix"

DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/fsk >/dev/null
check_tree "$work/stage/opt/fsk"
