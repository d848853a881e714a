#!/usr/bin/env bash
# The common modes against noise: for each mode, a text of about a minute of audio sent by
# `minimodem --tx MODE` (48000 Hz, at 0.03 of full scale so that the noise is not clipped),
# white Gaussian noise added by fsknoise over a sweep of SNRs with several seeds a point, and
# the same noisy files decoded by `fskrx FILE` (told nothing), `fskrx --mode MODE`,
# `minimodem --rx MODE` and, for SAME, `multimon-ng -a EAS`. Per SNR, the character error rate
# (edit distance over the text's length, garbage included, leading and trailing blanks left
# out) of each, the mean over the seeds; per receiver, the SNR where it crosses 0.01 and its
# CPU time (user + system, GNU time) per minute of audio, the mean over the sweep.
#
# SNR is the mean power of the transmitted signal (the silence between SAME's copies left
# out) over the variance of the added noise per sample, over the full band of 0 to 24 kHz.
#
# SAME: 10 messages, each a header (ZCZC-WXR-RWT-020103-020209+0030-105HHMM-KEAX/NWS-, the
# time a message's own) sent three times a second apart, as stations send it; multimon-ng
# prints a header only once two copies agree. fskrx and multimon-ng are scored on the headers
# they print, one a line, against the 10 sent; minimodem, which does not vote, on the printable
# bytes it prints (it also prints the preamble and noise in the gaps as bytes) against the 30
# copies sent. fskrx told nothing refuses SAME's keying (no text), so
# it has no figure there.
#
# Beside them, the bound that no receiver deciding each bit on its own without the tones'
# phase can pass, for two orthogonal tones (a shift that is a whole multiple of the baud):
# p = exp(-Eb / 2N0) / 2 with Eb/N0 = SNR x 24000 Hz / baud, a character wrong when one of
# its bits is (start + data bits: 6 for ITA2, 9 for 8N1, 8 for SAME's bytes). Only SAME's
# tones (520.83 baud, shift 520.83 Hz) are orthogonal; for the others the bound is drawn and
# listed all the same, marked so: tones closer than orthogonal do worse.
#
# Prints a Markdown table (a row per mode); the data of each mode go to
# build/bench-modes/MODE.dat and its chart to build/bench-modes/modes-MODE.svg, or with
# --update-docs to docs/modes-MODE.svg, the ones the README shows. --replot draws the charts
# again from the data.
#   bench/modes.sh [--seeds N] [--jobs N] [--update-docs] [--replot] [MODE...]
#     MODE      rtty tdd 300 1200 same (default: all)
#     --seeds   noise seeds a point (default 15)
#     --jobs    files decoded at once (default 2)
#   FSKRX=PATH  the fskrx to measure (default: build/fskrx, built first)
#   BENCH_DIR   scratch folder (default build/bench-modes)
# Needs minimodem, multimon-ng, sox and gnuplot. 15 seeds on 6 jobs take about four minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
dir=${BENCH_DIR:-$build/bench-modes}
seeds=15
jobs=2
docs=false
replot=false
modes=()
usage() {
  echo "usage: bench/modes.sh [--seeds N] [--jobs N] [--update-docs] [--replot] [MODE...]" >&2
  exit 2
}
count() { [[ $1 =~ ^[1-9][0-9]*$ ]] || usage; }
while (($#)); do
  case $1 in
    --seeds) (($# > 1)) || usage; count "$2"; seeds=$2; shift ;;
    --jobs) (($# > 1)) || usage; count "$2"; jobs=$2; shift ;;
    --update-docs) docs=true ;;
    --replot) replot=true ;;
    rtty | tdd | 300 | 1200 | same) modes+=("$1") ;;
    *) usage ;;
  esac
  shift
