#!/usr/bin/env bash
# Decoding quality against noise: minimodem sends a text of about 2000 characters at 100 baud
# (48 kHz, mark 3750 Hz, space 5718.75 Hz); white Gaussian noise is added at falling SNR; the
# text is decoded by `fskdemod | fsktext` and by `minimodem --rx`, and the character error
# rate (edit distance over the text's length) of both is plotted against SNR.
#
# SNR here is the mean power of the whole transmitted signal over the variance of the added
# noise per sample, over the full band of 0 to 24 kHz. (The tones' 100-baud signal occupies a
# few hundred Hz of it, so the SNR in a bandwidth of 100 Hz is about 23.8 dB higher.)
#
# The data (a header line, then a row per SNR) go to build/snr.dat and the chart to
# build/snr.svg; --update-docs draws the chart as docs/snr.svg, the one the README shows,
# instead. Needs minimodem, sox and gnuplot (apt-get install minimodem sox gnuplot-nox). The
# sweep takes several minutes; --replot draws the chart again from the data of the last sweep
# without decoding anything.
#   bench/quality.sh [--update-docs] [SEEDS_PER_POINT]
#   bench/quality.sh [--update-docs] --replot
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/build/snr.dat
chart=$root/build/snr.svg
replot=false
seeds=3
for arg in "$@"; do
  case $arg in
    --update-docs) chart=$root/docs/snr.svg ;;
    --replot) replot=true ;;
    *[!0-9]* | "" | 0)
      echo "quality: unknown argument '$arg' (--update-docs, --replot or a number of seeds)" >&2
      exit 2
      ;;
    *) seeds=$arg ;;
  esac
done
if $replot; then
  [[ -s $data ]] || { echo "quality: no $data to plot; run bench/quality.sh first" >&2; exit 1; }
fi
tools=(gnuplot)
$replot || tools+=(minimodem sox)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "quality: $tool is needed (apt-get install ${tool/gnuplot/gnuplot-nox})" >&2; exit 1; }
done

if ! $replot; then
  cmake --preset default -S "$root" >/dev/null
  cmake --build "$root/build" -j2 --target fskdemod fsktext fsknoise fskbench_cer >/dev/null
  build=$root/build
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  modem=(-R 48000 -M 3750 -S 5718.75)

  "$root/bench/text.sh" 2000 7 >"$work/text.txt"
  minimodem --tx "${modem[@]}" -v 0.25 -f "$work/tx.wav" 100 <"$work/text.txt"
  sox "$work/tx.wav" -t raw -e signed-integer -b 16 -c 1 -r 48000 -L "$work/tx.raw"

  # Each error rate is the mean over the seeds, the last column.
  echo "snr_db fskdemod_cer minimodem_cer seeds" >"$data"
  for snr in $(seq 10 -1 -20); do
    ours=0 theirs=0
    for seed in $(seq 1 "$seeds"); do
      "$build/fsknoise" --snr "$snr" --seed "$seed" <"$work/tx.raw" >"$work/rx.raw"
      sox -t raw -e signed-integer -b 16 -c 1 -r 48000 -L "$work/rx.raw" "$work/rx.wav"
      "$build/fskdemod" <"$work/rx.raw" 2>/dev/null | "$build/fsktext" >"$work/ours.txt"
      minimodem --rx -q "${modem[@]}" -f "$work/rx.wav" 100 >"$work/theirs.txt" 2>/dev/null || true
      ours=$(awk -v a="$ours" -v b="$("$build/bench/fskbench_cer" "$work/text.txt" "$work/ours.txt")" 'BEGIN { print a + b }')
      theirs=$(awk -v a="$theirs" -v b="$("$build/bench/fskbench_cer" "$work/text.txt" "$work/theirs.txt")" 'BEGIN { print a + b }')
    done
    ours=$(awk -v s="$ours" -v n="$seeds" 'BEGIN { printf "%.5f", s / n }')
    theirs=$(awk -v s="$theirs" -v n="$seeds" 'BEGIN { printf "%.5f", s / n }')
    echo "$snr $ours $theirs $seeds" | tee -a "$data"
    # Both have failed once each gets more than half of the characters wrong.
    if awk -v a="$ours" -v b="$theirs" 'BEGIN { exit !(a > 0.5 && b > 0.5) }'; then
      break
    fi
  done
fi

mkdir -p "$(dirname "$chart")"
gnuplot <<GP
set terminal svg size 720,440 dynamic font "sans,12" background rgb "white"
set output "$chart"
set title "Character error rate against SNR (100 baud, 48 kHz, full-band white noise)"
set xlabel "SNR, dB (signal power / noise variance per sample, 0 to 24 kHz)"
set ylabel "character error rate"
set logscale y
# A log axis has no place for an error rate of 0, so a point without a single wrong
# character is drawn on its own row marked "0", below a break in the axis, as an open
# marker; it is never drawn as if it were a small error rate.
zero = 4e-5
set yrange [2.5e-5:1.5]
set ytics ("0" zero, "0.0001" 1e-4, "0.001" 1e-3, "0.01" 0.01, "0.1" 0.1, "1" 1)
set mytics 10
set grid ytics xtics
set arrow from graph 0, first 7e-5 to graph 1, first 7e-5 nohead dashtype 2 lc rgb "gray40"
set label "no errors" at graph 0.01, first zero * 1.25 left textcolor rgb "gray30"
set key top right
# The first line names the columns.
set datafile columnheaders
nonzero(y) = y > 0 ? y : NaN
iszero(y) = y == 0 ? zero : NaN
plot "$data" using 1:(nonzero(\$2)) with linespoints lw 2 pt 7 lc 1 title "fskdemod | fsktext", \
     "$data" using 1:(iszero(\$2)) with points pt 6 ps 1.2 lc 1 notitle, \
     "$data" using 1:(nonzero(\$3)) with linespoints lw 2 pt 5 lc 2 title "minimodem --rx", \
     "$data" using 1:(iszero(\$3)) with points pt 4 ps 1.2 lc 2 notitle
GP
echo "wrote $chart"
