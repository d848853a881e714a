#!/usr/bin/env python3
"""fskrx on live input: UDP datagrams over the loopback (the same blocks and characters as
from a pipe; a datagram lost, one of odd length, datagrams the system dropped), a pipe and UDP
ended by SIGINT or SIGTERM with all the text written (datagrams still queued at the signal
among it), and a sound card: a PulseAudio server of the test's own with a null sink, played
into by paplay and recorded from its monitor.

    live_test.py BUILD_DIR CASE

Exits 77 (a skip for CTest) when PulseAudio is missing, except under CI, where that fails.
Waits have deadlines only to turn a hang into a failure; nothing is measured in time.
"""
import difflib
import fcntl
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import wave

BUILD, CASE = sys.argv[1], sys.argv[2]
RX = os.path.join(BUILD, "fskrx")
GEN = os.path.join(BUILD, "fskgen")
TEXT = "Live input: the quick brown fox jumps over the lazy dog 0123456789."
DEADLINE = 60  # seconds before a wait counts as a hang
STARTED = []  # processes to end if the test fails before they end


def fail(why):
    print("FAIL: " + why, file=sys.stderr)
    sys.exit(1)


def skip(why):
    print(why + " is not installed", file=sys.stderr)
    sys.exit(1 if os.environ.get("CI") else 77)


def wait_for(what, ready):
    end = time.monotonic() + DEADLINE
    while not ready():
        if time.monotonic() > end:
            fail("no " + what + " within %d s" % DEADLINE)
        time.sleep(0.02)


def signal_of(text):
    return subprocess.run([GEN, "--text", text], check=True, capture_output=True).stdout


class Rx:
    """fskrx running with its output and -v report in files."""

    def __init__(self, work, args, stdin=subprocess.DEVNULL, ready=True):
        self.out = os.path.join(work, "out")
        self.err = os.path.join(work, "err")
        with open(self.out, "wb") as o, open(self.err, "wb") as e:
            self.proc = subprocess.Popen([RX, "-v"] + args, stdin=stdin, stdout=o, stderr=e)
        STARTED.append(self.proc)
        if ready:
            self.ready()

    def ready(self):
        # The handlers are in place once the stream is being read.
        wait_for("'read as it comes' from fskrx", lambda: "read as it comes" in self.report())

    def report(self):
        with open(self.err, errors="replace") as f:
            return f.read()

    def text(self):
        with open(self.out, "rb") as f:
            return f.read()

    def port(self):
        return int(re.search(r"UDP 127\.0\.0\.1:(\d+)", self.report()).group(1))

    def stop(self, sig=signal.SIGINT, stopped=False):
        self.proc.send_signal(sig)
        if stopped:
            self.proc.send_signal(signal.SIGCONT)  # the signal is taken on waking
        try:
            status = self.proc.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            fail("fskrx did not end on %s" % signal.Signals(sig).name)
        if status != 0:
            fail("status %d after %s:\n%s" % (status, signal.Signals(sig).name, self.report()))
        name = signal.Signals(sig).name
        if ": ended by " + name not in self.report():
            fail("-v does not say it ended by " + name + ":\n" + self.report())


def udp_queue(port):
    """The receive queue (bytes) and drop count of the loopback socket bound to `port`."""
    with open("/proc/net/udp") as f:
        for line in f.readlines()[1:]:
            field = line.split()
            if field[1] == "0100007F:%04X" % port:
                return int(field[4].split(":")[1], 16), int(field[12])
    fail("no socket on port %d in /proc/net/udp" % port)


