#!/usr/bin/env bash
# fskrx on damaged input: a WAV file cut short of what its header promises (read from the file
# and from a pipe; AIFF and AU too) and a float WAV with NaN and infinite samples decode what is there, exit 0,
# and say what was wrong, with the file's name, on standard error; the length sox puts in a
# header it cannot go back to fix is no promise. Times in the -v report are never before the
# input's start.
#   bad_input_test.sh BUILD_DIR CASE    (CASE: truncated, nonfinite, times)
# Needs python3 (the fixtures are written with its struct module) and sox.
set -euo pipefail
build=$1 case=$2
rx=$build/fskrx

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/need_tools.sh"
need_tools python3 sox

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

message="The quick brown fox jumps over the lazy dog.
"
"$build/fskgen" --text "$message" >"$work/msg.raw"

# wav RAW OUT FORMAT: RAW's 16-bit samples as a mono 48000 Hz WAV file, as 16-bit PCM (pcm) or
# 32-bit float (float) with NaN at every 10th of the first 2000 samples and +inf, -inf at 5
# and 15 (damage FILE): all in the idle mark tone before the first start bit.
wav() {
  python3 - "$@" <<'PY'
import math, struct, sys
raw, out, kind = sys.argv[1:4]
data = open(raw, "rb").read()
s = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2])
if kind == "pcm":
    fmt, bits, body = 1, 16, struct.pack("<%dh" % len(s), *s)
else:
    f = [x / 32768 for x in s]
    for i in range(0, 2000, 10):
        f[i] = math.nan
    f[5], f[15] = math.inf, -math.inf
    fmt, bits, body = 3, 32, struct.pack("<%df" % len(f), *f)
block = bits // 8
head = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(body), b"WAVE", b"fmt ", 16, fmt,
                   1, 48000, 48000 * block, block, bits, b"data", len(body))
open(out, "wb").write(head + body)
PY
}

# Standard output is a start of the message, at least its first word.
expect_start() {
  local out=$1
  [[ -s $out && $message == "$(cat "$out")"* && $(head -c 3 "$out") == The ]] ||
    fail "decoded '$(head -c 100 "$out")', not a start of the message"
}

