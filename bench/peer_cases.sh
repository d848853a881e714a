# Signals for comparing this project's receivers with minimodem's, sourced by
# bench/receivers.sh (the table) and tests/receiver_test.sh (the suite). minimodem sends at
# 100 baud and 48000 samples a second; sox then changes the recording the way real ones
# differ. Every signal is a 16-bit mono WAV file whose header gives the rate it was recorded
# at. Needs $build (the build directory) and $work (a scratch directory) set by the caller.
#   make_signal CASE SEED TEXT OUT.wav    CASE is one of:
#     lead-none lead-vfaint lead-faint lead-strong   mark 3750 Hz, space 5718.75 Hz, after
#                                       0.5 to 1.5 s of silence or white noise of standard
#                                       deviation 10, 300 or 3000 (minimodem's peak is 32767)
#     low-none low-vfaint low-faint low-strong       the same on 2250/4218.75 Hz (bins 24/45)
#     idle1 idle2                       one or two idle symbols before the first start bit,
#                                       after faint noise
#     slip479 slip481                   479 or 481 samples a symbol (a clock error of 0.2 %)
#     snr10 snr6 snr0                   white noise over the whole signal at that SNR
#     rate44100 rate22050 rate96000     after faint noise, at half the level, resampled to
#                                       that rate
#     clock+100 clock+1000 clock-1000 clock+2000 clock-2000
#                                       after faint noise, at half the level, the sender's
#                                       clock off by that many parts per million: the whole
#                                       signal, tones and symbols, time-scaled, and recorded
#                                       at 48000 samples a second
#     phase                             (SEED - 1) x 40 samples of silence (modulo a symbol)
#                                       before the signal: seeds 1 to 12 start it at each
#                                       twelfth of a symbol
#     whistle1000 whistle14718.75       after 0.5 to 1.5 s of silence, a steady sine at that
#                                       frequency and at twice the signal's amplitude over
#                                       the whole recording (the signal at 0.3 of full scale)
#   The seed chooses the length of the silence or noise before the signal and the noise's
#   samples, so that seeds move the symbols across the demodulator's frames.
#   Whole recordings, each under receiver hiss (white noise of standard deviation 300 from
#   start to end) and with its senders at -12 dBFS unless said otherwise:
#     late70                            TEXT at 70 s in a 240 s recording
#     hiss10min hiss60min               two messages of 9 s of their own, at 2 and 7 minutes
#                                       of a 10-minute recording, or at 12 and 40 minutes of
#                                       an hour
#     tremolo0.1-90 tremolo0.3-90 tremolo1-90 tremolo0.3-80 tremolo0.3-95
#                                       TEXT faded by sox's tremolo at that speed in Hz and
#                                       depth in %
#     echo2-5 echo5                     TEXT with echoes (sox echo 0.8 0.9 2 0.6 5 0.4, and
#                                       echo 0.8 0.9 5 0.5)
#     senders3                          three messages of 15 s of their own from senders whose
#                                       clocks are off by +1500, -1500 and +300 ppm, at -32,
#                                       -7 and -20 dBFS, 3 s of hiss apart
#     senders2                          two messages of 30 s of their own from senders
#                                       3000 ppm apart (+1500 and -1500 ppm), 3 s apart
#   Here the seed moves each transmission by 0 to 1 s and chooses the hiss.
#   messages CASE TEXT                  prints the files of the messages that the case's
#                                       recording holds, in order: TEXT, or the case's own
#   tones CASE                          prints the case's mark and space in Hz
#   to_raw IN.wav                       writes the file's samples, raw, to standard output
#   decode_ours IN.wav OUT.txt          fskdemod | fsktext on the file's samples
#   decode_rx IN.wav OUT.txt            fskrx IN.wav, without options ($fskrx when the
#                                       caller sets it, else $build/fskrx)
#   decode_peer CASE IN.wav OUT.txt     minimodem --rx told the file's rate, baud and tones
#   intact TEXT OUT.txt                 succeeds when TEXT appears whole in OUT.txt

# Raw samples as fskdemod reads them; sox without dither, so every run gives the same file.
raw_format=(-t raw -e signed-integer -b 16 -c 1 -L)
sox_quiet=(sox -V1 -D -R)