def send(port, datagrams, paced=True):
    """Sends each datagram; paced, never more than fits in fskrx's receive queue, and returns
    once fskrx has taken the last one from the queue."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for d in datagrams:
            if paced:
                wait_for("room in the receive queue", lambda: udp_queue(port)[0] < 32768)
            s.sendto(d, ("127.0.0.1", port))
    if paced:
        wait_for("an empty receive queue", lambda: udp_queue(port)[0] == 0)


def cut(data, sizes):
    """`data` in datagrams of the sizes in turn."""
    out, at, i = [], 0, 0
    while at < len(data):
        out.append(data[at:at + sizes[i % len(sizes)]])
        at += len(out[-1])
        i += 1
    return out


def check_text(got, want=TEXT):
    if got != want.encode():
        fail("decoded %r, not %r" % (got[:300], want))


def udp_like_pipe(work):
    # The same samples in datagrams of uneven (even) sizes give the receiver the same blocks
    # as a pipe: the same characters, frame for frame, and the text.
    samples = signal_of(TEXT)
    piped = subprocess.run([RX, "--raw", "--bits", "-"], input=samples, capture_output=True,
                           check=True).stdout
    rx = Rx(work, ["--udp", "0", "--bits"])
    send(rx.port(), cut(samples, [960, 96, 4802, 2, 1500]))
    rx.stop()
    if rx.text() != piped:
        fail("--bits through UDP differs from the pipe's")
    text = subprocess.run([RX, "--raw", "-"], input=samples, capture_output=True).stdout
    check_text(text)
    counts = "0 datagrams of odd length (the last byte dropped), 0 datagrams dropped"
    if counts not in rx.report():
        fail("-v does not say '" + counts + "':\n" + rx.report())


def udp_loss(work):
    # A datagram lost on the way and one that lost its last byte: the text decodes but for a
    # few characters around each, no later sample is shifted, and -v counts the odd one.
    samples = signal_of(TEXT)
    grams = cut(samples, [960])
    per_char = len(grams) / len(TEXT)
    lost, odd = int(0.3 * len(grams)), int(0.7 * len(grams))
    grams[odd] = grams[odd][:-1]
    rx = Rx(work, ["--udp", "0"])
    send(rx.port(), grams[:lost] + grams[lost + 1:])
    rx.stop()
    near(rx.text(), [int(lost / per_char), int(odd / per_char)])
    report = rx.report()
    want = "%d datagrams, %d samples; 1 datagram of odd length (the last byte dropped), " \
           "0 datagrams dropped by the system" % (len(grams) - 1,
                                                  (len(samples) - 960 - 1) // 2)
    if want not in report:
        fail("-v does not say '" + want + "':\n" + report)


def near(got, places):
    """The text through losses at `places` (character indices): all of it but a few characters
    around each."""
    text = got.decode("latin-1")
    pieces = []
    start = 0
    for at in places:
        pieces.append(TEXT[start:max(start, at - 3)])
        start = at + 3
    pieces.append(TEXT[start:])
    at = 0
    for piece in pieces:
        found = text.find(piece, at)
        if found < 0:
            fail("decoded %r: %r is missing" % (text, piece))
        at = found + len(piece)
    if not text.endswith(pieces[-1]) or not text.startswith(pieces[0]):
        fail("decoded %r, not %r" % (text, TEXT))


def udp_dropped(work):
    # Datagrams sent while fskrx is stopped overflow its receive queue: -v counts as many
    # dropped as the system did (told with the next datagram queued).
    rx = Rx(work, ["--udp", "0"])
    port = rx.port()
    rx.proc.send_signal(signal.SIGSTOP)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for _ in range(1000000):
            s.sendto(bytes(960), ("127.0.0.1", port))
            if udp_queue(port)[1] > 0:
                break
        for _ in range(10):
            s.sendto(bytes(960), ("127.0.0.1", port))
    dropped = udp_queue(port)[1]
    rx.proc.send_signal(signal.SIGCONT)
    send(port, cut(signal_of(TEXT), [960]))
    rx.stop()
    if dropped == 0:
        fail("nothing dropped")
    want = "%d datagrams dropped by the system" % dropped
    if want not in rx.report():
        fail("-v does not say '" + want + "':\n" + rx.report())


def udp_drain(work):
    # The signal comes while the text's last datagrams wait in the receive queue: they are
    # read and decoded before the end.
    grams = cut(signal_of(TEXT), [960])
    rx = Rx(work, ["--udp", "0"])
    port = rx.port()
    send(port, grams[:-40])
    rx.proc.send_signal(signal.SIGSTOP)
    send(port, grams[-40:], paced=False)
    if udp_queue(port)[1] != 0:
        fail("the system dropped datagrams of the last 40: its receive queue is too short")
    rx.stop(stopped=True)
    check_text(rx.text())


def udp_keeps_sending(work):
    # SIGTERM while silence keeps coming ends the input all the same.
    samples = signal_of(TEXT)
    rx = Rx(work, ["--udp", "0"])
    port = rx.port()
    send(port, cut(samples, [960]))
    done = threading.Event()

    def silence():
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            while not done.is_set():
                s.sendto(bytes(960), ("127.0.0.1", port))
                time.sleep(0.001)

    sender = threading.Thread(target=silence)
    sender.start()
    try:
        wait_for("the whole text", lambda: rx.text() == TEXT.encode())
        rx.stop(signal.SIGTERM)
    finally:
        done.set()
        sender.join()
    check_text(rx.text())


def wav_bytes(samples, frames):
    """A WAV file's bytes whose header announces `frames` frames."""
    path = os.path.join(tempfile.mkdtemp(), "x.wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(48000)
        w.writeframes(bytes(2 * frames))
    with open(path, "rb") as f:
        header = f.read(44)
    shutil.rmtree(os.path.dirname(path))
    return header + samples


def pipe(work, kind, sig):
    # The input's last samples sit in the receiver when the signal comes, the pipe still open:
    # the text is written to its end all the same. A WAV file's header promises more samples,
    # so libsndfile waits in its own read for them.
    samples = signal_of(TEXT)
    data = samples if kind == "raw" else wav_bytes(samples, len(samples))
    r, w = os.pipe()
    try:
        # A WAV file's header is read before the stream is.
        rx = Rx(work, (["--raw"] if kind == "raw" else []) + ["-"], stdin=r, ready=False)
        os.close(r)
        view = memoryview(data)
        while view:
            view = view[os.write(w, view):]
        rx.ready()

        def queued():
            n = bytearray(4)
            fcntl.ioctl(w, termios.FIONREAD, n)
            return int.from_bytes(n, sys.byteorder)

        wait_for("an empty pipe", lambda: queued() == 0)
        rx.stop(sig)
    finally:
        os.close(w)
    check_text(rx.text())
    if "input ended with carrier at" not in rx.report():
        fail("-v does not report the transmission's end:\n" + rx.report())


def device(work):
    # A PulseAudio server of the test's own, with a null sink: paplay plays the signal into
    # it, fskrx records its monitor.
    for tool in ("pulseaudio", "paplay", "pactl"):
        if shutil.which(tool) is None:
            skip(tool)
    # No server started on demand behind the test's back, in the user's session.
    config = os.path.join(work, "client.conf")
    with open(config, "w") as f:
        f.write("autospawn = no\n")
    os.environ["PULSE_CLIENTCONFIG"] = config
    probe = subprocess.run([RX, "--device", "default"], capture_output=True, text=True,
                           env=dict(os.environ, PULSE_RUNTIME_PATH=work))
    if "without sound-card support" in probe.stderr:
        skip("fskrx's sound-card support (libpulse-dev at build time)")
    # Before the server starts: the device and the cause named, status 1.
    if probe.returncode != 1 or "device default: cannot record: " not in probe.stderr:
        fail("without a server: status %d, %r" % (probe.returncode, probe.stderr))
    env = dict(os.environ, HOME=work, XDG_RUNTIME_DIR=work,
               PULSE_RUNTIME_PATH=os.path.join(work, "pulse"))
    os.environ.update(env)
    server = subprocess.Popen(
        ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
         "-L", "module-native-protocol-unix", "-L", "module-null-sink sink_name=fsktest"],
        stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "server.log"), "wb"))
    try:
        wait_for("PulseAudio server", lambda: server.poll() is not None or subprocess.run(
            ["pactl", "info"], capture_output=True).returncode == 0)
        if server.poll() is not None:
            fail("pulseaudio ended: " + open(os.path.join(work, "server.log")).read())
        wav = os.path.join(work, "tx.wav")
        with wave.open(wav, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(48000)
            w.writeframes(signal_of(TEXT))
        rx = Rx(work, ["--device", "fsktest.monitor"])
        subprocess.run(["paplay", "--device=fsktest", wav], check=True)
        wait_for("the whole text", lambda: rx.text() == TEXT.encode())
        rx.stop()
        check_text(rx.text())
    finally:
        server.terminate()
        server.wait()


CASES = {
    "udp-like-pipe": udp_like_pipe,
    "udp-loss": udp_loss,
    "udp-dropped": udp_dropped,
    "udp-drain": udp_drain,
    "udp-keeps-sending": udp_keeps_sending,
    "pipe-raw-sigint": lambda w: pipe(w, "raw", signal.SIGINT),
    "pipe-wav-sigterm": lambda w: pipe(w, "wav", signal.SIGTERM),
    "device": device,
}

if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as work:
        try:
            CASES[CASE](work)
        finally:
            for proc in STARTED:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
