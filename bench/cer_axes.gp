# The axes that the benchmarks' charts of character error rate against SNR share (loaded by
# bench/quality.sh and bench/modes.sh after their terminal, output and title). A log axis has
# no place for an error rate of 0, so a point without a single wrong character is drawn on its
# own row marked "0", below a break in the axis, as an open marker; it is never drawn as if it
# were a small error rate.
set xlabel "SNR, dB (signal power / noise variance per sample, 0 to 24 kHz)"
set ylabel "character error rate"
set logscale y
zero = 4e-5
set yrange [2.5e-5:1.5]
set ytics ("0" zero, "0.0001" 1e-4, "0.001" 1e-3, "0.01" 0.01, "0.1" 0.1, "1" 1)
set mytics 10
set grid ytics xtics
set arrow from graph 0, first 7e-5 to graph 1, first 7e-5 nohead dashtype 2 lc rgb "gray40"
set label "no errors" at graph 0.01, first zero * 1.25 left textcolor rgb "gray30"