tones() {
  case $1 in
    low-*) echo "2250 4218.75" ;;
    *) echo "3750 5718.75" ;;
  esac
}

noise_level() {
  case $1 in
    *-none) echo 0 ;;
    *-vfaint) echo 10 ;;
    *-faint | idle* | rate* | clock*) echo 300 ;;
    *-strong) echo 3000 ;;
  esac
}

# Receiver hiss over the whole recording: 25.7 dB under a sender at -12 dBFS over the full
# band, and still 5.7 dB under the sender of -32 dBFS.
hiss_sigma=300
peer_dir=$(dirname "${BASH_SOURCE[0]}")

messages() {
  local length seeds seed file
  case $1 in
    hiss10min | hiss60min) length=88 seeds="22 23" ;;
    senders3) length=150 seeds="31 32 33" ;;
    senders2) length=300 seeds="41 42" ;;
    *) echo "$2"; return ;;
  esac
  for seed in $seeds; do
    file=$work/message-$length-$seed.txt
    [[ -s $file ]] || "$peer_dir/text.sh" "$length" "$seed" >"$file"
    echo "$file"
  done
}

zeros() {
  head -c $((2 * $1)) /dev/zero
}

# Zeros after what FILE holds, up to SAMPLES samples.
pad_to() {
  zeros $(($2 - $(stat -c %s "$1") / 2)) >>"$1"
}

# One sender's transmission of TEXT, raw at 48000 samples a second on standard output: its
# peak at DBFS, its clock off by PPM (as for the clock cases), then sox's EFFECTS.
sender() {
  local text=$1 dbfs=$2 ppm=$3 tx
  shift 3
  tx=$work/sender-$(basename "$text").wav
  [[ -s $tx ]] || minimodem --tx -R 48000 -M 3750 -S 5718.75 -f "$tx" 100 <"$text"
  local effects=(vol "$(awk -v d="$dbfs" 'BEGIN { printf "%.6f", 10 ^ (d / 20) }')")
  ((ppm == 0)) || effects+=(speed "$(awk -v p="$ppm" 'BEGIN { printf "%.7f", 1 + p / 1e6 }')")
  "${sox_quiet[@]}" "$tx" "${raw_format[@]}" -r 48000 - "${effects[@]}" "$@"
}

make_recording() {
  local name=$1 seed=$2 text=$3 out=$4 track=$work/track.raw second=48000 msg=()
  local shift_=$(((seed * 104729) % 48001))
  mapfile -t msg < <(messages "$name" "$text")
  case $name in
    late70)
      { zeros $((70 * second + shift_)); sender "${msg[0]}" -12 0; } >"$track"
      pad_to "$track" $((240 * second))
      ;;
    hiss10min | hiss60min)
      local at=(2 7 10)
      [[ $name == hiss60min ]] && at=(12 40 60)
      zeros $((at[0] * 60 * second + shift_)) >"$track"
      sender "${msg[0]}" -12 0 >>"$track"
      pad_to "$track" $((at[1] * 60 * second + shift_))
      sender "${msg[1]}" -12 0 >>"$track"
      pad_to "$track" $((at[2] * 60 * second))
      ;;
    tremolo*)
      local fade=${name#tremolo}
      { zeros $((second / 2 + shift_)); sender "${msg[0]}" -12 0 tremolo "${fade%-*}" "${fade#*-}"
        zeros "$second"; } >"$track"
      ;;
    echo2-5 | echo5)
      local echoes=(echo 0.8 0.9 2 0.6 5 0.4)
      [[ $name == echo5 ]] && echoes=(echo 0.8 0.9 5 0.5)
      { zeros $((second / 2 + shift_)); sender "${msg[0]}" -12 0 "${echoes[@]}"; zeros "$second"; } >"$track"
      ;;
    senders3)
      { zeros $((2 * second + shift_)); sender "${msg[0]}" -32 1500; zeros $((3 * second))
        sender "${msg[1]}" -7 -1500; zeros $((3 * second)); sender "${msg[2]}" -20 300
        zeros $((2 * second)); } >"$track"
      ;;
    senders2)
      { zeros $((2 * second + shift_)); sender "${msg[0]}" -12 1500; zeros $((3 * second))
        sender "${msg[1]}" -12 -1500; zeros $((2 * second)); } >"$track"
      ;;
    *) echo "unknown case $name" >&2; return 2 ;;
  esac
  "$build/fsknoise" --sigma "$hiss_sigma" --seed "$seed" <"$track" |
    "${sox_quiet[@]}" "${raw_format[@]}" -r 48000 - "$out"
  rm -f "$track"
}

