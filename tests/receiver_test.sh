#!/usr/bin/env bash
# `fskdemod | fsktext` as a receiver of minimodem's transmissions, on the same files as
# minimodem's own receiver (signals from bench/peer_cases.sh):
#   receiver_test.sh BUILD_DIR SOURCE_DIR noise|low|idle   per seed, the message comes out
#       with at most one byte wrong or missing (the demodulator itself may add or drop a
#       symbol while its window synchroniser settles), and intact at least as often as from
#       minimodem less one
#   receiver_test.sh BUILD_DIR SOURCE_DIR concatenated     two runs of fskdemod in one pipe
#   receiver_test.sh BUILD_DIR SOURCE_DIR slip479|slip481  five minutes at a clock error of
#       0.2 %: each slip costs at most the one byte it hits
#   receiver_test.sh BUILD_DIR SOURCE_DIR rx-GROUP  `fskrx FILE`, without options, gets per
#       case at least as many messages intact as minimodem from the same files; GROUP is
#       lead or low (the noise cases above, and the idle symbols), noise (white noise at 10,
#       6 and 0 dB SNR), rates (resampled to 44100, 22050 and 96000 Hz), clock (40 s with
#       the sender's clock off by 100 ppm, 0.1 % and 0.2 %), phase (12 start phases across
#       a symbol) or whistle (a steady sine louder than the signal, below and above it);
#       echo: also at least as many as fskdemod | fsktext, and no more character errors
# Exits 77 (skipped) when minimodem or sox is missing, except under CI, where that fails.
set -euo pipefail
build=$1 source=$2 what=$3

source "$(dirname "${BASH_SOURCE[0]}")/need_tools.sh"
need_tools minimodem sox soxi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$source/bench/peer_cases.sh"
message=$source/tests/data/cq.txt

# Edit distance between the message and the best-matching part of the output: bytes before
# and after the message cost nothing.
off_by() {
  LC_ALL=C awk -v RS='\001' 'NR == 1 { a = $0; next } { b = $0 } END {
    n = length(a); m = length(b)
    for (j = 0; j <= m; j++) prev[j] = 0
    for (i = 1; i <= n; i++) {
      cur[0] = i
      for (j = 1; j <= m; j++) {
        c = prev[j - 1] + (substr(a, i, 1) != substr(b, j, 1))
        if (prev[j] + 1 < c) c = prev[j] + 1
        if (cur[j - 1] + 1 < c) c = cur[j - 1] + 1
        cur[j] = c
      }
      for (j = 0; j <= m; j++) prev[j] = cur[j]
    }
    best = n
    for (j = 0; j <= m; j++) if (prev[j] < best) best = prev[j]
    print best }' "$1" <(tr -d '\0\001' <"$2")
}

