#!/usr/bin/python3
"""The web page in a real browser: headless Chromium driven through its DevTools protocol.

Files set on the page's file input decode to the text and the characters that the native fskrx
and fskrx --bits give for the same file, on each of three decodes (48000 Hz, other rates and
FLAC, a clock error either way, noise,
fskrx's options, a ten-minute file whose decode speed is printed), and the samples its
demodulator saw are fskrx's to a step or a few; a file without a signal and one that is not audio are said so on
the page; a minimodem transmission played as the microphone is decoded live, and a refused
microphone is said so; the send view's WAV decodes with fskrx to the text typed. Screenshots
of each view are saved in SHOTS.

    browser_test.py PAGE_DIR NATIVE_BUILD_DIR SHOTS_DIR

PAGE_DIR is the built page (build-web/web), NATIVE_BUILD_DIR holds fskrx and fskgen.
Needs chromium, minimodem, sox and flac, and Debian's python3-websocket.
"""
import array
import base64
import contextlib
import json
import math
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import wave

import websocket

MESSAGE = "The quick brown fox jumps over the lazy dog 0123456789.\n"
RTTY_MESSAGE = "RYRY CQ CQ DE TEST 73\n"
# Decodes of each file that must agree.
RUNS = 3


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, timeout):
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.1)


