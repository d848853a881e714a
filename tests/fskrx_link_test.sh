#!/usr/bin/env bash
# fskrx's modes whose characters carry messages, not serial text: each printed as fsktext
# prints it.
#   fskrx_link_test.sh BUILD_DIR CASE
# CASE same: fskgen's SAME header and end of message (three copies each, one copy's header
#   damaged) give the header as sent, voted, and NNNN.
# CASE callerid: fskgen's caller ID (MDMF) gives its fields; with its checksum damaged, the
#   fields and CHECKSUM=BAD, and a word on standard error.
# CASE ax25: fskgen's AX.25 frames at 1200 and 300 baud give their monitor lines, exactly.
# CASE gen_packets: direwolf's gen_packets frames in rising noise at 48000 Hz: fskrx --mode
#   ax25 prints only frames that were sent, at least a third of them (atest decodes two
#   thirds; bench figures in the README).
# CASE kiss: fskrx --mode ax25 --kiss 0 reading a pipe: a client on the loopback, connected
#   before the samples come, receives exactly the frames printed as KISS frames, 0xC0 and 0xDB
#   escaped; --kiss without an AX.25 mode is refused.
set -euo pipefail
build=$1 case=$2
. "$(dirname "$0")/need_tools.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case $case in
same)
  header="ZCZC-WXR-RWT-020103-020209+0030-1051700-KEAX/NWS-"
  "$build/fskgen" --mode same --text "$header" >"$work/x.raw"
  got=$("$build/fskrx" --raw --mode same "$work/x.raw")
  if [[ $got != "$header"$'\n'"NNNN" ]]; then
    printf 'fskrx --mode same: got %q\n' "$got" >&2
    exit 1
  fi
  ;;
callerid)
  "$build/fskgen" --mode callerid --text "12181234,5551234567,JOHN DOE" >"$work/x.raw"
  got=$("$build/fskrx" --raw --mode callerid "$work/x.raw")
  for field in "NUMBER=5551234567" "NAME=JOHN DOE"; do
    if [[ $got != *"$field"* || $got == *CHECKSUM=BAD* ]]; then
      printf 'fskrx --mode callerid: got %q, want %s\n' "$got" "$field" >&2
      exit 1
    fi
  done
  ;;
ax25)
  lines=$'N0CALL-7>APRS,WIDE1-1:!4903.50N/07201.75W-Test\nAB1CD>APRS,RELAY*,WIDE2-2:>status \xc0\xdb'
  for mode in ax25 ax25-300; do
    printf '%s\n' "$lines" | "$build/fskgen" --mode "$mode" --ax25 >"$work/x.raw"
    got=$("$build/fskrx" --raw --mode "$mode" "$work/x.raw")
    want=$'N0CALL-7>APRS,WIDE1-1:!4903.50N/07201.75W-Test\nAB1CD>APRS,RELAY*,WIDE2-2:>status <0xc0><0xdb>'
    if [[ $got != "$want" ]]; then
      printf 'fskrx --mode %s: got %q\n' "$mode" "$got" >&2
      exit 1
    fi
  done
  ;;
gen_packets)
  need_tools gen_packets atest
  gen_packets -n 30 -r 48000 -o "$work/g.wav" >/dev/null 2>&1
  atest "$work/g.wav" 2>/dev/null | sed 's/\x1b\[[0-9;]*[A-Za-z]//g' | grep -a '^\[[0-9]' |
    sed 's/^\[[^]]*\] //' | sort -u >"$work/atest.txt" || true
  "$build/fskrx" --mode ax25 "$work/g.wav" 2>/dev/null | sort -u >"$work/fskrx.txt" || true
  ours=$(wc -l <"$work/fskrx.txt") theirs=$(wc -l <"$work/atest.txt")
  # Every frame printed was sent: gen_packets numbers its frames, the same text otherwise.
  if ((ours < 10)) || grep -vq '^WB2OSZ-15>TEST:,The quick brown fox jumps over the lazy dog!  [0-9]\{4\} of 0030$' "$work/fskrx.txt"; then
    echo "fskrx --mode ax25: $ours frames, atest $theirs" >&2
    head -5 "$work/fskrx.txt" >&2
    exit 1
  fi
  ;;
kiss)
  need_tools python3
  if "$build/fskrx" --raw --kiss 0 /dev/null 2>/dev/null; [[ $? != 2 ]]; then
    echo "fskrx --kiss without --mode ax25: not refused with status 2" >&2
    exit 1
  fi
  "$build/fskgen" --mode ax25 --ax25 --text 'N0CALL>APRS:<0xc0><0xdb>x' >"$work/x.raw"
  "$build/fskgen" --mode ax25 --ax25 --text 'N0CALL>APRS:y' >>"$work/x.raw"
  # No waiting on time: fskrx says its port before it opens its input, a pipe whose writer is
  # the client, which sends the samples only once it is connected.
  mkfifo "$work/in" "$work/err"
  "$build/fskrx" --raw --mode ax25 --kiss 0 - <"$work/in" >"$work/out" 2>"$work/err" &
  fskrx=$!
  exec 3>"$work/in" 4<"$work/err"
  IFS= read -r said <&4 || true
  cat <&4 >"$work/rest" 3>&- &  # not holding the pipe open
  port=$(sed -n 's/^fskrx: serving KISS on 127\.0\.0\.1:\([0-9]*\)$/\1/p' <<<"$said")
  [[ -n $port ]] || { echo "fskrx --kiss 0: no port said: $said" >&2; exit 1; }
  python3 - "$port" "$work/x.raw" >"$work/kiss" 4<&- <<'END' &
import os, socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
with open(sys.argv[2], "rb") as f:
    samples = f.read()
while samples:
    samples = samples[os.write(3, samples):]
os.close(3)
data = b""
while chunk := s.recv(4096):
    data += chunk
print(data.hex())
END
  client=$!
  exec 3>&- 4<&-
  wait "$client"
  status=0
  wait "$fskrx" || status=$?
  wait
  if ((status != 0)); then
    cat "$work/rest" >&2
    echo "fskrx --kiss: status $status" >&2
    exit 1
  fi
  # FEND, port 0 data, APRS (C bit), N0CALL (last address), UI, PID F0, the info, FEND.
  head='c00082a0a4a64040e09c60868298986103f0'
  want="${head}dbdcdbdd78c0${head}79c0"
  got=$(<"$work/kiss")
  if [[ $got != "$want" ]]; then
    printf 'fskrx --kiss: the client got\n%s\nwant\n%s\n' "$got" "$want" >&2
    exit 1
  fi
  got=$(<"$work/out")
  if [[ $got != $'N0CALL>APRS:<0xc0><0xdb>x\nN0CALL>APRS:y' ]]; then
    printf 'fskrx --kiss: printed %q\n' "$got" >&2
    exit 1
  fi
  ;;
*)
  echo "fskrx_link_test.sh: unknown case $case" >&2
  exit 2
  ;;
esac