fail=0
case $what in
  noise | low | idle)
    case $what in
      noise) cases="lead-none lead-vfaint lead-faint lead-strong" ;;
      low) cases="low-none low-vfaint low-faint low-strong" ;;
      idle) cases="idle1 idle2" ;;
    esac
    for name in $cases; do
      ours=0 peer=0 trials=0
      for seed in 1 2 3 4; do
        make_signal "$name" "$seed" "$message" "$work/in.wav"
        decode_ours "$work/in.wav" "$work/ours.txt"
        decode_peer "$name" "$work/in.wav" "$work/peer.txt"
        trials=$((trials + 1))
        intact "$message" "$work/ours.txt" && ours=$((ours + 1))
        intact "$message" "$work/peer.txt" && peer=$((peer + 1))
        off=$(off_by "$message" "$work/ours.txt")
        if ((off > 1)); then
          echo "$name seed $seed: $off bytes of the message lost or wrong:" >&2
          od -c "$work/ours.txt" | head -5 >&2
          fail=1
        fi
      done
      echo "$name: intact $ours/$trials from fskdemod | fsktext, $peer/$trials from minimodem"
      if ((ours < peer - 1)); then
        echo "$name: fewer intact messages than minimodem's less one" >&2
        fail=1
      fi
    done
    ;;
  concatenated)
    make_signal lead-faint 1 "$message" "$work/a.wav"
    to_raw "$work/a.wav" >"$work/a.raw"
    printf 'second message 73\n' >"$work/second.txt"
    make_signal low-strong 2 "$work/second.txt" "$work/b.wav"
    to_raw "$work/b.wav" >"$work/b.raw"
    { "$build/fskdemod" <"$work/a.raw"; "$build/fskdemod" <"$work/b.raw"; } 2>/dev/null |
      "$build/fsktext" -v >"$work/ours.txt" 2>"$work/err.txt"
    cat "$message" "$work/second.txt" >"$work/both.txt"
    off=$(off_by "$work/both.txt" "$work/ours.txt")
    if ((off > 1)) || ! grep -q '^fsktext: 2 transmissions, ' "$work/err.txt"; then
      echo "two transmissions in one pipe: $off bytes off" >&2
      cat "$work/err.txt" >&2
      od -c "$work/ours.txt" | head -8 >&2
      fail=1
    fi
    ;;
  slip479 | slip481)
    "$source/bench/text.sh" 3000 3 >"$work/long.txt"
    make_signal "$what" 1 "$work/long.txt" "$work/in.wav"
    decode_ours "$work/in.wav" "$work/ours.txt"
    # One slip every 480 symbols of the 30 004 sent.
    slips=$((30004 / 480 + 1))
    lost=$(awk -v c="$("$build/bench/fskbench_cer" "$work/long.txt" "$work/ours.txt")" \
      'BEGIN { printf "%d", c * 3000 + 0.5 }')
    echo "$what: $lost bytes lost or wrong over at most $slips slips"
    if ((lost > slips)); then
      echo "$what: more bytes lost than slips" >&2
      fail=1
    fi
    ;;
  rx-*)
    text=$message trials="1 2 3"
    case $what in
      rx-lead) cases="lead-none lead-vfaint lead-faint lead-strong idle1" ;;
      rx-low) cases="low-none low-vfaint low-faint low-strong idle2" ;;
      rx-noise) cases="snr10 snr6 snr0" ;;
      rx-rates) cases="rate44100 rate22050 rate96000" ;;
      rx-clock)
        cases="clock+100 clock+1000 clock-1000 clock+2000 clock-2000"
        text=$work/minute.txt
        "$source/bench/text.sh" 400 3 >"$text"
        ;;
      rx-phase) cases=phase trials=$(seq 1 12) ;;
      rx-whistle) cases="whistle1000 whistle14718.75" ;;
      # Whole recordings: a short message late in a long one, deep slow fading, an echo, three
      # senders of different levels and clocks; nothing decoded between the messages.
      rx-recordings) cases="late70 tremolo0.3-90 echo5 senders3" trials=1 ;;
      # Echoes at 2 and 5 ms smear the tones' changes past what the measurement finds a symbol
      # rate in: fskrx still gets every message that fskdemod | fsktext gets.
      rx-echo) cases="echo2-5" trials="1 2 3" bare=1 ;;
      # Noise: at least what fskdemod | fsktext and minimodem get, down to -14 dB, where the
      # tones stand out of the noise only over many frames.
      rx-weak)
        cases="snr-4 snr-8 snr-12 snr-14" trials="1 2" bare=1
        text=$work/minute.txt
        "$source/bench/text.sh" 400 3 >"$text"
        ;;
      *) echo "unknown case $what" >&2; exit 2 ;;
    esac
    for name in $cases; do
      ours=0 peer=0 bare_ours=0 n=0 outside=0
      declare -A cer=()
      : >"$work/lost.txt"
      mapfile -t msgs < <(messages "$name" "$text")
      for seed in $trials; do
        make_signal "$name" "$seed" "$text" "$work/in.wav"
        decode_rx "$work/in.wav" "$work/rx.txt"
        decode_peer "$name" "$work/in.wav" "$work/peer.txt"
        [[ -z ${bare:-} ]] || decode_ours "$work/in.wav" "$work/ours.txt"
        if [[ $what == rx-echo ]] && "$build/fskrx" -v --bits "$work/in.wav" >"$work/rx.bits" \
          2>"$work/rx.err" && grep -q "read as it is" "$work/rx.err"; then
          # Read as it is, the demodulator's characters are those of --as-is.
          "$build/fskrx" --as-is --bits "$work/in.wav" >"$work/asis.bits" 2>/dev/null
          cmp -s "$work/rx.bits" "$work/asis.bits" ||
            { echo "$name seed $seed: fskrx's characters read as it is differ from --as-is's" >&2; fail=1; }
          as_is_runs=$((${as_is_runs:-0} + 1))
        fi
        outside=$((outside + $("$build/bench/fskbench_cer" --outside "$work/rx.txt" "${msgs[@]}")))
        if [[ -n ${bare:-} ]]; then
          # Character error rates, summed over the seeds: fskrx's, minimodem's, fskdemod's.
          for who in rx peer ours; do
            cer[$who]=$(awk -v a="${cer[$who]:-0}" \
              -v b="$("$build/bench/fskbench_cer" "$text" "$work/$who.txt")" 'BEGIN { print a + b }')
          done
        fi
        for m in "${msgs[@]}"; do
          n=$((n + 1))
          intact "$m" "$work/peer.txt" && peer=$((peer + 1))
          [[ -z ${bare:-} ]] || ! intact "$m" "$work/ours.txt" || bare_ours=$((bare_ours + 1))
          if intact "$m" "$work/rx.txt"; then
            ours=$((ours + 1))
          elif intact "$m" "$work/peer.txt"; then
            { echo "$name seed $seed: fskrx wrote:"
              head -c 300 "$work/rx.txt" | od -c | head -6
              echo "fskrx -v:"
              "$build/fskrx" -v "$work/in.wav" 2>&1 >/dev/null | head -12 || true; } >>"$work/lost.txt"
          fi
        done
      done
      echo "$name: intact $ours/$n from fskrx, $peer/$n from minimodem${bare:+, $bare_ours/$n from fskdemod | fsktext}; $outside bytes from fskrx outside the messages"
      if ((ours < peer)); then
        echo "$name: fewer intact messages from fskrx than from minimodem" >&2
        cat "$work/lost.txt" >&2
        fail=1
      fi
      if [[ $what == rx-echo ]] && ((${as_is_runs:-0} == 0)); then
        echo "$name: fskrx read no seed as it is" >&2
        fail=1
      fi
      if [[ $what == rx-echo ]] && ((ours < bare_ours)); then
        echo "$name: fewer intact messages from fskrx than from fskdemod | fsktext" >&2
        fail=1
      fi
      if [[ -n ${bare:-} ]]; then
        echo "$name: character error rate ${cer[rx]} from fskrx, ${cer[peer]} from minimodem, ${cer[ours]} from fskdemod | fsktext (summed over the seeds)"
        # A character's leeway over the text's 400.
        if awk -v r="${cer[rx]}" -v p="${cer[peer]}" -v o="${cer[ours]}" \
          'BEGIN { exit !(r > p + 0.0025 || r > o + 0.0025) }'; then
          echo "$name: fskrx makes more errors than minimodem or fskdemod | fsktext" >&2
          fail=1
        fi
      fi
      if [[ $what == rx-recordings ]] && ((outside > 0)); then
        echo "$name: fskrx decoded $outside bytes between the messages" >&2
        fail=1
      fi
    done
    ;;
  *) echo "unknown case $what" >&2; exit 2 ;;
esac
exit $fail
