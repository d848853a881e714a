#!/usr/bin/env bash
# Runs the README's examples as written, so that the README cannot drift from the programs.
# Every fenced block is of one of these kinds, by its info string:
#   sh           run as a script (bash, -e and pipefail); it must succeed
#   console      "$ command" lines (continued on the next line after a trailing "|"), each
#                followed by exactly the standard output it prints
#   text banner  exactly what fskdemod writes on standard error at start
#   sh hardware  needs a sound card or a radio: not run, and must name arecord, aplay or rtl_fm
#   sh long      builds, test suites, packages and benchmarks (what runs this test, or minutes
#                long): not run, and may hold only cmake, cpack, bench/, build/bench/, fuzz/
#                and tools/install-deps.sh commands
#   sh library   builds against the installed library: run like sh, except on a sanitizer
#                build, whose library needs the sanitizer runtimes that the README's plain
#                commands do not link; run from the source tree, it must leave nothing there
#                but under build/
#   cpp          the library example: built and run by tests/embed_test.sh, not here
#   sh python    installs the Python package, and python, its examples: run on what the block
#                installs by tests/python_install_test.sh, not here
# A block of any other kind fails the test. The examples run in an empty directory holding a
# link to examples/ and a build/ of their own, which links the built programs and the build's
# installation script: what they make under build/ (build/embed, a CMake build folder, among
# them) stays there, and the build folder is left as it was, so that the README's steps then
# run there as written. The built programs come first on PATH; in.wav (the bundled example at
# 48000 samples a second) is there for the sox example, and HOME too, so that what an example
# installs under ~/.local stays inside it.
#   readme_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/need_tools.sh"
need_tools minimodem sox

mkdir "$work/run" "$work/run/build" "$work/blocks" "$work/home"
export HOME=$work/home
for f in fskdemod fskgen fsktext fsknoise fskrx cmake_install.cmake; do
  [[ ! -e $build/$f ]] || ln -s "$build/$f" "$work/run/build/$f"
done
# What the build folder holds, to compare with afterwards (cmake --install writes its list of
# installed files and the pkg-config file for the prefix there, as it does for anyone).
build_listing() { ls -A "$build" | grep -Ev '^(install_manifest.*\.txt|pkgconfig-[0-9a-f]+)$'; }
build_before=$(build_listing)
ln -s "$src/examples" "$work/run/examples"
export PATH="$build:$PATH"
sox -t raw -e signed-integer -b 16 -L -c 1 -r 48000 "$src/examples/hello.raw" "$work/run/in.wav"

# One file per block, named by its number; its kind in kinds.
awk -v dir="$work/blocks" '
  /^```/ {
    if (!inside) { inside = 1; n++; kind = substr($0, 4); print n, kind > (dir "/kinds"); next }
    inside = 0; next
  }
  inside { print > (dir "/" n) }
' "$src/README.md"

failures=0
fail() {
  echo "readme: block $1 ($2): $3" >&2
  failures=$((failures + 1))
}

# Runs the block as a script in the examples' directory; it must succeed.
run_script() {
  if ! (cd "$work/run" && bash -e -o pipefail "$block") >"$work/out" 2>&1; then
    fail "$n" "$kind" "failed:"$'\n'"$(cat "$block")"$'\n'"--- output:"$'\n'"$(cat "$work/out")"
  fi
  ran=$((ran + 1))
}

ran=0
while read -r n kind; do
  block=$work/blocks/$n
  touch "$block"
  case $kind in
    "sh library")
      if grep -q '^CMAKE_CXX_FLAGS:STRING=.*-fsanitize' "$build/CMakeCache.txt"; then
        continue
      fi
      before=$(ls -A "$work/run")
      run_script
      after=$(ls -A "$work/run")
      [[ $after == "$before" ]] ||
        fail "$n" "$kind" \
          "leaves in the source tree: $(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ')"
      ;;
    sh)
      run_script
      ;;
    console)
      # Splits the block into commands and the output each must print.
      cmd=""
      expected=""
      check() {
        [[ -n $cmd ]] || return 0
        local got
        got=$(cd "$work/run" && bash -o pipefail -c "$cmd") ||
          { fail "$n" "$kind" "'$cmd' failed"; return 0; }
        [[ $got == "$expected" ]] ||
          fail "$n" "$kind" "'$cmd' printed"$'\n'"$got"$'\n'"--- the README says:"$'\n'"$expected"
        ran=$((ran + 1))
      }
      while IFS= read -r line; do
        if [[ $line == '$ '* ]]; then
          check
          cmd=${line#\$ }
          expected=""
        elif [[ -z $expected && $cmd == *'|' ]]; then
          cmd+=$'\n'$line
        else
          expected+=${expected:+$'\n'}$line
        fi
      done <"$block"
      check
      ;;
    "text banner")
      (cd "$work/run" && fskdemod </dev/null 2>"$work/banner" >/dev/null)
      cmp -s "$block" "$work/banner" ||
        fail "$n" "$kind" "fskdemod's banner is"$'\n'"$(cat "$work/banner")"
      ran=$((ran + 1))
      ;;
    "sh hardware")
      grep -Eq '(^|[ |])(arecord|aplay|rtl_fm) ' "$block" ||
        fail "$n" "$kind" "names no sound card or radio program"
      ;;
    "sh long")
      if grep -Ev '^(cmake |cpack |bench/|build/bench/|fuzz/|tools/install-deps\.sh |$)' "$block" >"$work/other"; then
        fail "$n" "$kind" "holds commands that are not builds or benchmarks:"$'\n'"$(cat "$work/other")"
      fi
      ;;
    cpp)
      grep -q 'README' "$src/tests/embed_test.sh" ||
        fail "$n" "$kind" "no test builds the README's C++ example"
      ;;
    "sh python" | python)
      grep -q 'README' "$src/tests/python_install_test.sh" ||
        fail "$n" "$kind" "no test runs the README's Python blocks"
      ;;
    *)
      fail "$n" "$kind" "a block of unknown kind, neither run nor checked"
      ;;
  esac
done <"$work/blocks/kinds"

# The Debian packages the Quick start installs are named in the README, for other systems.
readme_words=$(tr -s ' `();,\n' '\n' <"$src/README.md")
for package in $(awk '$1 == "programs" || $1 == "tests" { print $2 }' "$src/tools/debian-packages"); do
  grep -qxF -- "$package" <<<"$readme_words" ||
    fail packages "tools/debian-packages" "$package is installed by the Quick start, not named in the README"
done

build_after=$(build_listing)
[[ $build_after == "$build_before" ]] ||
  fail all examples "left in the build folder $build:"$'\n'"$(comm -13 <(echo "$build_before") <(echo "$build_after"))"

echo "readme: $ran examples run, $failures failed"
((ran >= 10)) || { echo "readme: too few examples found in $src/README.md" >&2; exit 1; }
((failures == 0))
