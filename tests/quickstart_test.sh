#!/usr/bin/env bash
# Runs the first command of the README's Quick start, as written, in a fresh copy of the source
# tree: it must build the programs, and only them, and decode the bundled example to its text
# without looking for GoogleTest (so that it works on a machine that lacks it). Its installation
# of packages only checks here: a test installs nothing.
#   quickstart_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

line=$(awk '/^## Quick start/ { q = 1 } q && /^```/ { if (inside) exit; inside = 1; next }
            inside { print; exit }' "$src/README.md")
[[ -n $line ]] || { echo "quickstart: no command found in the Quick start" >&2; exit 1; }
echo "quickstart: $line"

export FSKDEMOD_NO_INSTALL=1
mkdir "$work/src"
(cd "$src" && tar cf - --exclude='./build*' --exclude=./.git .) | (cd "$work/src" && tar xf -)
if ! (cd "$work/src" && bash -e -o pipefail -c "$line") >"$work/out" 2>"$work/err"; then
  cat "$work/err" >&2
  echo "quickstart: the command failed" >&2
  exit 1
fi
# The build's progress comes first on standard output; the decoded text ends it.
tail -c "$(wc -c <"$src/examples/hello.txt")" "$work/out" | cmp - "$src/examples/hello.txt" ||
  { echo "quickstart: printed '$(tail -n 3 "$work/out")'" >&2; exit 1; }
if grep -i 'gtest' "$work/src/build/CMakeCache.txt"; then
  echo "quickstart: the build looked for GoogleTest" >&2
  exit 1
fi
# The programs and nothing else: no benchmark is built (nor Google Benchmark looked for).
if [[ -n $(find "$work/src/build" -name 'fskbench_*' -type f -perm -u+x) ]] ||
  grep -qi '^benchmark_DIR' "$work/src/build/CMakeCache.txt"; then
  echo "quickstart: the programs preset built benchmarks" >&2
  exit 1
fi
