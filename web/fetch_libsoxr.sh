#!/usr/bin/env bash
# Puts the source of Debian's libsoxr, the same release as the libsoxr that fskrx links, in
# DEST: there is no libsoxr built for WebAssembly, so the web build compiles it from this
# source. apt fetches it, signatures checked, from the archives this machine's apt already uses,
# through a source list and state of its own in a temporary folder: the machine's apt setup is
# left as it is.
set -euo pipefail
dest=${1:?usage: fetch_libsoxr.sh DEST}
if [[ -f $dest/src/soxr.h ]]; then
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src" "$work/parts"
# The machine's package sources, as source-package sources.
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f $f ]] && sed -n 's/^deb[[:space:]]\+/deb-src /p' "$f"
done >"$work/sources.list"
for f in /etc/apt/sources.list.d/*.sources; do
  [[ -f $f ]] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$work/parts/${f##*/}"
done
apt=(apt-get -qq -o Dir::Etc::SourceList="$work/sources.list"
  -o Dir::Etc::SourceParts="$work/parts" -o Dir::State::Lists="$work/lists"
  -o Dir::Cache="$work/cache" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
"${apt[@]}" update
# The release fskrx links, when it is installed; otherwise the newest.
version=$(dpkg-query -W -f='${source:Version}' libsoxr0 2>/dev/null || true)
(cd "$work/src" && "${apt[@]}" source --download-only "libsoxr${version:+=$version}")
mkdir -p "$dest"
tar -xf "$work"/src/libsoxr_*.orig.tar.* -C "$dest" --strip-components=1
