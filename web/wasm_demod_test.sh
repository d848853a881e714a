#!/usr/bin/env bash
# The demodulator in WebAssembly against the native one: fskdemod built by Emscripten and run
# by Node.js writes the native fskdemod's characters, to the last one, for fskgen's random bits
# from well below to well above the SNR where it starts to fail, and for the bundled signals.
#   wasm_demod_test.sh WEB_BUILD_DIR NATIVE_BUILD_DIR
set -euo pipefail
web=$1 native=$2
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0 failed=0
check() {
  local name=$1 input=$2
  node "$web/fskdemod_node.js" <"$input" >"$work/wasm.txt" 2>/dev/null
  "$native/fskdemod" <"$input" >"$work/native.txt" 2>/dev/null
  if cmp -s "$work/wasm.txt" "$work/native.txt"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $name: $(cmp "$work/wasm.txt" "$work/native.txt" 2>&1 | head -1)"
  fi
}

for snr in -6 -3 0 3 6 10; do
  for seed in 1 2 3; do
    "$native/fskgen" --random 2000 --seed "$seed" --snr "$snr" --noise-seed "$seed" \
      >"$work/signal.raw"
    check "random bits at $snr dB, seed $seed" "$work/signal.raw"
  done
done
check "examples/hello.raw" "$src/examples/hello.raw"
check "tests/data/noise_9600.raw" "$src/tests/data/noise_9600.raw"
echo "$passed passed, $failed failed"
((failed == 0))
