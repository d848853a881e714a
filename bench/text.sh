#!/usr/bin/env bash
# Writes LENGTH bytes of lines of random words (seeded, so the same every time) for the
# benchmark and the quality sweep to send.
#   bench/text.sh LENGTH SEED
set -euo pipefail
awk -v length_="$1" -v seed="$2" 'BEGIN {
  srand(seed)
  n = split("the quick brown fox jumps over a lazy dog while the modem sends each frame on its carrier tone", w, " ")
  t = 0
  while (t < length_) {
    line = ""
    for (i = 0; i < 10; i++) line = line w[int(rand() * n) + 1] " "
    line = line "\n"
    if (t + length(line) > length_) line = substr(line, 1, length_ - t)
    printf "%s", line
    t += length(line)
  } }'
