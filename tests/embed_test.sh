#!/usr/bin/env bash
# Builds examples/embed against installed trees of this build and nothing else: one installed
# with --prefix, one staged with DESTDIR; each through find_package and through pkg-config
# (examples/embed/Makefile). Every embed_demo must print, for each of a set of signals decoded
# side by side, exactly the characters fskdemod writes for that signal, without the closing line.
#   embed_test.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) when pkg-config or make is missing, except under CI, where that fails.
# A failing run keeps its work folder and names it.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/need_tools.sh"
need_tools pkg-config make
build=$(realpath "$1") src=$(realpath "$2")

work=$(mktemp -d)
trap 'rc=$?; if ((rc)); then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi' EXIT

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
libdir=$(cache CMAKE_INSTALL_LIBDIR)
# A library built with sanitizers needs their runtimes in every program that links it.
cxxflags=$(cache CMAKE_CXX_FLAGS)
ldflags=$(cache CMAKE_EXE_LINKER_FLAGS)

# Signals: clean text, noise, a lead-in off the frame grid, other tones, other symbol lengths,
# random bytes, and lengths that end in a short block (one of them in half a sample), in less
# than a block, and at once.
gen=$build/fskgen
cd "$work"
text="The quick brown fox jumps over the lazy dog 0123456789"
"$gen" --text "$text" >clean.raw
"$gen" --text "$text" --snr -12 --noise-seed 7 >noisy.raw
"$gen" --random 300 --seed 3 --lead-in 137 >offset.raw
"$gen" --random 200 --seed 4 -m 100 -s 121 --lead-in 29 >tones.raw
"$gen" --random 400 --seed 5 -m 60 -s 81 -n 300 --snr 6 >fast.raw
head -c 300000 /dev/urandom >random.raw
# The short blocks of 450 and 470 samples each complete a frame with the samples left in the
# ring; that of 32 samples does not.
head -c $((960 * 37 + 2 * 450 + 1)) clean.raw >odd.raw
head -c $((960 * 50 + 2 * 470)) offset.raw >short_block.raw
head -c $((960 * 20 + 2 * 32)) noisy.raw >tiny_block.raw
head -c 700 tones.raw >under_a_block.raw
: >empty.raw
signals=(clean.raw noisy.raw offset.raw tones.raw fast.raw random.raw odd.raw short_block.raw
  tiny_block.raw under_a_block.raw empty.raw clean.raw)

closing=$'\n-- FIN\n'
for s in "${signals[@]}"; do
  "$build/fskdemod" <"$s" >"$s.out" 2>/dev/null
  [[ $(tail -c ${#closing} "$s.out"; echo x) == "${closing}x" ]] || {
    echo "fskdemod's output for $s does not end in the closing line" >&2
    exit 1
  }
  head -c -${#closing} "$s.out"
  echo
done >expected.txt

# Compares embed_demo's lines with fskdemod's, naming the signal of each line that differs.
check() {
  local how=$1 demo=$2
  "$demo" "${signals[@]}" >"$how.txt"
  if ! cmp -s expected.txt "$how.txt"; then
    local k=0 line
    while IFS= read -r line; do
      [[ $line == "$(sed -n "$((k + 1))p" "$how.txt")" ]] ||
        echo "embed_demo ($how) differs from fskdemod on ${signals[k]}" >&2
      k=$((k + 1))
    done <expected.txt
    echo "embed_demo ($how) printed $(wc -l <"$how.txt") lines for ${#signals[@]} files" >&2
    exit 1
  fi
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/fsk >/dev/null

for tree in prefix stage/opt/fsk; do
  root=$work/$tree
  name=${tree%%/*}

  cmake -S "$src/examples/embed" -B "cmake-$name" -DCMAKE_PREFIX_PATH="$root" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >"cmake-$name.log"
  found=$(sed -n 's/^fskdemod_DIR:PATH=//p' "cmake-$name/CMakeCache.txt")
  [[ $found == "$root/$libdir/cmake/fskdemod" ]] || {
    echo "find_package found fskdemod in '$found', not in $root" >&2
    exit 1
  }
  cmake --build "cmake-$name" >>"cmake-$name.log"
  check "find_package, $name" "cmake-$name/embed_demo"

  # The pkg-config file names the prefix installed to; a staged tree is found under DESTDIR.
  sysroot=
  [[ $name == stage ]] && sysroot=$work/stage
  mkdir "pc-$name"
  PKG_CONFIG_PATH=$root/$libdir/pkgconfig PKG_CONFIG_LIBDIR=$root/$libdir/pkgconfig \
    PKG_CONFIG_SYSROOT_DIR=$sysroot \
    CXXFLAGS="-O2 -Wall -Wextra -Wpedantic -Wshadow -Werror $cxxflags" LDFLAGS="$ldflags" \
    make -s -C "pc-$name" -f "$src/examples/embed/Makefile" >"pc-$name.log"
  LD_LIBRARY_PATH=$root/$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
    check "pkg-config, $name" "pc-$name/embed_demo"
done

# The README's example, built the README's way, prints the same characters, one a line.
awk '/^## Using the library/ { s = 1 } s && /^```cpp/ { c = 1; next } c && /^```/ { exit } c' \
  "$src/README.md" >readme_example.cpp
[[ -s readme_example.cpp ]] || { echo "no C++ example in the README's library section" >&2; exit 1; }
PKG_CONFIG_PATH=$work/prefix/$libdir/pkgconfig PKG_CONFIG_LIBDIR=$work/prefix/$libdir/pkgconfig \
  bash -c 'g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -Werror -ffp-contract=off $1 \
    readme_example.cpp -o readme_example $(pkg-config --cflags --libs fskdemod) $2' \
  _ "$cxxflags" "$ldflags"
LD_LIBRARY_PATH=$work/prefix/$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  ./readme_example <clean.raw | cut -c1 | tr -d '\n' >readme_example.txt
echo >>readme_example.txt
cmp -s readme_example.txt <(head -n 1 expected.txt) ||
  { echo "the README's example prints other characters than fskdemod" >&2; exit 1; }

# Errors name the file and the cause, with status 1; no file at all is a usage error.
demo=cmake-prefix/embed_demo
expect_failure() {
  local status=$1 pattern=$2
  shift 2
  local rc=0
  "$demo" "$@" >out.txt 2>err.txt || rc=$?
  if ((rc != status)) || ! grep -q -- "$pattern" err.txt || [[ -s out.txt ]]; then
    echo "embed_demo $*: status $rc (want $status), stderr '$(cat err.txt)' (want $pattern)" >&2
    exit 1
  fi
}
expect_failure 2 'Usage: embed_demo'
expect_failure 1 'missing\.raw: No such file or directory' clean.raw missing.raw
expect_failure 1 'prefix: read error: Is a directory' clean.raw prefix
