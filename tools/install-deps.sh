#!/usr/bin/env bash
# Installs the Debian packages of the groups named (see tools/debian-packages) that are not
# installed yet, with apt-get, through sudo when not run as root; when every one of them is
# installed already it does nothing, so that running it again costs nothing. With
# FSKDEMOD_NO_INSTALL set it only names those missing, and fails if any is.
#   tools/install-deps.sh GROUP...     e.g. programs, tests, ci
set -euo pipefail
list=$(dirname "${BASH_SOURCE[0]}")/debian-packages
(($#)) || { echo "usage: $0 GROUP... (groups in $list)" >&2; exit 2; }

packages=()
for group in "$@"; do
  found=$(awk -v g="$group" '$1 == g { print $2 }' "$list")
  [[ -n $found ]] || { echo "install-deps: no group '$group' in $list" >&2; exit 2; }
  mapfile -t -O "${#packages[@]}" packages <<<"$found"
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]})) || exit 0
[[ -z ${FSKDEMOD_NO_INSTALL:-} ]] ||
  { echo "install-deps: not installed: ${missing[*]}" >&2; exit 1; }

command -v apt-get >/dev/null ||
  { echo "install-deps: no apt-get here; install by hand: ${missing[*]}" >&2; exit 1; }
sudo=()
if ((EUID != 0)); then
  command -v sudo >/dev/null ||
    { echo "install-deps: not root and no sudo; as root: apt-get install ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq "${missing[@]}"