class Browser:
    """One headless Chromium and its first page, driven through the DevTools protocol."""

    def __init__(self, profile, mic_wav):
        self.proc = subprocess.Popen(
            ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
             "--disable-dev-shm-usage", "--remote-debugging-port=0",
             f"--user-data-dir={profile}", "--use-fake-device-for-media-stream",
             f"--use-file-for-fake-audio-capture={mic_wav}",
             "--autoplay-policy=no-user-gesture-required", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(profile, "DevToolsActivePort")
        wait_for("chromium's DevTools port", lambda: os.path.exists(port_file)
                 and open(port_file).read().count("\n") >= 1, 30)
        port = int(open(port_file).read().split()[0])
        pages = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list"))
        url = next(p["webSocketDebuggerUrl"] for p in pages if p["type"] == "page")
        self.ws = websocket.create_connection(url, timeout=600, suppress_origin=True)
        self.next_id = 0
        self.events = []

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            msg = json.loads(self.ws.recv())
            if msg.get("id") == self.next_id:
                if "error" in msg:
                    raise RuntimeError(f"{method}: {msg['error']}")
                return msg["result"]
            self.events.append(msg)

    def js(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                      awaitPromise=True)
        if "exceptionDetails" in r:
            raise RuntimeError(f"{expression}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def text(self, element_id):
        return self.js(f"document.getElementById({json.dumps(element_id)}).textContent")

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png", captureBeyondViewport=True)
        with open(path, "wb") as f:
            f.write(base64.b64decode(data["data"]))

    def close(self):
        with contextlib.suppress(Exception):
            self.ws.close()
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print(f"ok: {name}", flush=True)
        else:
            self.failed += 1
            print(f"FAIL: {name}: {detail}", flush=True)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def make_signals(work, native):
    """The test files: name -> path."""
    fskgen = os.path.join(native, "fskgen")
    files = {}

    def raw_to_wav(raw, wav, rate=48000):
        run(["sox", "-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "1", "-r", str(rate),
             "-L", raw, wav])

    def fskgen_wav(name, *args):
        raw = os.path.join(work, name + ".raw")
        with open(raw, "wb") as out:
            run([fskgen, "--text", MESSAGE, *args], stdout=out)
        files[name] = os.path.join(work, name + ".wav")
        raw_to_wav(raw, files[name])

    def minimodem_wav(name, rate, volume="1"):
        wav = os.path.join(work, name + ".wav")
        run(["minimodem", "--tx", "-R", str(rate), "-M", f"{40 * rate / 512:.10g}",
             "-S", f"{61 * rate / 512:.10g}", "--volume", volume, "-f", wav,
             f"{rate / 480:.10g}"], input=MESSAGE.encode())
        return wav

    fskgen_wav("clean-48000")
    # A sender whose clock runs 0.1 % fast, at the same sample rate: resampled and followed.
    # Without dither (-D), as every file that sox computes here: sox's dither is random, and a
    # file that is another on every run may decode otherwise on one of them.
    files["fast"] = os.path.join(work, "fast.wav")
    run(["sox", "-D", files["clean-48000"], files["fast"], "speed", "1.001", "rate", "48000"])
    # A sender whose clock runs 0.2 % slow: 481 samples per symbol.
    fskgen_wav("clock-error", "--symbol-samples", "481")
    fskgen_wav("noise", "--snr", "4", "--noise-seed", "3")
    files["minimodem-44100"] = minimodem_wav("minimodem-44100", 44100, "0.5")
    flac_src = minimodem_wav("minimodem-22050", 22050)
    files["flac-22050"] = os.path.join(work, "minimodem-22050.flac")
    run(["flac", "-s", "-o", files["flac-22050"], flac_src])
    # 32-bit float samples that are no multiple of a 16-bit step: the conversion to 16 bits.
    files["float-as-is"] = os.path.join(work, "float.wav")
    run(["sox", files["clean-48000"], "-e", "floating-point", "-b", "32", files["float-as-is"],
         "vol", "0.77"])
    # 32-bit floats with NaN and infinite samples in the idle tone before the first byte.
    files["float-nonfinite"] = os.path.join(work, "float-nonfinite.wav")
    float_wav(os.path.join(work, "clean-48000.raw"), files["float-nonfinite"],
              {5: math.inf, 15: -math.inf, **{i: math.nan for i in range(0, 2000, 10)}})
    # A different text on each channel.
    fskgen_wav("left")
    raw = os.path.join(work, "right.raw")
    with open(raw, "wb") as out:
        run([fskgen, "--text", "the right channel\n"], stdout=out)
    raw_to_wav(raw, os.path.join(work, "right.wav"))
    files["stereo"] = os.path.join(work, "stereo.wav")
    run(["sox", "-M", files["left"], os.path.join(work, "right.wav"), files["stereo"]])
    files["baudot"] = os.path.join(work, "baudot.wav")
    run(["minimodem", "--tx", "-R", "48000", "-M", "3750", "-S", "5718.75", "--baudot", "-f",
         files["baudot"], "100"], input=b"RYRY CQ CQ DE TEST 123\n")
    # minimodem's RTTY: 45.45 baud, 1585 and 1415 Hz, Baudot with 1.5 stop bits, which the
    # receiver takes through the tone transplant.
    files["rtty"] = os.path.join(work, "rtty.wav")
    run(["minimodem", "--tx", "-q", "-f", files["rtty"], "rtty"], input=RTTY_MESSAGE.encode())
    files["no-signal"] = os.path.join(work, "no-signal.wav")
    run(["sox", "-D", "-n", "-r", "48000", "-b", "16", "-c", "1", files["no-signal"], "synth", "5",
         "sine", "1000", "vol", "0.3"])
    files["not-audio"] = os.path.join(work, "notes.txt")
    with open(files["not-audio"], "w") as f:
        f.write("plain text, not audio\n")
    # Ten minutes at 100 baud: 6000 characters of 10 symbols.
    long_text = os.path.join(work, "long.txt")
    with open(long_text, "w") as f:
        f.write((MESSAGE * 200)[:6000 - 24])
    raw = os.path.join(work, "ten-minutes.raw")
    with open(raw, "wb") as out:
        run([fskgen, "--text-file", long_text], stdout=out)
    files["ten-minutes"] = os.path.join(work, "ten-minutes.wav")
    raw_to_wav(raw, files["ten-minutes"])
    return files


def float_wav(raw, wav, replaced):
    """RAW's 16-bit samples as a 32-bit float mono WAV at 48000 Hz, some samples replaced."""
    data = open(raw, "rb").read()
    floats = [x / 32768 for x in struct.unpack(f"<{len(data) // 2}h", data[: len(data) // 2 * 2])]
    for i, v in replaced.items():
        floats[i] = v
    body = struct.pack(f"<{len(floats)}f", *floats)
    head = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(body), b"WAVE", b"fmt ", 16, 3, 1,
                       48000, 4 * 48000, 4, 32, b"data", len(body))
    with open(wav, "wb") as f:
        f.write(head + body)


def fskrx(native, *args):
    return subprocess.run([os.path.join(native, "fskrx"), *args], capture_output=True)


def fskrx_modes(native):
    """The mode names fskrx --help lists under --mode ("    rtty: RTTY, ..."), in its order."""
    text = fskrx(native, "--help").stdout.decode()
    listing = text[text.index("--mode"):text.index("--invert")]
    return re.findall(r"^ {20,}([\w-]+)(?: \([\w -]+\))?: ", listing, re.M)


def decode_on_page(browser, path, timeout=120, seen=None):
    """Sets the file on the page and waits for its end; `seen` collects the statuses passed."""
    browser.js("document.getElementById('status').textContent = ''")
    doc = browser.call("DOM.getDocument")
    node = browser.call("DOM.querySelector", nodeId=doc["root"]["nodeId"], selector="#file")
    browser.call("DOM.setFileInputFiles", files=[path], nodeId=node["nodeId"])
    final = ("done", "no two-tone FSK signal found", "failed")

    def ended():
        status = browser.text("status")
        if seen is not None:
            seen.add(status)
        return status in final and status
    return wait_for(f"the page to decode {path}", ended, timeout)


def set_options(browser, **values):
    """Sets the page's receiver options by id: opt-baud="100", opt-baudot=True, ..."""
    for key, value in values.items():
        prop = "checked" if isinstance(value, bool) else "value"
        browser.js(f"document.getElementById({json.dumps(key.replace('_', '-'))}).{prop} = "
                   f"{json.dumps(value)}")


def main():
    page_dir, native, shots = (os.path.abspath(a) for a in sys.argv[1:4])
    os.makedirs(shots, exist_ok=True)
    results = Results()
    work = tempfile.mkdtemp(prefix="fskweb-test-")
    server = browser = None
    try:
        files = make_signals(work, native)
        mic = os.path.join(work, "mic.wav")
        mic_raw = os.path.join(work, "mic-tx.wav")
        run(["minimodem", "--tx", "-R", "48000", "-M", "3750", "-S", "5718.75", "--volume",
             "0.5", "-f", mic_raw, "100"], input=b"the microphone heard this\n")
        run(["sox", mic_raw, mic, "pad", "0.5", "2"])

        port = free_port()
        server = subprocess.Popen(
            [sys.executable, "-m", "http.server", "--bind", "127.0.0.1", str(port),
             "--directory", page_dir], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the page's server", lambda: _serving(port), 20)
        browser = Browser(os.path.join(work, "profile"), mic)
        browser.call("Emulation.setDeviceMetricsOverride", width=1000, height=1100,
                     deviceScaleFactor=1, mobile=False)
        t0 = time.monotonic()
        browser.call("Page.navigate", url=f"http://127.0.0.1:{port}/index.html")
        wait_for("the page to load", lambda: browser.js(
            "document.getElementById('status') && document.getElementById('status').textContent")
                 == "ready", 30)
        print(f"page loaded and its decoder ready in {time.monotonic() - t0:.2f} s", flush=True)

        # Files: the page's text and characters are fskrx's and fskrx --bits's, and the samples
        # its demodulator saw are those fskrx saves.
        browser.js("document.getElementById('opt-keep-conditioned').checked = true")
        for name in ["clean-48000", "fast", "minimodem-44100", "flac-22050", "clock-error",
                     "noise"]:
            path = files[name]
            want_text = fskrx(native, path).stdout.decode("utf-8", "replace")
            want_bits = fskrx(native, "--bits", path).stdout.decode()
            # The same file again and again gives the same characters: nothing the page shows
            # depends on what ran before or on timing.
            runs = []
            for _ in range(RUNS):
                status = decode_on_page(browser, path)
                runs.append((status, browser.text("text"), browser.text("characters")))
            got_text, got_bits = runs[0][1], runs[0][2]
            results.check(f"{name}: {RUNS} runs give the same text and characters",
                          all(r == runs[0] for r in runs),
                          "; ".join(f"run {i + 1}: {r[0]}, {len(r[2])} characters, first "
                                    f"difference at {_first_difference(r[2], runs[0][2])}"
                                    for i, r in enumerate(runs)))
            results.check(f"{name}: status done", status == "done", status)
            results.check(f"{name}: text equals fskrx's", got_text == want_text,
                          f"page {got_text[:80]!r}, fskrx {want_text[:80]!r}")
            results.check(f"{name}: characters equal fskrx --bits", got_bits == want_bits,
                          f"{len(got_bits)} characters, fskrx {len(want_bits)}; first "
                          f"difference at {_first_difference(got_bits, want_bits)}")
            # The samples the demodulator saw: fskrx's, but for the last bit of some filter
            # coefficients (the C library's sin, exp and log in Emscripten are musl's, not
            # glibc's), which moves a rounding to 16 bits by a step now and then. A transmission
            # decided differently (realigned, clipped) shows as a large difference; noise may
            # move a realignment, so that file's difference is reported only. The gain after the
            # narrow bands around the tones scales such a step by up to a few.
            saved = os.path.join(work, name + "-conditioned.wav")
            fskrx(native, "--save-conditioned", saved, path)
            page_saved = os.path.join(work, name + "-page-conditioned.wav")
            with open(page_saved, "wb") as f:
                f.write(fetch_link(browser, "conditioned-wav"))
            want, got = wav_samples(saved), wav_samples(page_saved)
            report = compare_samples(got, want)
            print(f"{name}: conditioned samples: {report}", flush=True)
            if name != "noise":
                results.check(f"{name}: conditioned samples within a few steps of fskrx's",
                              got[0] == want[0] and len(got[1]) == len(want[1])
                              and max_difference(got[1], want[1]) <= 8, report)
            if name == "clean-48000":
                results.check("clean-48000: the message itself", got_text == MESSAGE, got_text)
                # Every byte at its own place on the picture's text strip, none hidden behind
                # another: there is room for all of them.
                strip = browser.js("window.fskPage.file.strip")
                drawn = "".join(item["text"] for item in strip)
                results.check("clean-48000: the picture's text strip reads the message",
                              drawn == MESSAGE.replace("\n", "\u00b7"), drawn)
                browser.screenshot(os.path.join(shots, "web-file.png"))
        measured = browser.text("measurement")
        results.check("measurement shown", "baud" in measured and "Hz" in measured, measured)

        # The receiver's options reach it as fskrx's do: Baudot with 1.5 stop bits, and the baud
        # and tones given instead of measured (on the file whose clock runs slow; the tones
        # given 50 Hz off, which moves the band-pass and so the conditioned samples).
        cases = [("baudot", dict(opt_baudot=True, opt_stop_bits="1.5"),
                  ["--baudot", "--stop-bits", "1.5"]),
                 ("clock-error", dict(opt_baud="100", opt_mark="3700", opt_space="5760"),
                  ["--baud", "100", "--mark", "3700", "--space", "5760"]),
                 ("stereo", dict(opt_channel="2"), ["--channel", "2"])]
        plain = dict(opt_baudot=False, opt_stop_bits="1", opt_baud="", opt_mark="", opt_space="",
                     opt_channel="1")
        for name, page_options, args in cases:
            set_options(browser, **{**plain, **page_options})
            path = files[name]
            want_text = fskrx(native, *args, path).stdout.decode("utf-8", "replace")
            want_bits = fskrx(native, *args, "--bits", path).stdout.decode()
            status = decode_on_page(browser, path)
            results.check(f"{name} with {' '.join(args)}: text and characters equal fskrx's",
                          status == "done" and browser.text("text") == want_text
                          and browser.text("characters") == want_bits,
                          f"{status}: page {browser.text('text')[:60]!r}, "
                          f"fskrx {want_text[:60]!r}")
            saved = os.path.join(work, name + "-options-conditioned.wav")
            fskrx(native, *args, "--save-conditioned", saved, path)
            page_saved = os.path.join(work, name + "-options-page-conditioned.wav")
            with open(page_saved, "wb") as f:
                f.write(fetch_link(browser, "conditioned-wav"))
            want, got = wav_samples(saved), wav_samples(page_saved)
            results.check(f"{name} with {' '.join(args)}: conditioned samples within a few "
                          f"steps of fskrx's", len(got[1]) == len(want[1])
                          and max_difference(got[1], want[1]) <= 8, compare_samples(got, want))
            if name == "baudot":
                results.check("baudot: the message", want_text == "RYRY CQ CQ DE TEST 123\n",
                              want_text)
            if name == "stereo":
                results.check("stereo: the second channel's text",
                              want_text == "the right channel\n", want_text)
        set_options(browser, **plain)

        # Modes: the selector lists fskrx's modes, from the receiver's own table; minimodem's
        # RTTY decodes as fskrx --mode rtty decodes it, recognised ("automatic") or named, and
        # the page names the mode with the input's tones. Named TDD, whose tones are not in the
        # file, finds nothing, as fskrx --mode tdd: the mode reaches the receiver.
        listed = browser.js("Array.from(document.getElementById('opt-mode').options)"
                            ".map(o => o.value)")
        want_modes = fskrx_modes(native)
        results.check("modes: the selector lists automatic, then fskrx's modes",
                      listed == [""] + want_modes, f"page {listed}, fskrx {want_modes}")
        want_text = fskrx(native, "--mode", "rtty", files["rtty"]).stdout.decode()
        results.check("rtty: fskrx --mode rtty reads the message", want_text == RTTY_MESSAGE,
                      want_text)
        for mode in ["", "rtty"]:
            set_options(browser, opt_mode=mode)
            status = decode_on_page(browser, files["rtty"])
            said = browser.text("mode")
            results.check(f"rtty, mode {mode or 'automatic'}: text equals fskrx --mode rtty's",
                          status == "done" and browser.text("text") == want_text,
                          f"{status}: page {browser.text('text')!r}, fskrx {want_text!r}")
            results.check(f"rtty, mode {mode or 'automatic'}: the mode and the input's tones shown",
                          said.startswith("RTTY (rtty): mark 1585 Hz, space 1415 Hz, 45.45 baud"),
                          said)
        set_options(browser, opt_mode="tdd")
        status = decode_on_page(browser, files["rtty"])
        refused = fskrx(native, "--mode", "tdd", files["rtty"])
        results.check("rtty, mode tdd: nothing found, as fskrx --mode tdd",
                      refused.returncode == 3 and status == "no two-tone FSK signal found"
                      and browser.text("text") == "", f"fskrx {refused.returncode}, page {status}")
        set_options(browser, opt_mode="")

        # As it is, the samples the demodulator saw are the file's as 16 bits: converted from
        # floats exactly as fskrx converts them.
        # NaN and infinite samples too: 0, as fskrx reads them.
        browser.js("document.getElementById('opt-as-is').checked = true")
        for name in ["float-as-is", "float-nonfinite"]:
            path = files[name]
            saved = os.path.join(work, name + "-conditioned.wav")
            fskrx(native, "--as-is", "--save-conditioned", saved, path)
            want_bits = fskrx(native, "--as-is", "--bits", path).stdout.decode()
            status = decode_on_page(browser, path)
            page_saved = os.path.join(work, name + "-page-conditioned.wav")
            with open(page_saved, "wb") as f:
                f.write(fetch_link(browser, "conditioned-wav"))
            want, got = wav_samples(saved), wav_samples(page_saved)
            results.check(f"{name}, as it is: samples converted as fskrx converts them",
                          status == "done" and want == got,
                          f"{status}: {compare_samples(got, want)}")
            results.check(f"{name}, as it is: characters equal fskrx --as-is --bits",
                          browser.text("characters") == want_bits)
        browser.js("document.getElementById('opt-as-is').checked = false")

        browser.js("document.getElementById('opt-keep-conditioned').checked = false")
        status = decode_on_page(browser, files["no-signal"])
        results.check("no-signal: status says so", status == "no two-tone FSK signal found",
                      status)
        refused = fskrx(native, files["no-signal"])
        results.check("no-signal: fskrx agrees", refused.returncode == 3)
        # fskrx's own words after the file's name: what was found instead.
        said = refused.stderr.decode().strip().split(": ", 2)[-1]
        error = browser.text("error")
        results.check("no-signal: said on the page as fskrx says it",
                      error == f"no-signal.wav: {said}", f"page {error!r}, fskrx {said!r}")
        results.check("no-signal: no characters", browser.text("characters") == "")

        status = decode_on_page(browser, files["not-audio"])
        error = browser.text("error")
        results.check("not audio: said on the page", status == "failed"
                      and "notes.txt: not audio" in error, f"{status}: {error}")

        # Ten minutes: the same characters, and the decode's speed.
        t0 = time.monotonic()
        statuses = set()
        status = decode_on_page(browser, files["ten-minutes"], timeout=300, seen=statuses)
        results.check("ten-minutes: 'measuring' shown while it decodes", "measuring" in statuses,
                      statuses)
        wall = time.monotonic() - t0
        want_bits = fskrx(native, "--bits", files["ten-minutes"]).stdout.decode()
        results.check("ten-minutes: characters equal fskrx --bits",
                      status == "done" and browser.text("characters") == want_bits, status)
        speed = browser.js("window.fskPage.file")
        print(f"ten-minute file at 48000 Hz: the receiver took {speed['seconds']:.2f} s in the "
              f"browser ({speed['speed']:.0f} times real time); {wall:.1f} s from setting the "
              f"file to the text, reading and the browser's audio decoding included "
              f"({speed['audioSeconds'] / wall:.0f} times real time)", flush=True)

        # A file chosen while another is still being read wins, though the browser finishes
        # reading the short one first: the page ends with its text, and nothing of the other.
        browser.js("document.getElementById('status').textContent = ''")
        doc = browser.call("DOM.getDocument")
        node = browser.call("DOM.querySelector", nodeId=doc["root"]["nodeId"], selector="#file")
        for name in ["ten-minutes", "clean-48000"]:
            browser.call("DOM.setFileInputFiles", files=[files[name]], nodeId=node["nodeId"])
        status = wait_for("the second file", lambda: browser.text("status") in (
            "done", "failed") and browser.text("status"), 300)
        want_bits = fskrx(native, "--bits", files["clean-48000"]).stdout.decode()
        time.sleep(3)
        results.check("a file chosen during another's reading: its characters, after a wait too",
                      status == "done" and browser.text("characters") == want_bits
                      and browser.text("text") == MESSAGE,
                      f"{status}: {len(browser.text('characters'))} characters, "
                      f"{browser.text('text')[:40]!r}")

        # Send: the WAV the page makes decodes with fskrx to the text typed.
        typed = "Sent from the page, 73.\n"
        browser.js("document.getElementById('tab-send').click()")
        browser.js(f"document.getElementById('send-text').value = {json.dumps(typed)}")
        browser.js("document.getElementById('send-make').click()")
        wait_for("the WAV", lambda: browser.js("!document.getElementById('send-wav').hidden"),
                 30)
        wav = fetch_link(browser, "send-wav")
        sent = os.path.join(work, "sent.wav")
        with open(sent, "wb") as f:
            f.write(wav)
        got = fskrx(native, sent).stdout.decode("utf-8", "replace")
        results.check("send: fskrx decodes the WAV to the text typed", got == typed,
                      f"{got!r}")
        browser.screenshot(os.path.join(shots, "web-send.png"))

        # Listen: minimodem's transmission as the microphone.
        # The microphone allowed, as a person allows it when the browser asks.
        origin = f"http://127.0.0.1:{port}"
        browser.call("Browser.grantPermissions", permissions=["audioCapture"], origin=origin)
        browser.js("document.getElementById('tab-listen').click()")
        browser.js("document.getElementById('listen').click()")
        # The first seconds are held while the signal is measured, and the page says so.
        status = wait_for("listening to start", lambda: browser.text("status") != "done"
                          and browser.text("status"), 10)
        results.check("listen: the hold while measuring is stated", status.startswith(
            "measuring: the first seconds"), status)
        seen = {"level": -90.0, "carrier": False}

        def heard():
            level = browser.js("document.getElementById('level').value")
            seen["level"] = max(seen["level"], level)
            seen["carrier"] |= browser.text("carrier").startswith("carrier found")
            return "the microphone heard this" in browser.text("text")
        try:
            wait_for("the microphone's message", heard, 60)
            ok = True
        except TimeoutError:
            ok = False
        results.check("listen: the page's text has the message", ok,
                      f"text {browser.text('text')!r}, status {browser.text('status')!r}, "
                      f"error {browser.text('error')!r}")
        # minimodem's tones at half of full scale: -6 dBFS, give or take.
        results.check("listen: level shown", -10 < seen["level"] < -3, seen["level"])
        results.check("listen: carrier found shown", seen["carrier"])
        results.check("listen: measured shown", "baud" in browser.text("measurement"),
                      browser.text("measurement"))
        browser.screenshot(os.path.join(shots, "web-listen.png"))
        browser.js("document.getElementById('listen').click()")

        # The microphone refused: said on the page.
        browser.call("Browser.setPermission", permission={"name": "microphone"},
                     setting="denied", origin=origin)
        browser.js("document.getElementById('listen').click()")
        error = wait_for("the refusal", lambda: browser.text("error"), 10)
        results.check("listen: a refused microphone is said on the page",
                      error == "The microphone could not be opened: permission was refused", error)

        # Phone width: the file view with its decode, for a look.
        browser.js("document.getElementById('tab-file').click()")
        browser.call("Emulation.setDeviceMetricsOverride", width=390, height=844,
                     deviceScaleFactor=2, mobile=True)
        decode_on_page(browser, files["clean-48000"])
        browser.screenshot(os.path.join(shots, "web-phone.png"))
    finally:
        if browser:
            browser.close()
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{results.passed} passed, {results.failed} failed")
    return 1 if results.failed else 0


def wav_samples(path):
    """A 16-bit mono WAV file's rate and samples."""
    with wave.open(path) as w:
        return w.getframerate(), array.array("h", w.readframes(w.getnframes()))


def compare_samples(got, want):
    (got_rate, g), (want_rate, w) = got, want
    diffs = [i for i, (x, y) in enumerate(zip(g, w)) if x != y]
    largest = max((abs(g[i] - w[i]) for i in diffs), default=0)
    return (f"page {len(g)} samples at {got_rate} Hz, fskrx {len(w)} at {want_rate} Hz; "
            f"{len(diffs)} differ (first at {diffs[0] if diffs else '-'}, by up to {largest})")


def max_difference(a, b):
    return max((abs(x - y) for x, y in zip(a, b)), default=0)


def fetch_link(browser, element_id):
    """The bytes behind a download link of the page."""
    data = browser.js(f"""fetch(document.getElementById({json.dumps(element_id)}).href)
        .then(r => r.arrayBuffer()).then(b => {{
          let s = ''; const u = new Uint8Array(b);
          for (let i = 0; i < u.length; i += 8192) s += String.fromCharCode(...u.subarray(i, i + 8192));
          return btoa(s); }})""")
    return base64.b64decode(data)


def _serving(port):
    try:
        urllib.request.urlopen(f"http://127.0.0.1:{port}/index.html", timeout=2).read()
        return True
    except OSError:
        return False


def _first_difference(a, b):
    return next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))


if __name__ == "__main__":
    sys.exit(main())