case $case in
  truncated)
    wav "$work/msg.raw" "$work/full.wav" pcm
    size=$(stat -c %s "$work/full.wav")
    promised=$(((size - 44) / 2))
    # Cut to 80001 bytes of samples: 40000 samples and a byte of one more.
    head -c $((44 + 80001)) "$work/full.wav" >"$work/cut.wav"
    missing=$((promised - 40000))
    want="truncated: the header promises $promised samples"
    want+=" ($(awk -v n=$promised 'BEGIN { printf "%.3f", n / 48000 }') s), the input ends after"
    want+=" 40000 (0.833 s): $missing samples"
    want+=" ($(awk -v n=$missing 'BEGIN { printf "%.3f", n / 48000 }') s) missing"
    for how in file pipe; do
      if [[ $how == file ]]; then
        "$rx" "$work/cut.wav" >"$work/out.txt" 2>"$work/err.txt" || fail "$how: status $?"
        name=$work/cut.wav
      else
        # shellcheck disable=SC2002
        cat "$work/cut.wav" | "$rx" - >"$work/out.txt" 2>"$work/err.txt" || fail "$how: status $?"
        name="standard input"
      fi
      expect_start "$work/out.txt"
      grep -qF "fskrx: $name: $want; what is there is decoded" "$work/err.txt" ||
        fail "$how: said '$(cat "$work/err.txt")', not '$want'"
    done
    # AIFF and AU, whose headers tell the length in their own ways: the same promise.
    for format in aiff au; do
      sox "$work/full.wav" "$work/full.$format"
      head -c 80000 "$work/full.$format" >"$work/cut.$format"
      "$rx" "$work/cut.$format" >"$work/out.txt" 2>"$work/err.txt" || fail "$format: status $?"
      # shellcheck disable=SC2002
      cat "$work/cut.$format" | "$rx" - >"$work/out.txt" 2>>"$work/err.txt" ||
        fail "$format from a pipe: status $?"
      [[ $(grep -cF "truncated: the header promises $promised samples" "$work/err.txt") == 2 ]] ||
        fail "$format: said '$(cat "$work/err.txt")'"
    done
    # Whole, nothing is said; nor when sox, writing to a pipe, put a length it never fixed.
    "$rx" "$work/full.wav" >"$work/out.txt" 2>"$work/err.txt"
    [[ ! -s $work/err.txt ]] || fail "a whole file: said '$(cat "$work/err.txt")'"
    # (Its input from a pipe too, so that sox cannot know the length either.)
    # shellcheck disable=SC2002
    cat "$work/msg.raw" | sox -t raw -r 48000 -e signed-integer -b 16 -c 1 - -t wav - 2>/dev/null |
      "$rx" - >"$work/out.txt" 2>"$work/err.txt"
    cmp -s "$work/out.txt" <(printf '%s' "$message") || fail "sox's pipe: decoded wrong"
    [[ ! -s $work/err.txt ]] || fail "sox's pipe: said '$(cat "$work/err.txt")'"
    ;;
  nonfinite)
    wav "$work/msg.raw" "$work/nan.wav" float
    for how in file pipe; do
      if [[ $how == file ]]; then
        "$rx" "$work/nan.wav" >"$work/out.txt" 2>"$work/err.txt" || fail "$how: status $?"
        name=$work/nan.wav
      else
        # shellcheck disable=SC2002
        cat "$work/nan.wav" | "$rx" - >"$work/out.txt" 2>"$work/err.txt" || fail "$how: status $?"
        name="standard input"
      fi
      cmp -s "$work/out.txt" <(printf '%s' "$message") ||
        fail "$how: decoded '$(head -c 100 "$work/out.txt")'"
      grep -qxF "fskrx: $name: 200 NaN and 2 infinite samples, no level at all: read as 0 (silence)" \
        "$work/err.txt" || fail "$how: said '$(cat "$work/err.txt")'"
    done
    # As they are, the samples the demodulator sees are the file's: 0 where it had no number.
    "$rx" --as-is --save-conditioned "$work/seen.wav" "$work/nan.wav" >/dev/null 2>&1 ||
      fail "--as-is: status $?"
    python3 - "$work/seen.wav" "$work/msg.raw" <<'PY' || fail "--as-is: the samples seen"
import struct, sys, wave
with wave.open(sys.argv[1]) as w:
    seen = struct.unpack("<%dh" % w.getnframes(), w.readframes(w.getnframes()))
data = open(sys.argv[2], "rb").read()
sent = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2])
damaged = set(range(0, 2000, 10)) | {5, 15}
bad = [i for i in range(len(sent)) if seen[i] != (0 if i in damaged else sent[i])]
assert len(seen) == len(sent) and not bad, f"{len(seen)} samples seen, {len(sent)} sent; differ at {bad[:10]}"
PY
    ;;
  times)
    # Signals whose first frame begins in the zeros put before the input's first sample: at
    # the rate of a symbol in 480 samples, 0.1 % fast, with a lead-in, given baud and tones.
    wav "$work/msg.raw" "$work/clean.wav" pcm
    sox -D "$work/clean.wav" "$work/fast.wav" speed 1.001 rate 48000
    "$build/fskgen" --text "$message" --lead-in 100 --idle 0 >"$work/lead.raw"
    wav "$work/lead.raw" "$work/lead.wav" pcm
    for f in clean fast lead; do
      for opts in "" "--baud 100 --mark 3750 --space 5718.75"; do
        # shellcheck disable=SC2086
        "$rx" -v $opts "$work/$f.wav" 2>"$work/file.txt" >/dev/null || fail "$f: status $?"
        # shellcheck disable=SC2086,SC2002
        cat "$work/$f.wav" | "$rx" -v $opts - 2>"$work/pipe.txt" >/dev/null || fail "$f: status $?"
        for how in file pipe; do
          grep -q "carrier found at" "$work/$how.txt" || fail "$f $how: no carrier reported"
          if grep -E -- '-[0-9]+\.[0-9]+ s\b' "$work/$how.txt"; then
            fail "$f $opts ($how): a time before the input's start"
          fi
        done
      done
    done
    ;;
  *)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
