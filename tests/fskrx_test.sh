#!/usr/bin/env bash
# fskrx end to end: audio files from minimodem and sox decoded to the exact text, inputs it
# must refuse, --bits against fskdemod, the picture and the module that draws it, a read error,
# the -v report's levels and events, the options, live output and --json's objects.
#   fskrx_test.sh BUILD_DIR MESSAGE CASE
# Cases that need minimodem, sox or flac exit 77 (skipped) when one is missing, except under
# CI, where that fails.
set -euo pipefail
# sox dithers with a new random seed on every run unless told to repeat itself: the same
# fixtures every run (a dithered echo file was read as it is on some runs and not on others).
export SOX_OPTS=-R
build=$1 message=$2 case=$3
rx=$build/fskrx
# Options for the runs whose -v report or picture depends on what runs in front of the
# demodulator: empty for fskrx's default path.
extra=()

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/need_tools.sh"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# minimodem's signal at RATE with the tones 21 bins apart (mark bin 40, space bin 61) at
# RATE / 480 baud, as a 16-bit WAV file.
minimodem_wav() {
  local rate=$1 out=$2
  local mark space baud
  read -r mark space baud < <(awk -v r="$rate" \
    'BEGIN { printf "%.10g %.10g %.10g\n", 40 * r / 512, 61 * r / 512, r / 480 }')
  minimodem --tx -R "$rate" -M "$mark" -S "$space" -f "$out" "$baud" <"$message"
}

# Decodes FILE with fskrx and compares with the message byte for byte.
expect_text() {
  local file=$1
  shift
  "$rx" "$@" "$file" >"$work/out.txt" || fail "$file: status $?"
  cmp "$work/out.txt" "$message" || fail "$file decoded to '$(head -c 200 "$work/out.txt")'"
}

# Runs fskrx with the arguments; expects STATUS and standard error containing each of the
# remaining words.
expect_refused() {
  local status=$1 args=$2
  shift 2
  local rc=0
  # shellcheck disable=SC2086
  "$rx" $args >"$work/out" 2>"$work/err" || rc=$?
  [[ $rc == "$status" ]] || fail "fskrx $args: status $rc, expected $status"
  [[ ! -s $work/out ]] || fail "fskrx $args wrote to standard output"
  for word in "$@"; do
    grep -qF -- "$word" "$work/err" || fail "fskrx $args: '$word' missing from: $(cat "$work/err")"
  done
}

# minimodem's usual 100 baud signal (3750 and 5718.75 Hz) at 48000 Hz, at 0.3 of full scale.
minimodem_100() {
  minimodem --tx -R 48000 -M 3750 -S 5718.75 --volume 0.3 -f "$1" 100 <"$message"
}

raw_to_raw16() {
  sox -D "$1" -t raw -e signed-integer -b 16 -L "$2"
}

raw_to_wav() {
  sox -t raw -e signed-integer -b 16 -c 1 -r 48000 -L "$1" "$2"
}

