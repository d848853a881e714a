# The 10-minute, 48 kHz signals of 100-baud FSK (mark 3750 Hz, space 5718.75 Hz) that the
# speed benchmarks share, sourced by bench/run.sh and bench/fskrx_cost.sh. Needs $root (the
# source tree), $build (the build directory, with fsknoise built) and $work (where the files
# are kept between runs) set by the caller.
#   bench_signals        makes whatever is missing of clean, noisy and noise, each as .raw
#                        (signed 16-bit little-endian mono) and .wav: a text sent by
#                        minimodem, the same with white noise at 0 dB SNR, and noise alone
#   bench_length MINUTES makes signal-MINUTES.wav and noise-MINUTES.wav: as clean and noise
#                        but MINUTES long
bench_modem=(-R 48000 -M 3750 -S 5718.75)
bench_raw=(-t raw -e signed-integer -b 16 -c 1 -r 48000 -L)

# At 100 baud and 10 symbols a byte, 600 bytes a minute, less minimodem's lead-in; sent at a
# quarter of full scale (peak 8192) so that 0 dB of noise does not clip. Noise alone has the
# tone's power: sigma = 8192 / sqrt(2).
bench_sent() {
  local minutes=$1 out=$2
  "$root/bench/text.sh" $((minutes * 600 - 10)) 1 >"$work/text-$minutes.txt"
  minimodem --tx "${bench_modem[@]}" -v 0.25 -f "$work/sent.wav" 100 <"$work/text-$minutes.txt"
  sox -V1 "$work/sent.wav" "${bench_raw[@]}" "$out"
  rm -f "$work/sent.wav"
}

bench_noise() {
  head -c "$(stat -c %s "$1")" /dev/zero | "$build/fsknoise" --sigma 5792.6 --seed 3 >"$2"
}

bench_signals() {
  [[ -s $work/clean.raw ]] || bench_sent 10 "$work/clean.raw"
  [[ -s $work/noisy.raw ]] || "$build/fsknoise" --snr 0 --seed 2 <"$work/clean.raw" >"$work/noisy.raw"
  [[ -s $work/noise.raw ]] || bench_noise "$work/clean.raw" "$work/noise.raw"
  local s
  for s in clean noisy noise; do
    [[ -s $work/$s.wav ]] || sox -V1 "${bench_raw[@]}" "$work/$s.raw" "$work/$s.wav"
  done
}

bench_length() {
  local minutes=$1
  if ((minutes == 10)); then # clean and noise themselves
    bench_signals
    ln -sf clean.wav "$work/signal-10.wav"
    ln -sf noise.wav "$work/noise-10.wav"
    return
  fi
  if [[ ! -s $work/signal-$minutes.wav ]]; then
    bench_sent "$minutes" "$work/signal-$minutes.raw"
    sox -V1 "${bench_raw[@]}" "$work/signal-$minutes.raw" "$work/signal-$minutes.wav"
  fi
  if [[ ! -s $work/noise-$minutes.wav ]]; then
    [[ -s $work/signal-$minutes.raw ]] || sox -V1 "$work/signal-$minutes.wav" "${bench_raw[@]}" "$work/signal-$minutes.raw"
    bench_noise "$work/signal-$minutes.raw" "$work/noise-$minutes.raw"
    sox -V1 "${bench_raw[@]}" "$work/noise-$minutes.raw" "$work/noise-$minutes.wav"
    rm -f "$work/noise-$minutes.raw"
  fi
  rm -f "$work/signal-$minutes.raw"
}