make_signal() {
  local name=$1 seed=$2 text=$3 out=$4 rate=48000 mark space
  case $name in
    late70 | hiss* | tremolo* | echo* | senders*)
      make_recording "$@"
      return
      ;;
  esac
  read -r mark space <<<"$(tones "$name")"
  case $name in
    slip479) rate=47900 ;;
    slip481) rate=48100 ;;
  esac
  local tx=$work/tx-$mark-$rate-$(basename "$text").raw
  if [[ ! -s $tx ]]; then
    minimodem --tx -R "$rate" -M "$mark" -S "$space" -f "$work/tx.wav" 100 <"$text"
    "${sox_quiet[@]}" "$work/tx.wav" "${raw_format[@]}" -r "$rate" "$tx"
  fi
  # 0.5 to 1.5 s before the signal, its length chosen by the seed.
  local lead=$((24000 + (seed * 104729) % 48001)) skip=0 raw=$work/signal.raw
  case $name in
    lead-* | low-* | idle* | rate* | clock*)
      [[ $name == idle1 ]] && skip=480 # minimodem sends two idle symbols: drop one
      { head -c $((2 * lead)) /dev/zero | "$build/fsknoise" --sigma "$(noise_level "$name")" --seed "$seed"
        tail -c +$((2 * skip + 1)) "$tx"; } >"$raw"
      ;;
    phase) { head -c $((2 * ((seed - 1) * 40 % 480))) /dev/zero; cat "$tx"; } >"$raw" ;;
    whistle*) { head -c $((2 * lead)) /dev/zero; cat "$tx"; } >"$raw" ;;
    snr*) "$build/fsknoise" --snr "${name#snr}" --seed "$seed" <"$tx" >"$raw" ;;
    slip*) cp "$tx" "$raw" ;;
    *) echo "unknown case $name" >&2; return 2 ;;
  esac
  local in=("${raw_format[@]}" -r 48000 "$raw")
  case $name in
    rate*) "${sox_quiet[@]}" "${in[@]}" -r "${name#rate}" "$out" vol 0.5 ;;
    clock*)
      # A sender whose clock runs fast by e sends everything 1 + e times as fast: sox's
      # speed plays the samples at 48000 x (1 + e) a second, and its rate records them at
      # 48000 again.
      "${sox_quiet[@]}" "${in[@]}" -r 48000 "$out" vol 0.5 \
        speed "$(awk -v p="${name#clock}" 'BEGIN { printf "%.7f", 1 + p / 1e6 }')"
      ;;
    whistle*)
      "${sox_quiet[@]}" -n -r 48000 -b 16 -c 1 "$work/whistle.wav" \
        synth "$(($(stat -c %s "$raw") / 2))s" sine "${name#whistle}"
      "${sox_quiet[@]}" -m -v 0.3 "${in[@]}" -v 0.6 "$work/whistle.wav" -b 16 "$out"
      ;;
    *) "${sox_quiet[@]}" "${in[@]}" "$out" ;;
  esac
}

to_raw() {
  "${sox_quiet[@]}" "$1" "${raw_format[@]}" -
}

decode_ours() {
  to_raw "$1" | "$build/fskdemod" 2>/dev/null | "$build/fsktext" >"$2"
}

decode_rx() {
  "${fskrx:-$build/fskrx}" "$1" >"$2" 2>/dev/null || true
}

decode_peer() {
  local mark space
  read -r mark space <<<"$(tones "$1")"
  minimodem --rx -q -R "$(soxi -r "$2")" -M "$mark" -S "$space" -f "$2" 100 >"$3" 2>/dev/null ||
    true
}

intact() {
  local want got
  want=$(<"$1")
  got=$(tr -d '\0' <"$2")
  [[ $got == *"$want"* ]]
}
