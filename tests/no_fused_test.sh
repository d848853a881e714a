#!/usr/bin/env bash
# No fused multiply-add (or multiply-subtract) instruction anywhere in the demodulator library
# or the program: a fused operation rounds once where the plain formula rounds twice, so one
# would change bits. Catches a kernel compiled with FMA enabled and contraction turned back on.
#   no_fused_test.sh OBJDUMP FILE...
set -euo pipefail
objdump=$1
shift
status=0
for f in "$@"; do
  # x86-64: vfmadd…, vfmsub…, vfnmadd…, vfnmsub…, vfmaddsub…; AArch64: fmadd, fmsub, fnmadd,
  # fnmsub, fmla, fmls.
  found=$("$objdump" -d --no-show-raw-insn "$f" |
    grep -E '[[:space:]](v?fn?m(add|sub)|fml[as])[a-z0-9.]*[[:space:]]' || true)
  if [[ -n $found ]]; then
    echo "$f has fused multiply-add instructions:" >&2
    head -n 5 <<<"$found" >&2
    status=1
  fi
done
exit $status
