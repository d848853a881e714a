#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# each for a bounded time from the seed corpus in fuzz/corpus. A crash, a sanitizer report, a
# leak, a timeout or running out of memory fails the run. With a SEED the mutations are the same
# on every run, so a run of N seconds covers what a shorter one with that seed tries; without
# one each run explores anew.
#   fuzz/run.sh [SECONDS_PER_TARGET [SEED]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
seed=${2:-0}
cmake --preset fuzz -S "$root" >/dev/null
cmake --build --preset fuzz -j2 --target fuzz_demod fuzz_fsktext fuzz_fskgen_options \
  fuzz_measure >/dev/null
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for target in demod fsktext fskgen_options measure; do
  # New inputs go to a scratch corpus; the seeds in the repository stay as they are.
  work=$root/build-fuzz/corpus/$target
  mkdir -p "$work"
  max_len=4096
  [[ $target == demod ]] && max_len=65536
  [[ $target == measure ]] && max_len=16384
  log=$root/build-fuzz/fuzz_$target.log
  if ! "$root/build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" \
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -seed="$seed" -artifact_prefix="$root/build-fuzz/" \
      "$work" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz_$target: FAILED (log: $log)" >&2
    exit 1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  echo "fuzz_$target: passed, $runs inputs in ${seconds} s"
done
