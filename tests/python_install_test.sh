#!/usr/bin/env bash
# Installs the Python package as the README's "sh python" block says, in a fresh copy of the
# source tree with PATH as it is (its first python3 may be pyenv's or conda's, not Debian's);
# then runs the README's python examples and the package's tests (the plot example among them)
# on what was installed, comparing with the programs of BUILD_DIR. The block must leave a
# virtual environment in .venv. First, pip under a Python without numpy and pybind11 must stop
# saying what is missing and how to make the environment, not with a bare traceback.
#   python_install_test.sh SOURCE_DIR BUILD_DIR
# A failing run keeps its work folder and names it.
set -euo pipefail
src=$(realpath "$1") build=$(realpath "$2")
work=$(mktemp -d)
trap 'rc=$?; if ((rc)); then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi' EXIT

export HOME=$work/home
mkdir "$work/src" "$work/blocks" "$HOME"
echo "python: the first python3 on PATH is $(command -v python3)"
(cd "$src" && tar cf - --exclude='./build*' --exclude=./.git --exclude=./.venv \
  --exclude=./python/build --exclude='*.egg-info' --exclude=__pycache__ .) |
  (cd "$work/src" && tar xf -)

awk -v dir="$work/blocks" '
  /^```/ {
    if (!inside) { inside = 1; n++; kind = substr($0, 4); print n, kind > (dir "/kinds"); next }
    inside = 0; next
  }
  inside { print > (dir "/" n) }
' "$src/README.md"
installs=$(awk '$2 == "sh" && $3 == "python" && NF == 3 { print $1 }' "$work/blocks/kinds")
examples=$(awk '$2 == "python" && NF == 2 { print $1 }' "$work/blocks/kinds")
[[ -n $installs && -n $examples ]] ||
  { echo "python: the README has no 'sh python' block or no python example" >&2; exit 1; }

# A venv without the system's packages stands for any Python that lacks Debian's.
python3 -m venv "$work/bare"
rc=0
(cd "$work/src" && "$work/bare/bin/pip" install -q --no-build-isolation ./python) \
  >"$work/bare.log" 2>&1 || rc=$?
((rc != 0)) && grep -q 'building needs numpy and pybind11' "$work/bare.log" &&
  grep -q '/usr/bin/python3 -m venv --system-site-packages' "$work/bare.log" ||
  { cat "$work/bare.log" >&2; echo "python: pip without pybind11: status $rc, no plain reason" >&2; exit 1; }

for n in $installs; do
  echo "python: README block $n:" && cat "$work/blocks/$n"
  (cd "$work/src" && bash -e -o pipefail "$work/blocks/$n")
done
python=$work/src/.venv/bin/python

[[ -x $python ]] || { echo "python: the README's block made no .venv" >&2; exit 1; }
# Imported from outside the source tree: the installed package, not python/fskdemod.
package=$(cd "$work" && "$python" -c 'import fskdemod, os; print(os.path.dirname(fskdemod.__file__))')
[[ $package == "$work/src/.venv/"* ]] ||
  { echo "python: fskdemod imported from $package, not from the virtual environment" >&2; exit 1; }

for n in $examples; do
  echo "python: README example $n"
  (cd "$work/src" && "$python" "$work/blocks/$n")
done
# pytest exits non-zero when it finds no tests, as for any failure.
cd "$work"
FSKDEMOD_BUILD=$build FSKDEMOD_PACKAGE_DIR=$package \
  "$python" -m pytest -q -p no:cacheprovider "$work/src/python/tests"