case $case in
  minimodem-48000 | minimodem-44100 | minimodem-9600)
    need_tools minimodem flac
    rate=${case#minimodem-}
    minimodem_wav "$rate" "$work/tx.wav"
    expect_text "$work/tx.wav"
    flac -s -o "$work/tx.flac" "$work/tx.wav"
    expect_text "$work/tx.flac"
    ;;
  formats)
    # The same signal as 8-bit unsigned, 24-bit and 32-bit float WAV, and from a pipe.
    need_tools minimodem sox
    minimodem_wav 48000 "$work/tx.wav"
    sox "$work/tx.wav" -b 8 -e unsigned-integer "$work/u8.wav"
    sox "$work/tx.wav" -b 24 "$work/s24.wav"
    sox "$work/tx.wav" -b 32 -e floating-point "$work/f32.wav"
    for f in u8 s24 f32; do
      expect_text "$work/$f.wav"
    done
    "$rx" - <"$work/s24.wav" >"$work/out.txt"
    cmp "$work/out.txt" "$message" || fail "standard input decoded differently"
    ;;
  refused)
    need_tools sox
    # A different text on each channel.
    "$build/fskgen" --text "left channel" >"$work/left.raw"
    "$build/fskgen" --text "right channel" >"$work/right.raw"
    raw_to_wav "$work/left.raw" "$work/left.wav"
    raw_to_wav "$work/right.raw" "$work/right.wav"
    sox -M "$work/left.wav" "$work/right.wav" "$work/stereo.wav"
    printf 'plain text, not audio\n' >"$work/notes.txt"
    : >"$work/zero.wav"
    mkdir "$work/dir.wav"
    expect_refused 2 "$work/stereo.wav" "$work/stereo.wav" "2 channels" "--channel"
    expect_refused 2 "--channel 3 $work/stereo.wav" "$work/stereo.wav" "no channel 3"
    expect_refused 1 "$work/notes.txt" "$work/notes.txt" "cannot be read as audio" "--raw"
    # FLAC through a pipe, which libsndfile reads only from a file: said so, not sent to --raw.
    sox "$work/left.wav" "$work/left.flac"
    cat "$work/left.flac" | expect_refused 1 - "standard input" "from a pipe" "name the file"
    ! grep -q -- --raw "$work/err" || fail "FLAC from a pipe: $(cat "$work/err")"
    expect_refused 1 "$work/zero.wav" "$work/zero.wav" "empty file"
    expect_refused 1 "$work/dir.wav" "$work/dir.wav" "Is a directory"
    expect_refused 1 "$work/missing.wav" "$work/missing.wav" "No such file"
    # Inputs that end before their first sample: nothing decoded, said so, status 1, on every
    # path (measured, as it is, drawn).
    sox -n -r 48000 -b 16 -c 1 "$work/header-only.wav" trim 0 0
    : >"$work/empty.raw"
    expect_refused 1 "$work/header-only.wav" "$work/header-only.wav" "no samples"
    expect_refused 1 "--raw --rate 48000 $work/empty.raw" "$work/empty.raw" "no samples"
    expect_refused 1 "--as-is --raw --rate 48000 --plot $work/p.png $work/empty.raw" \
      "$work/empty.raw" "no samples"
    for option in --plot --save-conditioned; do
      rc=0
      "$rx" "$option" "" "$work/left.wav" >"$work/out" 2>"$work/err" || rc=$?
      [[ $rc == 2 && ! -s $work/out ]] || fail "$option '': status $rc"
      grep -q -- "$option: expected a file name" "$work/err" || fail "$option '': $(cat "$work/err")"
    done
    # No file named and a terminal as standard input: the usage, status 2, nothing read.
    rc=0
    script -qec "$rx" /dev/null </dev/null >"$work/tty" 2>&1 || rc=$?
    grep -q 'Usage: fskrx' "$work/tty" || fail "fskrx at a terminal: $(cat "$work/tty")"
    [[ $rc == 2 ]] || fail "fskrx at a terminal: status $rc"
    [[ $("$rx" --channel 1 "$work/stereo.wav") == "left channel" ]] || fail "--channel 1"
    [[ $("$rx" --channel 2 "$work/stereo.wav") == "right channel" ]] || fail "--channel 2"
    ;;
  bits)
    # fskrx --as-is --bits writes what fskdemod writes for the same samples, closing line
    # included, from a WAV file and from raw input.
    need_tools sox
    "$build/fskgen" --text "clean signal" >"$work/clean.raw"
    "$build/fsknoise" --snr 3 --seed 9 <"$work/clean.raw" >"$work/noisy.raw"
    { head -c $((2 * 137)) /dev/zero; cat "$work/clean.raw"; } >"$work/offset.raw"
    # 37 frames and 450 samples: the last short block completes a frame with the samples the
    # demodulator held over, as fskdemod passes it.
    head -c $((2 * (480 * 37 + 450))) "$work/clean.raw" >"$work/short.raw"
    head -c 96000 /dev/zero >"$work/silence.raw"
    LC_ALL=C awk 'BEGIN { srand(7); for (i = 0; i < 96001; i++) printf "%c", int(rand() * 256) }' \
      >"$work/random.raw"
    for s in clean noisy offset short silence random; do
      "$build/fskdemod" <"$work/$s.raw" >"$work/expected" 2>/dev/null
      "$rx" --as-is --bits --raw "$work/$s.raw" >"$work/raw.out"
      cmp "$work/raw.out" "$work/expected" || fail "$s: --raw --bits differs from fskdemod"
      if [[ $s != random ]]; then
        raw_to_wav "$work/$s.raw" "$work/$s.wav"
        "$rx" --as-is --bits "$work/$s.wav" >"$work/wav.out"
        cmp "$work/wav.out" "$work/expected" || fail "$s: --bits on WAV differs from fskdemod"
      fi
    done
    ;;
  plot)
    "$build/fskgen" --text "picture" >"$work/tx.raw"
    "$rx" "${extra[@]}" --raw --plot "$work/p.png" "$work/tx.raw" >"$work/out.txt"
    [[ $(cat "$work/out.txt") == picture ]] || fail "text with --plot: $(cat "$work/out.txt")"
    [[ $(head -c 8 "$work/p.png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
      fail "not a PNG"
    "$rx" "${extra[@]}" --raw --plot "$work/p.svg" "$work/tx.raw" >/dev/null
    grep -q '<svg' "$work/p.svg" || fail "not an SVG"
    expect_refused 1 "--raw --plot $work/no/such/dir.png $work/tx.raw" "$work/no/such/dir.png"
    # A picture that opens but cannot be written: the text stands, the status says so.
    ln -s /dev/full "$work/dev-full.png"
    rc=0
    "$rx" "${extra[@]}" --raw --plot "$work/dev-full.png" "$work/tx.raw" >"$work/out.txt" \
      2>"$work/err" || rc=$?
    [[ $rc == 1 ]] || fail "--plot /dev/full: status $rc"
    grep -qF "fskrx: $work/dev-full.png: " "$work/err" ||
      fail "--plot /dev/full: $(cat "$work/err")"
    # The format is the name's ending, in any case; any other ending is refused before the
    # decode, and no file is made.
    "$rx" "${extra[@]}" --raw --plot "$work/P.PNG" "$work/tx.raw" >/dev/null
    [[ $(head -c 8 "$work/P.PNG" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
      fail "P.PNG: not a PNG"
    "$rx" "${extra[@]}" --raw --plot "$work/P.Svg" "$work/tx.raw" >/dev/null
    grep -q '<svg' "$work/P.Svg" || fail "P.Svg: not an SVG"
    for name in x.jpg x.png.gz x svg; do
      expect_refused 2 "--raw --plot $work/$name $work/tx.raw" "--plot" "$work/$name" \
        ".png or .svg"
      [[ ! -e $work/$name ]] || fail "--plot $name left a file"
    done
    # No signal found, in a file and through a pipe: the refusal and status 3, and a picture of
    # what was seen. No samples at all: nothing to draw, no picture left behind.
    head -c 960000 /dev/zero | "$build/fsknoise" --sigma 3000 --seed 2 >"$work/noise.raw"
    expect_refused 3 "--raw --plot $work/refused.png $work/noise.raw" "no two-tone FSK signal"
    cat "$work/noise.raw" |
      expect_refused 3 "--raw --plot $work/refused-pipe.png -" "no two-tone FSK signal"
    for p in refused refused-pipe; do
      [[ $(head -c 8 "$work/$p.png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
        fail "$p: no PNG drawn ($(stat -c %s "$work/$p.png") bytes)"
    done
    : >"$work/empty.raw"
    expect_refused 1 "--raw --plot $work/empty.png $work/empty.raw" "no samples"
    [[ ! -e $work/empty.png ]] || fail "an empty input left a picture of $(stat -c %s "$work/empty.png") bytes"
    expect_refused 2 "--raw --plot-full-band $work/tx.raw" "--plot-full-band" "--plot only"
    "$rx" --raw --plot "$work/full.png" --plot-full-band "$work/tx.raw" >/dev/null ||
      fail "--plot-full-band: status $?"
    ;;
  reports)
    # What -v and a refusal say about the way taken: the three strongest tones named; a pipe's
    # wait told as the measuring span, then each byte's delay after it; an input read as it is
    # (echoes that no measurement reads a rate in) said so, without a conditioning report.
    need_tools sox
    "$build/fskgen" --text "reports" >"$work/tx.raw"
    # Three whistles of different levels.
    for tone in "1233.9 0.25" "2100 0.1" "3300 0.05"; do
      read -r hz vol <<<"$tone"
      sox -n -r 48000 -e signed-integer -b 16 -c 1 "$work/$hz.wav" synth 5 sine "$hz" vol "$vol"
    done
    sox -m -v 1 "$work/1233.9.wav" -v 1 "$work/2100.wav" -v 1 "$work/3300.wav" \
      -t raw "$work/whistle.raw"
    expect_refused 3 "--raw $work/whistle.raw" "strongest tones: 1233."
    [[ $(grep -o ' Hz (' "$work/err" | wc -l) == 3 ]] || fail "three tones named: $(cat "$work/err")"
    cat "$work/tx.raw" | "$rx" --raw -v - >"$work/out.txt" 2>"$work/err"
    [[ $(cat "$work/out.txt") == reports ]] || fail "through a pipe: $(cat "$work/out.txt")"
    grep -qE "read as it comes: held 1\.5 s for measuring, then text 0\.2[0-9] s after each stop bit" \
      "$work/err" || fail "-v through a pipe: $(cat "$work/err")"
    { for _ in 1 2 3 4; do cat "$message"; done; } >"$work/long.txt"
    "$build/fskgen" --text-file "$work/long.txt" --mark-hz 3750 --space-hz 5718.75 \
      --rate 48000 >"$work/plain.raw"
    sox -V1 -r 48000 -e signed-integer -b 16 -c 1 -t raw "$work/plain.raw" "$work/echo.wav" \
      echo 0.8 0.9 2 0.6 5 0.4
    "$rx" -v "$work/echo.wav" >"$work/out.txt" 2>"$work/err"
    [[ -s $work/out.txt ]] || fail "echoes: nothing decoded"
    grep -q "read as it is" "$work/err" || fail "echoes not read as it is: $(cat "$work/err")"
    ! grep -q "conditioned:" "$work/err" || fail "echoes read as they are: $(cat "$work/err")"
    ;;
  plot-module)
    # Only the drawing module links Cairo and fontconfig, so that a decode without a picture
    # does not load them; fskrx links what it reads and resamples with.
    need_tools objdump
    needed() { objdump -p "$1" | awk '$1 == "NEEDED" { print $2 }'; }
    needed "$rx" >"$work/needed"
    grep -q '^libsndfile' "$work/needed" || fail "fskrx needs no libsndfile: $(cat "$work/needed")"
    ! grep -E '^lib(cairo|fontconfig)' "$work/needed" || fail "fskrx links Cairo or fontconfig"
    needed "$build/fskrx-plot.so" | grep -q '^libcairo' || fail "the module does not link Cairo"
    # fskrx without its module: --plot fails before the decode, naming where the module was
    # looked for and why it was not loaded, and leaves no picture; without --plot it decodes.
    "$build/fskgen" --text "alone" >"$work/tx.raw"
    mkdir "$work/alone"
    cp "$rx" "$work/alone/"
    rx=$work/alone/fskrx
    expect_refused 1 "--raw --plot $work/alone/p.png $work/tx.raw" "--plot" \
      "$work/alone/fskrx-plot.so" "cannot open shared object file"
    [[ ! -e $work/alone/p.png ]] || fail "a picture was left without the module"
    [[ $("$rx" --raw "$work/tx.raw") == alone ]] || fail "fskrx alone does not decode"
    ;;
  read-error)
    # Standard input fails after 20 frames, taken as they are: the text decoded so far stands,
    # the closing line of --bits is written, the error is named and the status is 1.
    "$build/fskgen" --random 40 >"$work/tx.raw"
    rc=0
    # A sanitizer build's runtime need not come first when the fault library is preloaded.
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
      LD_PRELOAD=$build/tests/libread_fault.so FSK_FAULT_READ_AFTER=19200 \
      "$rx" --as-is --raw --bits - <"$work/tx.raw" >"$work/out" 2>"$work/err" || rc=$?
    [[ $rc == 1 ]] || fail "read error: status $rc"
    grep -q '^fskrx: standard input: read error: Input/output error$' "$work/err" ||
      fail "read error: $(cat "$work/err")"
    head -c $((20 * 2 * 480)) "$work/tx.raw" | "$build/fskdemod" >"$work/expected" 2>/dev/null
    cmp "$work/out" "$work/expected" || fail "read error: output $(cat "$work/out")"
    ;;
  verbose)
    # A sender's clock 2088 ppm fast (479 samples a symbol): the measured rate, the nominal
    # one and the error each in its place.
    "$build/fskgen" --text "fast clock" -n 479 >"$work/fast.raw"
    "$rx" --raw -v "$work/fast.raw" >/dev/null 2>"$work/err"
    grep -qE -- "100\.209 baud \(nominal 100, clock error \+208[0-9] ppm[,)]" "$work/err" ||
      fail "-v at 2088 ppm: $(cat "$work/err")"
    # Through a pipe, 12 s of silence first: the stream's start that held no signal is given
    # up, and still counted in the times.
    "$build/fskgen" --text "late" >"$work/tx.raw"
    { head -c $((2 * 48000 * 12)) /dev/zero; cat "$work/tx.raw"; } |
      "$rx" --raw -v - >"$work/out.txt" 2>"$work/err"
    [[ $(cat "$work/out.txt") == late ]] || fail "after 12 s of silence: $(cat "$work/out.txt")"
    grep -qE -- "carrier found at 12\.0[0-9]* s" "$work/err" ||
      fail "after 12 s of silence: $(cat "$work/err")"
    need_tools minimodem
    minimodem_wav 48000 "$work/tx.wav"
    "$rx" "${extra[@]}" -v "$work/tx.wav" >/dev/null 2>"$work/err"
    bytes=$(wc -c <"$message")
    for pattern in "48000 Hz" "measured: mark 3750\.0 Hz \(-?[0-9.]+ dBFS\), space 5718\.8 Hz" \
      "100 baud \(nominal 100, clock error [+-]0 ppm, error bar [0-9.]+ ppm\)" \
      "conditioning: none at 48000 Hz \(480 samples per symbol\) far above the noise" \
      "carrier found at 0\.0[0-9]* s: tone (3750\.0 Hz \(bin 40\)|5718\.[78] Hz \(bin 61\)), -?[0-9.]+ dBFS" \
      "transmission 0\.000 to [0-9.]+ s: mark 3750\.0 Hz, space 5718\.8 Hz, 100 baud .*: $bytes bytes, 0 framing errors" \
      "(carrier lost|input ended with carrier) at [0-9.]+ s: $bytes bytes, 0 framing errors"; do
      grep -qE -- "$pattern" "$work/err" || fail "-v: '$pattern' missing from: $(cat "$work/err")"
    done
    # Told to condition it all the same: the band-pass and the ratio.
    "$rx" "${extra[@]}" -v --condition-always "$work/tx.wav" >/dev/null 2>"$work/err"
    for pattern in "resampled by 1\.0000000 to 48000 Hz" "band-pass 3650\.0 to 5818\.8 Hz"; do
      grep -qE -- "$pattern" "$work/err" || fail "-v: '$pattern' missing from: $(cat "$work/err")"
    done
    # Through a pipe the measurement is told before the carrier it found, as from a file.
    cat "$work/tx.wav" | "$rx" -v - >/dev/null 2>"$work/err"
    measured=$(grep -n 'measured:' "$work/err" | cut -d: -f1)
    found=$(grep -n 'carrier found' "$work/err" | head -n 1 | cut -d: -f1)
    [[ -n $measured && -n $found ]] && ((measured < found)) ||
      fail "-v through a pipe: $(cat "$work/err")"
    ;;
  clipped)
    # An input clipped before fskrx read it: its tones measure above 0 dBFS, and -v says that
    # the input is clipped, apart from what the conditioning clipped (nothing).
    need_tools sox
    "$build/fskgen" --text "clipped signal" --amplitude 30000 >"$work/tx.raw"
    sox -V1 -t raw -e signed-integer -b 16 -c 1 -r 48000 -L "$work/tx.raw" "$work/clipped.wav" vol 4
    "$rx" -v "$work/clipped.wav" >"$work/out.txt" 2>"$work/err"
    [[ $(cat "$work/out.txt") == "clipped signal" ]] || fail "decoded '$(cat "$work/out.txt")'"
    for pattern in "measured: mark 3750\.0 Hz \(\+?[0-9.]+ dBFS\).*the input is clipped: [1-9][0-9]* of its first [0-9]+ samples at full scale" \
      "clipped: 0 samples by the conditioning's gain, [1-9][0-9]* in the input \(at full scale\)"; do
      grep -qE -- "$pattern" "$work/err" || fail "-v: '$pattern' missing from: $(cat "$work/err")"
    done
    ;;
  levels)
    # Tones of fskgen's default amplitude 8000 (20 log10(8000 / 32768) = -12.2 dBFS) and of 2000
    # (-24.3 dBFS), each after silence: a lock of exactly 10 frames (11 symbols: the first
    # frame finds the tone) is reported, one of 9 only counted; each carrier's report, once,
    # gives its own level.
    silence() { head -c $((2 * 480 * 30)) /dev/zero; }
    {
      "$build/fskgen" --bits 11111111111
      silence
      "$build/fskgen" --bits 1111111111
      silence
      "$build/fskgen" --bits 111111111111111111111 --amplitude 2000
      silence
    } >"$work/tx.raw"
    "$rx" --as-is --raw -v "$work/tx.raw" >/dev/null 2>"$work/err"
    grep -v 'baud, tone spacing' "$work/err" >"$work/events"
    cat >"$work/expected" <<'END'
fskrx: carrier found at 0.010 s: tone 3750.0 Hz (bin 40), -12.2 dBFS
fskrx: carrier lost at 0.110 s: 0 bytes, 0 framing errors, mean level -12.2 dBFS
fskrx: carrier found at 0.820 s: tone 3750.0 Hz (bin 40), -24.3 dBFS
fskrx: carrier lost at 1.020 s: 0 bytes, 0 framing errors, mean level -24.3 dBFS
fskrx: 1.320 s: 0 bytes, 0 framing errors; 1 lock shorter than 10 frames not shown
END
    diff "$work/expected" "$work/events" >&2 || fail "-v levels and events differ"
    ;;
  options)
    "$rx" --help >"$work/out" || fail "--help status $?"
    grep -q 'Usage: fskrx' "$work/out" || fail "--help: $(cat "$work/out")"
    [[ $("$rx" --version) == "fskrx (fskdemod) 1.0.0" ]] || fail "--version: $("$rx" --version)"
    expect_refused 2 "--no-such-option" "fskrx: " "--no-such-option"
    expect_refused 2 "--rate 8000 x.wav" "fskrx: " "--raw"
    expect_refused 2 "--channel 0 x.wav" "fskrx: " "--channel"
    expect_refused 2 "--raw --channel 2 x.raw" "fskrx: " "no channel 2"
    expect_refused 2 "--baud 0 x.wav" "fskrx: " "--baud" "above 0"
    expect_refused 2 "--as-is --baud 100 x.wav" "fskrx: " "--as-is"
    expect_refused 2 "--as-is --mark 3750 x.wav" "fskrx: " "--as-is"
    expect_refused 2 "--mark 3750 --space 3750 x.wav" "fskrx: " "the mark tone is the lower one"
    expect_refused 2 "--mark 5718.75 --space 3750 x.wav" "fskrx: " "the mark tone is the lower one"
    expect_refused 2 "--udp 7355 x.wav" "fskrx: " "--udp" "FILE does not apply"
    expect_refused 2 "--udp 7355 --raw" "fskrx: " "--raw does not apply"
    expect_refused 2 "--device default --channel 2" "fskrx: " "--channel does not apply"
    expect_refused 2 "--udp 7355 --device default" "fskrx: " "one input at a time"
    expect_refused 2 "--udp 127.0.0.1:65536" "fskrx: " "--udp 127.0.0.1:65536" "0 to 65535"
    expect_refused 2 "--udp 127.0.0.1:" "fskrx: " "[HOST:]PORT"
    # Known tones and rate, each taken for what it names.
    "$build/fskgen" --text "known tones" >"$work/tx.raw"
    [[ $("$rx" --raw --mark 3750 --space 5718.75 --baud 100 "$work/tx.raw") == "known tones" ]] ||
      fail "--mark 3750 --space 5718.75 --baud 100"
    ;;
  live)
    # Output is written per character: half the input through a pipe gives characters
    # before the input ends (as it is: conditioning holds a stream's first seconds).
    "$build/fskgen" --text "live" >"$work/tx.raw"
    half=$(($(stat -c %s "$work/tx.raw") / 2 / 960 * 960))
    mkfifo "$work/pipe"
    "$rx" --as-is --raw --bits "$work/pipe" >"$work/out" &
    pid=$!
    exec 3>"$work/pipe"
    head -c "$half" "$work/tx.raw" >&3
    for _ in $(seq 100); do
      (($(stat -c %s "$work/out") >= half / 960 - 1)) && break
      sleep 0.1
    done
    got=$(stat -c %s "$work/out")
    tail -c +$((half + 1)) "$work/tx.raw" >&3
    exec 3>&-
    wait "$pid"
    ((got >= half / 960 - 1)) || fail "only $got characters before the input ended"
    ;;
  resampled)
    # The usual signal resampled to other rates decodes with no option; as it is, the
    # demodulator would take 91.875 baud at 44100 Hz.
    need_tools minimodem sox
    minimodem_100 "$work/tx.wav"
    for r in 44100 22050 96000; do
      sox "$work/tx.wav" -r "$r" "$work/r$r.wav"
      expect_text "$work/r$r.wav"
    done
    "$rx" --as-is "$work/r44100.wav" >"$work/out.txt"
    ! cmp -s "$work/out.txt" "$message" || fail "44100 Hz decoded as it is"
    ;;
  clock)
    # The sender's clock 2000 ppm fast over the 38 s of the message, and 1500 ppm slow.
    need_tools minimodem sox
    minimodem_100 "$work/tx.wav"
    sox "$work/tx.wav" "$work/fast.wav" speed 1.002 rate 48000
    sox "$work/tx.wav" "$work/slow.wav" speed 0.9985 rate 44100
    expect_text "$work/fast.wav"
    expect_text "$work/slow.wav"
    ;;
  lead)
    # Leading silence that puts the symbols off the frame grid: the text from its first byte.
    need_tools minimodem sox
    minimodem_100 "$work/tx.wav"
    for n in 250 216 288; do
      sox "$work/tx.wav" "$work/lead$n.wav" pad "${n}s" 0
      expect_text "$work/lead$n.wav"
    done
    # A file whose first minute, where it is measured, holds no signal: measured further.
    sox "$work/tx.wav" "$work/late.wav" pad 75 0
    expect_text "$work/late.wav"
    ;;
  whistle)
    # A steady whistle twice as loud as the signal, below it and above it.
    need_tools minimodem sox
    minimodem_100 "$work/tx.wav"
    for f in 1500 9000; do
      sox -n -r 48000 -b 16 -c 1 "$work/w.wav" synth 40 sine "$f" vol 0.6
      sox -m -v 1 "$work/tx.wav" -v 1 "$work/w.wav" "$work/mixed$f.wav"
      expect_text "$work/mixed$f.wav"
    done
    ;;
  echoes)
    # Two echoes that smear each tone change over half a symbol: decoded, or refused with the
    # pair of tones heard named, never refused as if nothing were there.
    need_tools minimodem sox
    minimodem_100 "$work/tx.wav"
    sox "$work/tx.wav" "$work/echo.wav" echo 0.8 0.9 2 0.6 5 0.4 2>/dev/null
    rc=0
    "$rx" "$work/echo.wav" >"$work/out.txt" 2>"$work/err" || rc=$?
    if ((rc == 3)); then
      grep -qE "keying heard near 37[0-9]{2} and 57[0-9]{2} Hz from [0-9.]+ to [0-9.]+ s" \
        "$work/err" || fail "echoes: $(cat "$work/err")"
    else
      cmp -s "$work/out.txt" "$message" || fail "echoes: status $rc, '$(head -c 200 "$work/out.txt")'"
    fi
    ;;
  poor)
    # A decode mostly of noise is told on standard error without -v, the status still 0; a
    # clean one is not.
    "$build/fskgen" --text "$(head -c 300 "$message")" >"$work/tx.raw"
    "$build/fsknoise" --snr -15 --seed 3 <"$work/tx.raw" >"$work/weak.raw"
    "$rx" --raw "$work/weak.raw" >/dev/null 2>"$work/err" || fail "weak: status $?"
    grep -qE "^fskrx: $work/weak.raw: [0-9]+ framing errors in [0-9]+ bytes: the signal is weak" \
      "$work/err" || fail "weak: $(cat "$work/err")"
    "$rx" --raw "$work/tx.raw" >/dev/null 2>"$work/err" || fail "clean: status $?"
    [[ ! -s $work/err ]] || fail "clean: $(cat "$work/err")"
    ;;
  no-signal)
    # Tones a bin beyond the spacing the demodulator follows (26 and 16 bins apart): refused,
    # not decoded into garbage.
    for space in 66 56; do
      "$build/fskgen" --text "spacing" --space "$space" 2>/dev/null >"$work/spacing.raw"
      expect_refused 3 "--raw $work/spacing.raw" "no two-tone FSK signal found"
    done
    # Noise alone, and a whistle alone: no text, status 3, and what was found instead.
    need_tools sox
    # sox -R: the same noise every run.
    sox -R -n -r 48000 -b 16 -c 1 "$work/noise.wav" synth 10 whitenoise vol 0.3
    sox -n -r 48000 -b 16 -c 1 "$work/whistle.wav" synth 10 sine 1234 vol 0.5
    expect_refused 3 "$work/noise.wav" "$work/noise.wav" "no two-tone FSK signal found"
    expect_refused 3 "$work/whistle.wav" "$work/whistle.wav" "no two-tone FSK signal found" \
      "strongest tones: 123" "(-6.0 dBFS)"
    expect_refused 3 "--raw --rate 48000 -" "no two-tone FSK signal found" <"$work/noise.wav"
    # Through a pipe, measured as it comes: the same refusal at its end.
    rc=0
    cat "$work/noise.wav" | "$rx" - >"$work/out" 2>"$work/err" || rc=$?
    [[ $rc == 3 && ! -s $work/out ]] || fail "noise from a pipe: status $rc"
    grep -q "standard input: no two-tone FSK signal found" "$work/err" ||
      fail "noise from a pipe: $(cat "$work/err")"
    ;;
  save-conditioned)
    # fskdemod on the saved samples writes exactly fskrx's --bits.
    need_tools minimodem sox
    minimodem_100 "$work/tx.wav"
    sox "$work/tx.wav" "$work/in.wav" pad 250s 0 speed 1.001 rate 44100
    "$rx" --bits --save-conditioned "$work/c.wav" "$work/in.wav" >"$work/bits" ||
      fail "status $?"
    raw_to_raw16 "$work/c.wav" "$work/c.raw"
    "$build/fskdemod" <"$work/c.raw" >"$work/expected" 2>/dev/null
    cmp "$work/bits" "$work/expected" || fail "fskdemod on the saved samples differs"
    "$build/fsktext" <"$work/bits" >"$work/out.txt"
    cmp "$work/out.txt" "$message" || fail "saved samples decoded to '$(cat "$work/out.txt")'"
    [[ $(soxi -r "$work/c.wav") == 48048 ]] || fail "saved at $(soxi -r "$work/c.wav") Hz"
    ;;
  stream)
    # Through a pipe the signal is measured on its first seconds and followed: the same text
    # as from the file, as WAV and as raw samples.
    need_tools minimodem sox
    minimodem_100 "$work/tx.wav"
    sox "$work/tx.wav" "$work/in.wav" pad 100s 0 speed 0.999 rate 44100
    sox "$work/in.wav" -t raw -e signed-integer -b 16 -L "$work/in.raw"
    cat "$work/in.wav" | "$rx" - >"$work/out.txt" || fail "status $?"
    cmp "$work/out.txt" "$message" || fail "WAV from a pipe: '$(head -c 200 "$work/out.txt")'"
    cat "$work/in.raw" | "$rx" --raw --rate 44100 - >"$work/out.txt" || fail "status $?"
    cmp "$work/out.txt" "$message" || fail "raw from a pipe: '$(head -c 200 "$work/out.txt")'"
    ;;
  json)
    # --json on a signal at 44100 Hz, 100 baud, 2000 and 3969 Hz, 30 dB above the noise (37.5
    # dB in the band the measurement takes): every line of standard output an object with the
    # fields of its type and plausible figures, the text's bytes recovered exactly (its line
    # ends become line feeds), invalid UTF-8 escaped; "utc" only for live input.
    need_tools python3
    "$build/fskgen" -f "$message" --rate 44100 --mark-hz 2000 --space-hz 3969 -n 441 --snr 30 \
      >"$work/tx.raw"
    check_json() {
      python3 - "$@" <<'END'
import datetime, json, re, sys
out, message, live = sys.argv[1], sys.argv[2], sys.argv[3] == "live"
raw = open(out, "rb").read()
if not raw.endswith(b"\n"):
    sys.exit(f"{out}: not whole lines: {raw[-80:]!r}")
common = ["type", "time", "mode", "mark_hz", "space_hz", "baud", "snr_db", "clock_error_ppm"]
own = {"text": ["text", "framing_errors"],
       "transmission": ["start", "end", "bytes", "framing_errors"]}
objects = []
for n, line in enumerate(raw.split(b"\n")[:-1], 1):
    try:
        o = json.loads(line)
    except ValueError as e:
        sys.exit(f"{out}:{n}: not JSON ({e}): {line[:200]!r}")
    if not isinstance(o, dict) or o.get("type") not in own:
        sys.exit(f"{out}:{n}: not a text or transmission object: {line[:200]}")
    keys = common[:2] + (["utc"] if live else []) + common[2:] + own[o["type"]]
    if list(o) != keys:
        sys.exit(f"{out}:{n}: fields {list(o)}, expected {keys}")
    if live:
        utc = datetime.datetime.strptime(o["utc"], "%Y-%m-%dT%H:%M:%S.%fZ")
        age = datetime.datetime.utcnow() - utc
        if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", o["utc"]) or \
                not datetime.timedelta(0) <= age < datetime.timedelta(minutes=5):
            sys.exit(f"{out}:{n}: utc {o['utc']} is not the last minutes' ISO 8601")
    figures = {"mode": ("8N1",), "mark_hz": (1999, 2001), "space_hz": (3968, 3970),
               "baud": (99.99, 100.01), "snr_db": (36, 39), "clock_error_ppm": (-20, 20),
               "time": (0, 39)}
    for k, want in figures.items():
        v = o[k]
        ok = v == want[0] if len(want) == 1 else \
            isinstance(v, (int, float)) and want[0] <= v <= want[1]
        if not ok:
            sys.exit(f"{out}:{n}: {k} {v!r}, expected {want}")
    objects.append(o)
texts = [o for o in objects if o["type"] == "text"]
sent = [o for o in objects if o["type"] == "transmission"]
if len(sent) != 1 or objects[-1] is not sent[0]:
    sys.exit(f"{out}: {len(sent)} transmissions, expected one after its lines")
t = sent[0]
# "\\" a backslash, "\xNN" a byte, and no other backslash.
def unescape(text):
    parts = re.split(rb"(\\\\|\\x[0-9A-F]{2})", text.encode("utf-8"))
    if any(b"\\" in p for p in parts[::2]):
        sys.exit(f"{out}: a backslash that begins no escape in {text!r}")
    return b"".join(p if i % 2 == 0 else b"\\" if p == b"\\\\" else bytes([int(p[2:], 16)])
                    for i, p in enumerate(parts))
sent_bytes = open(message, "rb").read()
expected = sent_bytes.replace(b"\r\n", b"\n")
got = b"".join(unescape(o["text"]) + b"\n" for o in texts)
if got != expected:
    sys.exit(f"{out}: text recovered as {got!r}")
# Each line begins at its first byte's start bit: after 20 idle symbols, a byte of 10 symbols.
at = 0
for o in texts:
    if abs(o["time"] - (0.2 + 0.1 * at)) > 0.005:
        sys.exit(f"{out}: the line from byte {at} at {o['time']} s")
    at = sent_bytes.index(b"\n", at) + 1
if t["bytes"] != len(sent_bytes) or t["start"] != t["time"]:
    sys.exit(f"{out}: transmission {t}")
times = [o["time"] for o in texts]
if times != sorted(times) or not t["start"] <= times[0] or not times[-1] < t["end"] <= 39:
    sys.exit(f"{out}: lines at {times} in a transmission {t['start']} to {t['end']}")
errors = sum(o["framing_errors"] for o in texts)
if errors != t["framing_errors"] or errors > 2:
    sys.exit(f"{out}: {errors} framing errors in lines, {t['framing_errors']} in all")
END
    }
    "$rx" --raw --rate 44100 --json "$work/tx.raw" >"$work/file.json" || fail "status $?"
    check_json "$work/file.json" "$message" file || fail "from a file"
    grep -qF $'binary: \x7f\\\\xFF\\\\xFE\\\\x80\\\\x81"' "$work/file.json" ||
      fail "invalid UTF-8 not escaped as \\xNN: $(grep NUL "$work/file.json")"
    cat "$work/tx.raw" | "$rx" --raw --rate 44100 --json - >"$work/pipe.json" || fail "status $?"
    check_json "$work/pipe.json" "$message" live || fail "through a pipe"
    # -v still goes to standard error.
    "$rx" -v --raw --rate 44100 --json "$work/tx.raw" >"$work/v.json" 2>"$work/err" ||
      fail "-v: status $?"
    cmp "$work/v.json" "$work/file.json" || fail "-v changed the objects"
    grep -q '^fskrx: measured: mark 2000' "$work/err" || fail "-v: $(cat "$work/err")"
    expect_refused 2 "--json --bits $work/tx.raw" "--json" "--bits"
    # Keying at 160 baud, which the tones' spacing does not allow: refused, no object written.
    "$build/fskgen" --random 600 -n 300 >"$work/160.raw"
    expect_refused 3 "--raw --json $work/160.raw" "keying heard"
    # A mode's signal, recognised or named: its objects name the mode.
    need_tools minimodem
    echo "CQ CQ DE TEST" | minimodem --tx -q -f "$work/rtty.wav" rtty
    for named in "" "--mode rtty"; do
      # shellcheck disable=SC2086
      "$rx" --json $named "$work/rtty.wav" >"$work/rtty.json" || fail "rtty $named: status $?"
      python3 -c 'import json, sys
modes = {json.loads(line)["mode"] for line in open(sys.argv[1])}
sys.exit(modes != {"rtty"})' "$work/rtty.json" || fail "rtty $named: $(cat "$work/rtty.json")"
    done
    ;;
  *)
    fail "unknown case $case"
    ;;
esac
