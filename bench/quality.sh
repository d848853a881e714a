#!/usr/bin/env bash
# Decoding quality against noise: minimodem sends a text of 2000 characters at 100 baud
# (48 kHz, mark 3750 Hz, space 5718.75 Hz) with half a second of silence either side; white
# Gaussian noise is added at each SNR of a sweep with several seeds; the same noisy files are
# decoded by `fskrx FILE` (no options), by `fskdemod | fsktext` on the file's samples and by
# `minimodem --rx` told the rate, the tones and the baud. Per SNR, the character error rate
# (edit distance over the text's length, garbage included) of each, the mean over the seeds.
#
# SNR here is the mean power of the transmitted signal (minimodem's output, the silence either
# side left out) over the variance of the added noise per sample, over the full band of 0 to
# 24 kHz. (The tones' 100-baud signal occupies a few hundred Hz of it, so the SNR in a
# bandwidth of 100 Hz is about 23.8 dB higher.) The noise covers the silence too. The signal
# is sent at 0.03 of full scale, so that noise down to -20 dB is not clipped.
#
# Beside them, the bound that no receiver deciding each bit on its own without the tones' phase
# can pass (non-coherent detection of two orthogonal tones on a perfectly timed symbol): a bit
# is wrong with p = exp(-Eb / 2N0) / 2, where Eb/N0 = SNR x 24000 Hz / 100 baud, and a
# character when one of the 9 bits that carry it (the start bit and 8 data bits) is,
# 1 - (1 - p)^9. The demodulator, deciding by the strongest bin of a frame's spectrum, is such
# a receiver.
#
# Prints a Markdown table: a row per SNR with the three error rates, the spread of fskrx's over
# the seeds (the lowest and the highest), the bound, fskrx's wrong characters by kind (summed
# over the seeds: one bit wrong, more bits wrong, inserted, lost, and of all those the ones in
# bursts of three or more, which a lost framing or a slip of the clock leaves, where noise on
# single bits leaves lone errors), how many of fskrx's runs
# exited with a status other than 0 and how many wrote anything to standard error; under it,
# the lowest SNR down to which each receiver stays under 0.01, and the SNRs where fskrx does
# worse than either of the others. The data (a header line, then a row per SNR) go to
# build/snr.dat and the chart to build/snr.svg (--out PREFIX: PREFIX.dat and PREFIX.svg);
# --update-docs draws the chart as docs/snr.svg, the one the README shows, instead.
# --replot draws the chart again from the data without decoding anything.
#
#   bench/quality.sh [--snr "DB..."] [--seeds N] [--jobs N] [--out PREFIX] [--update-docs]
#   bench/quality.sh [--out PREFIX] [--update-docs] --replot
#     --snr     the SNRs of the sweep (default +10 to -16 dB in 1 dB steps)
#     --seeds   noise seeds a point, 1 to N (default 10); a bare number means the same
#     --jobs    files decoded at once (default 2)
#   FSKRX=PATH  the fskrx to measure (default: build/fskrx, built first)
# Needs minimodem, sox and gnuplot (apt-get install minimodem sox gnuplot-nox). The default
# sweep (27 SNRs, 10 seeds) takes about fifteen minutes on two cores.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$root/build/snr
chart=
replot=false
seeds=10
jobs=2
snrs=$(seq 10 -1 -16)
usage() {
  echo "usage: bench/quality.sh [--snr \"DB...\"] [--seeds N] [--jobs N] [--out PREFIX] [--update-docs] [--replot]" >&2
  exit 2
}
count() { [[ $1 =~ ^[1-9][0-9]*$ ]] || usage; }
while (($#)); do
  case $1 in
    --update-docs) chart=$root/docs/snr.svg ;;
    --replot) replot=true ;;
    --snr) (($# > 1)) || usage; snrs=$2; shift ;;
    --seeds) (($# > 1)) || usage; count "$2"; seeds=$2; shift ;;
    --jobs) (($# > 1)) || usage; count "$2"; jobs=$2; shift ;;
    --out) (($# > 1)) || usage; prefix=$2; shift ;;
    *) count "$1"; seeds=$1 ;;
  esac
  shift
done
for snr in $snrs; do
  [[ $snr =~ ^[-+]?[0-9]+(\.[0-9]+)?$ ]] || { echo "quality: '$snr' is not an SNR in dB" >&2; exit 2; }
done
data=$prefix.dat
chart=${chart:-$prefix.svg}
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
  cmake --build "$root/build" -j2 --target fskdemod fsktext fsknoise fskrx fskbench_cer >/dev/null
  build=$root/build
  fskrx=${FSKRX:-$build/fskrx}
  [[ -x $fskrx ]] || { echo "quality: $fskrx is not a program" >&2; exit 1; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  modem=(-R 48000 -M 3750 -S 5718.75)
  raw=(-t raw -e signed-integer -b 16 -c 1 -r 48000 -L)

  "$root/bench/text.sh" 2000 7 >"$work/text.txt"
  minimodem --tx "${modem[@]}" -v 0.03 -f "$work/tx.wav" 100 <"$work/text.txt"
  sox -V1 -D "$work/tx.wav" "${raw[@]}" "$work/tx.raw"
  { head -c 48000 /dev/zero; cat "$work/tx.raw"; head -c 48000 /dev/zero; } >"$work/padded.raw"
  # fsknoise takes the mean power over all its input, the silence included: the SNR it is
  # given is lowered by the silence's share, so that the noise is set by the signal alone.
  signal=$(stat -c %s "$work/tx.raw")
  padding=$(awk -v s="$signal" 'BEGIN { printf "%.9f", 10 * log(s / (s + 96000)) / log(10) }')

  # One file: the three error rates, fskrx's exit status and whether it wrote to standard
  # error, into its own result file.
  point() {
    local snr=$1 seed=$2 dir
    dir=$(mktemp -d -p "$work")
    "$build/fsknoise" --snr "$(awk -v a="$snr" -v b="$padding" 'BEGIN { printf "%.9f", a + b }')" \
      --seed "$seed" <"$work/padded.raw" >"$dir/rx.raw"
    sox -V1 -D "${raw[@]}" "$dir/rx.raw" "$dir/rx.wav"
    local status=0
    "$fskrx" "$dir/rx.wav" >"$dir/fskrx.txt" 2>"$dir/fskrx.err" || status=$?
    "$build/fskdemod" <"$dir/rx.raw" 2>/dev/null | "$build/fsktext" >"$dir/fskdemod.txt"
    minimodem --rx -q "${modem[@]}" -f "$dir/rx.wav" 100 >"$dir/minimodem.txt" 2>/dev/null || true
    local cer=()
    for decoder in fskrx fskdemod minimodem; do
      cer+=("$("$build/bench/fskbench_cer" "$work/text.txt" "$dir/$decoder.txt")")
    done
    echo "$snr $seed ${cer[*]} $status $([[ -s $dir/fskrx.err ]] && echo 1 || echo 0)" \
      "$("$build/bench/fskbench_cer" --kinds "$work/text.txt" "$dir/fskrx.txt")"
    rm -rf "$dir"
  }

  i=0
  for snr in $snrs; do
    for seed in $(seq 1 "$seeds"); do
      ((i < jobs)) || wait -n
      point "$snr" "$seed" >"$work/point-$i" &
      i=$((i + 1))
    done
  done
  wait
  # Means over the seeds, in the sweep's order.
  echo "snr_db fskrx_cer fskdemod_cer minimodem_cer seeds fskrx_failed fskrx_warned fskrx_min fskrx_max" \
    "one_bit more_bits inserted lost in_bursts bursts" >"$data"
  cat "$work"/point-* | awk -v order="$snrs" '
    {
      if (!($1 in n) || $3 < lo[$1]) lo[$1] = $3
      if (!($1 in n) || $3 > hi[$1]) hi[$1] = $3
      n[$1]++; rx[$1] += $3; ours[$1] += $4; peer[$1] += $5; failed[$1] += ($6 != 0); warned[$1] += $7
      for (c = 8; c <= 13; c++) kind[$1, c] += $c
    }
    END {
      k = split(order, s, " ")
      for (i = 1; i <= k; i++) {
        printf "%s %.5f %.5f %.5f %d %d %d %.5f %.5f", s[i], rx[s[i]] / n[s[i]], ours[s[i]] / n[s[i]],
          peer[s[i]] / n[s[i]], n[s[i]], failed[s[i]], warned[s[i]], lo[s[i]], hi[s[i]]
        for (c = 8; c <= 13; c++) printf " %d", kind[s[i], c]
        printf "\n"
      }
    }' >>"$data"

  echo "| SNR | \`fskrx FILE\` | its lowest–highest | \`fskdemod \| fsktext\` | \`minimodem --rx\` | bound | fskrx's errors: 1 bit / more / inserted / lost (in bursts) | fskrx status ≠ 0 | fskrx wrote to stderr |"
  echo "|---|---|---|---|---|---|---|---|---|"
  awk 'NR > 1 {
      p = 0.5 * exp(-120 * 10 ^ ($1 / 10))
      printf "| %+g dB | %.4f | %.4f–%.4f | %.4f | %.4f | %.4f | %d / %d / %d / %d (%d in %d) | %d/%d | %d/%d |\n", $1, $2, $8, $9, $3, $4, 1 - (1 - p) ^ 9, $10, $11, $12, $13, $14, $15, $6, $5, $7, $5
    }' "$data"
  echo
  # From the highest SNR down, the last SNR before the first at which the rate reaches 0.01.
  tail -n +2 "$data" | sort -g -r -k 1,1 | awk '{
      for (c = 2; c <= 4; c++) {
        if (!(c in broken) && $c >= 0.01) broken[c] = 1
        if (!(c in broken)) last[c] = sprintf("%+g dB", $1)
      }
      if ($2 > $3) worse_ours = worse_ours sprintf(" %+g", $1)
      if ($2 > $4) worse_peer = worse_peer sprintf(" %+g", $1)
    }
    END {
      printf "Under 0.01 from the top of the sweep down to: fskrx %s, fskdemod | fsktext %s, minimodem %s.\n",
        (2 in last) ? last[2] : "none", (3 in last) ? last[3] : "none", (4 in last) ? last[4] : "none"
      printf "fskrx worse than fskdemod | fsktext at (dB):%s\n", worse_ours == "" ? " none" : worse_ours
      printf "fskrx worse than minimodem at (dB):%s\n", worse_peer == "" ? " none" : worse_peer
    }'
  echo
fi

mkdir -p "$(dirname "$chart")"
gnuplot <<GP
set terminal svg size 720,440 dynamic font "sans,12" background rgb "white"
set output "$chart"
set title "Character error rate against SNR (100 baud, 48 kHz, full-band white noise)"
load "$root/bench/cer_axes.gp"
set key top right opaque box
# The first line names the columns.
set datafile columnheaders
nonzero(y) = y > 0 ? y : NaN
iszero(y) = y == 0 ? zero : NaN
# The bound for a receiver that decides each bit alone without the tones' phase.
# (Drawn above the axis's break only, and over the sweep's SNRs.)
b(x) = 1 - (1 - 0.5 * exp(-120 * 10 ** (x / 10.0))) ** 9
bound(x) = b(x) > 7e-5 ? b(x) : NaN
set samples 400
set xrange [$(awk 'NR > 1 { lo = (NR == 2 || $1 < lo) ? $1 : lo; hi = (NR == 2 || $1 > hi) ? $1 : hi } END { print lo ":" hi }' "$data")]
plot "$data" using 1:(nonzero(\$2)) with linespoints lw 2 pt 9 lc 3 title "fskrx FILE", \
     "$data" using 1:(iszero(\$2)) with points pt 8 ps 1.2 lc 3 notitle, \
     "$data" using 1:(nonzero(\$3)) with linespoints lw 2 pt 7 lc 1 title "fskdemod | fsktext", \
     "$data" using 1:(iszero(\$3)) with points pt 6 ps 1.2 lc 1 notitle, \
     "$data" using 1:(nonzero(\$4)) with linespoints lw 2 pt 5 lc 2 title "minimodem --rx", \
     "$data" using 1:(iszero(\$4)) with points pt 4 ps 1.2 lc 2 notitle, \
     bound(x) with lines lw 1.5 dashtype 2 lc rgb "gray30" title "bound, each bit alone"
GP
echo "wrote $data and $chart"
