# Signals for comparing `fskdemod | fsktext` with minimodem as receivers, sourced by
# bench/receivers.sh (the table) and tests/receiver_test.sh (the suite). minimodem sends at
# 100 baud; the samples are read at 48000 a second. Needs $build (the build directory) and
# $work (a scratch directory) set by the caller.
#   make_signal CASE SEED TEXT OUT.raw    CASE is one of:
#     lead-none lead-vfaint lead-faint lead-strong   mark 3750 Hz, space 5718.75 Hz, after
#                                       0.5 to 1.5 s of silence or white noise of standard
#                                       deviation 10, 300 or 3000 (minimodem's peak is 32767)
#     low-none low-vfaint low-faint low-strong       the same on 2250/4218.75 Hz (bins 24/45)
#     idle1 idle2                       one or two idle symbols before the first start bit,
#                                       after faint noise
#     slip479 slip481                   479 or 481 samples a symbol (a clock error of 0.2 %)
#     snr10 snr0                        white noise over the whole signal at 10 or 0 dB SNR
#   tones CASE                          prints the case's mark and space in Hz
#   decode_ours IN.raw OUT.txt; decode_peer CASE IN.raw OUT.txt
#   intact TEXT OUT.txt                 succeeds when TEXT appears whole in OUT.txt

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
    *-faint | idle*) echo 300 ;;
    *-strong) echo 3000 ;;
  esac
}

make_signal() {
  local name=$1 seed=$2 text=$3 out=$4 rate=48000 mark space
  read -r mark space <<<"$(tones "$name")"
  case $name in
    slip479) rate=47900 ;;
    slip481) rate=48100 ;;
  esac
  local tx=$work/tx-$mark-$rate-$(basename "$text").raw
  if [[ ! -s $tx ]]; then
    minimodem --tx -R "$rate" -M "$mark" -S "$space" -f "$work/tx.wav" 100 <"$text"
    sox "$work/tx.wav" -t raw -e signed-integer -b 16 -c 1 -r "$rate" -L "$tx"
  fi
  case $name in
    lead-* | low-* | idle*)
      # 0.5 to 1.5 s of noise, its length and its samples chosen by the seed.
      local lead=$((24000 + (seed * 104729) % 48001)) skip=0
      [[ $name == idle1 ]] && skip=480 # minimodem sends two idle symbols: drop one
      { head -c $((2 * lead)) /dev/zero | "$build/fsknoise" --sigma "$(noise_level "$name")" --seed "$seed"
        tail -c +$((2 * skip + 1)) "$tx"; } >"$out"
      ;;
    snr10 | snr0) "$build/fsknoise" --snr "${name#snr}" --seed "$seed" <"$tx" >"$out" ;;
    slip*) cp "$tx" "$out" ;;
    *) echo "unknown case $name" >&2; return 2 ;;
  esac
}

decode_ours() {
  "$build/fskdemod" <"$1" 2>/dev/null | "$build/fsktext" >"$2"
}

decode_peer() {
  local mark space
  read -r mark space <<<"$(tones "$1")"
  sox -t raw -e signed-integer -b 16 -c 1 -r 48000 -L "$2" "$work/peer.wav"
  minimodem --rx -q -R 48000 -M "$mark" -S "$space" -f "$work/peer.wav" 100 >"$3" 2>/dev/null || true
}

intact() {
  local want got
  want=$(<"$1")
  got=$(tr -d '\0' <"$2")
  [[ $got == *"$want"* ]]
}