done
((${#modes[@]})) || modes=(rtty tdd 300 1200 same)
declare -A sweep=([rtty]="-18 -8" [tdd]="-18 -8" [300]="-12 2" [1200]="-6 4" [same]="-10 6")
declare -A chars=([rtty]=340 [tdd]=340 [300]=1750 [1200]=7000)
declare -A baud=([rtty]=45.45 [tdd]=45.45 [300]=300 [1200]=1200 [same]=520.8333)
declare -A bits=([rtty]=6 [tdd]=6 [300]=9 [1200]=9 [same]=8)
declare -A title=([rtty]="RTTY (45.45 baud, 170 Hz shift, ITA2)" [tdd]="TDD (45.45 baud, 1400/1800 Hz, ITA2)"
  [300]="Bell 103 (300 baud, 1270/1070 Hz, 8N1)" [1200]="Bell 202 (1200 baud, 1200/2200 Hz, 8N1)"
  [same]="SAME (520.83 baud, 2083.3/1562.5 Hz)")
mkdir -p "$dir"
tools=(gnuplot)
$replot || tools+=(minimodem multimon-ng sox)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "modes: $tool is needed" >&2; exit 1; }
done

text() { # MODE COUNT: pseudo-words, capitals for ITA2
  /usr/bin/python3 - "$1" "$2" <<'PY'
import random, sys
mode, n = sys.argv[1], int(sys.argv[2])
r = random.Random(sum(map(ord, mode)))
words = [''.join(r.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(r.randint(2, 8)))
         for _ in range(300)]
out = []
while sum(len(w) + 1 for w in out) < n:
    w = str(r.randint(0, 9999)) if r.random() < 0.08 else r.choice(words)
    out.append(w.upper() if mode in ('rtty', 'tdd') else w)
print(' '.join(out)[:n].strip())
PY
}
trim() { perl -0777 -pe 's/^\s+|\s+$//g' "$@"; }
raw=(-t raw -e signed-integer -b 16 -c 1 -r 48000 -L)

# The clean transmission of a mode, its reference texts and the SNR correction for silence.
prepare() {
  local mode=$1 m=$dir/$1
  [[ -s $m.raw && -s $m.ref ]] && return
  if [[ $mode == same ]]; then
    : >"$m.ref"
    : >"$m.ref3"
    : >"$m.raw.tmp"
    for i in $(seq 0 9); do
      local header
      header=$(printf 'ZCZC-WXR-RWT-020103-020209+0030-10517%02d-KEAX/NWS-' $((i * 3)))
      echo "$header" >>"$m.ref"
      printf '%s%s%s' "$header" "$header" "$header" >>"$m.ref3"
      printf '%s' "$header" | minimodem --tx -q -v 0.03 -f "$m.one.wav" same
      for _ in 1 2 3; do
        sox -V1 -D "$m.one.wav" "${raw[@]}" - >>"$m.raw.tmp"
        head -c 96000 /dev/zero >>"$m.raw.tmp"
      done
    done
    rm -f "$m.one.wav"
    trim "$m.ref" >"$m.ref.tmp" && mv "$m.ref.tmp" "$m.ref"
    mv "$m.raw.tmp" "$m.raw"
    # fsknoise takes the mean power over all its input: its SNR is lowered by the silence's share.
    awk -v s="$(stat -c %s "$m.raw")" 'BEGIN { printf "%.9f\n", 10 * log((s - 30 * 96000) / s) / log(10) }' \
      >"$m.pad"
  else
    text "$mode" "${chars[$mode]}" | trim >"$m.ref"
    minimodem --tx -q -v 0.03 -f "$m.wav" "$mode" <"$m.ref"
    sox -V1 -D "$m.wav" "${raw[@]}" "$m.raw"
    rm -f "$m.wav"
    echo 0 >"$m.pad"
  fi
}

cpu() { # TIMEFILE OUT CMD...: the command's stdout to OUT, its user + system seconds to TIMEFILE
  local t=$1 out=$2
  shift 2
  /usr/bin/time -o "$t" -f '%U %S' "$@" >"$out" 2>/dev/null || true
  awk 'END { print $1 + $2 }' "$t"
}

# One noisy file: mode snr seed, then CER and CPU seconds of fskrx, fskrx --mode, minimodem,
# multimon-ng ("nan" where a receiver does not apply).
point() {
  local mode=$1 snr=$2 seed=$3 m=$dir/$1 w
  w=$(mktemp -d -p "$dir")
  "$build/fsknoise" --snr "$(awk -v a="$snr" -v b="$(cat "$m.pad")" 'BEGIN { printf "%.9f", a + b }')" \
    --seed "$seed" <"$m.raw" | sox -V1 -D "${raw[@]}" - "$w/rx.wav"
  local c=() t=()
  if [[ $mode == same ]]; then
    c+=(nan) t+=(nan)
  else
    t+=("$(cpu "$w/t" "$w/o" "$fskrx" "$w/rx.wav")")
    trim "$w/o" >"$w/d"
    c+=("$("$build/bench/fskbench_cer" "$m.ref" "$w/d")")
  fi
  t+=("$(cpu "$w/t" "$w/o" "$fskrx" --mode "$mode" "$w/rx.wav")")
  trim "$w/o" >"$w/d"
  c+=("$("$build/bench/fskbench_cer" "$m.ref" "$w/d")")
  t+=("$(cpu "$w/t" "$w/o" minimodem --rx -q -f "$w/rx.wav" "$mode")")
  if [[ $mode == same ]]; then
    LC_ALL=C tr -cd ' -~' <"$w/o" >"$w/d"
    c+=("$("$build/bench/fskbench_cer" "$m.ref3" "$w/d")")
    t+=("$(cpu "$w/t" "$w/o" multimon-ng -q -t wav -a EAS "$w/rx.wav")")
    sed -n 's/^EAS: //p' "$w/o" | trim >"$w/d"
    c+=("$("$build/bench/fskbench_cer" "$m.ref" "$w/d")")
  else
    trim "$w/o" >"$w/d"
    c+=("$("$build/bench/fskbench_cer" "$m.ref" "$w/d")")
    c+=(nan) t+=(nan)
  fi
  echo "$snr $seed ${c[*]} ${t[*]}"
  rm -rf "$w"
}

if ! $replot; then
  if [[ -z ${FSKRX:-} ]]; then
    cmake --preset default -S "$root" >/dev/null
    cmake --build "$build" -j2 --target fsknoise fskrx fskbench_cer >/dev/null
  fi
  fskrx=${FSKRX:-$build/fskrx}
  [[ -x $fskrx ]] || { echo "modes: $fskrx is not a program" >&2; exit 1; }
  for mode in "${modes[@]}"; do prepare "$mode"; done
  i=0
  for mode in "${modes[@]}"; do
    rm -f "$dir/$mode".point-*
    read -r lo hi <<<"${sweep[$mode]}"
    for snr in $(seq "$lo" "$hi"); do
      for seed in $(seq 1 "$seeds"); do
        ((i < jobs)) || wait -n
        point "$mode" "$snr" "$seed" >"$dir/$mode.point-$snr-$seed" &
        i=$((i + 1))
      done
    done
  done
  wait
  for mode in "${modes[@]}"; do
    seconds=$(stat -c %s "$dir/$mode.raw" | awk '{ print $1 / 96000 }')
    echo "snr_db fskrx mode minimodem multimon bound seeds cpu_fskrx cpu_mode cpu_minimodem cpu_multimon audio_s" \
      >"$dir/$mode.dat"
    cat "$dir/$mode".point-* | sort -g -k 1,1 | awk -v baud="${baud[$mode]}" -v bits="${bits[$mode]}" -v sec="$seconds" '
      { s = $1; if (!(s in n)) order[++k] = s; n[s]++
        for (c = 3; c <= 10; c++) v[s, c] += $c }
      END {
        for (i = 1; i <= k; i++) {
          s = order[i]; p = 0.5 * exp(-0.5 * 10 ^ (s / 10) * 24000 / baud)
          printf "%s", s
          for (c = 3; c <= 6; c++) printf " %s", (v[s, c] == v[s, c]) ? sprintf("%.5f", v[s, c] / n[s]) : "nan"
          printf " %.6g %d", 1 - (1 - p) ^ bits, n[s]
          for (c = 7; c <= 10; c++) printf " %s", (v[s, c] == v[s, c]) ? sprintf("%.4f", v[s, c] / n[s]) : "nan"
          printf " %.3f\n", sec
        } }' >>"$dir/$mode.dat"
    rm -f "$dir/$mode".point-*
  done
fi

# The SNR where column COL crosses 0.01, from the top of the sweep down: interpolated on the
# logarithm of the rate between the last point under it and the first at or over it (a point
# without errors counted as half a wrong character over all the seeds' texts).
crossing() { # DATFILE COL FLOOR
  awk -v col="$2" -v floor="$3" 'NR > 1 { s[++k] = $1; r[k] = $col }
    END {
      if (r[k] == "nan") { print "–"; exit }
      for (i = k; i >= 1; i--) if (r[i] + 0 >= 0.01) break
      if (i == k) { printf "> %+g\n", s[k]; exit }
      if (i < 1) { printf "< %+g\n", s[1]; exit }
      a = log(r[i]); b = log(r[i + 1] > floor ? r[i + 1] : floor)
      printf "%+.1f\n", s[i] + (s[i + 1] - s[i]) * (a - log(0.01)) / (a - b)
    }' "$1"
}
bound_crossing() { # BAUD BITS
  awk -v baud="$1" -v bits="$2" 'BEGIN { p = 1 - 0.99 ^ (1 / bits); e = -2 * log(2 * p)
    printf "%+.1f\n", 10 * log(e * baud / 24000) / log(10) }'
}
perminute() { awk -v c="$2" 'NR > 1 && $c != "nan" { t += $c; n++; a = $NF } END { if (n) printf "%.2f", t / n * 60 / a; else printf "–" }' "$1"; }

echo "| mode | fskrx FILE | fskrx --mode | minimodem --rx | multimon-ng -a EAS | bound, orthogonal tones | CPU s a minute of audio: fskrx FILE / --mode / minimodem / multimon-ng |"
echo "|---|---|---|---|---|---|---|"
for mode in "${modes[@]}"; do
  d=$dir/$mode.dat
  [[ -s $d ]] || { echo "modes: no $d; run bench/modes.sh $mode first" >&2; exit 1; }
  n=$(awk 'NR == 2 { print $7 }' "$d")
  len=$(wc -c <"$dir/$mode.ref")
  floor=$(awk -v n="$n" -v l="$len" 'BEGIN { print 0.5 / (n * l) }')
  b=$(bound_crossing "${baud[$mode]}" "${bits[$mode]}")
  [[ $mode == same ]] || b="$b (tones not orthogonal)"
  printf '| %s | %s | %s | %s | %s | %s | %s / %s / %s / %s |\n' "$mode" \
    "$(crossing "$d" 2 "$floor")" "$(crossing "$d" 3 "$floor")" "$(crossing "$d" 4 "$floor")" \
    "$(crossing "$d" 5 "$floor")" "$b" \
    "$(perminute "$d" 8)" "$(perminute "$d" 9)" "$(perminute "$d" 10)" "$(perminute "$d" 11)"

  chart=$dir/modes-$mode.svg
  $docs && chart=$root/docs/modes-$mode.svg
  mkdir -p "$(dirname "$chart")"
  btitle="bound, orthogonal tones"
  [[ $mode == same ]] || btitle="bound, orthogonal tones (these are not)"
  extra=", \"$d\" using 1:(nz(\$2)) with linespoints lw 2 pt 9 lc 7 title \"fskrx FILE\", \"$d\" using 1:(iz(\$2)) with points pt 8 ps 1.2 lc 7 notitle"
  [[ $mode == same ]] && extra=", \"$d\" using 1:(nz(\$5)) with linespoints lw 2 pt 13 lc 4 title \"multimon-ng -a EAS\", \"$d\" using 1:(iz(\$5)) with points pt 12 ps 1.2 lc 4 notitle"
  gnuplot <<GP
set terminal svg size 720,440 dynamic font "sans,12" background rgb "white"
set output "$chart"
set title "${title[$mode]}: character error rate against SNR, $n seeds a point"
load "$root/bench/cer_axes.gp"
set key bottom left opaque box
set datafile columnheaders
set datafile missing "nan"
nz(y) = y > 0 ? y : NaN
iz(y) = y == 0 ? zero : NaN
bd(y) = y > 7e-5 ? y : NaN
plot "$d" using 1:(nz(\$3)) with linespoints lw 2 pt 7 lc 3 title "fskrx --mode $mode", \
     "$d" using 1:(iz(\$3)) with points pt 6 ps 1.2 lc 3 notitle, \
     "$d" using 1:(nz(\$4)) with linespoints lw 2 pt 5 lc 2 title "minimodem --rx $mode", \
     "$d" using 1:(iz(\$4)) with points pt 4 ps 1.2 lc 2 notitle, \
     "$d" using 1:(bd(\$6)) with lines lw 1.5 dashtype 2 lc rgb "gray30" title "$btitle"$extra
GP
done
