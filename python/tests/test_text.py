"""TextDecoder against fsktext: the same bytes, and events that say what fsktext -v says."""

import subprocess
import sys
import threading

import numpy as np
import pytest

import fskdemod
from conftest import fskdemod_output, program, run, samples_of

Kind = fskdemod.Event.Kind

# What fsktext -v writes for each kind of event.
WORDS = {
    Kind.CARRIER_FOUND: "carrier found at",
    Kind.CARRIER_LOST: "carrier lost at",
    Kind.FRAMING_ERROR: "framing error at",
    Kind.ABORTED: "byte cut short at",
}


def fsktext_lines(event):
    """The line of fsktext -v for an event (none for a byte)."""
    head = f"fsktext: transmission {event.transmission}: "
    if event.kind == Kind.BYTE:
        return []
    if event.kind == Kind.END_OF_TRANSMISSION:
        c = event.counts
        return [f"{head}ended after {event.index} characters: {c.bytes} bytes, "
                f"{c.framing_errors} framing errors, {c.reacquisitions} re-acquisitions, "
                f"{c.aborted} aborted"]
    if event.kind == Kind.SYNCHRONISED:
        words = "framing found again, start bit at" if event.after_error else "framing found, start bit at"
    else:
        words = WORDS[event.kind]
    return [f"{head}{words} character {event.index}"]


def fsktext(characters, *options):
    done = subprocess.run([program("fsktext"), "-v", *options], input=characters.encode(),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    # The last line holds the totals over every transmission.
    return done.stdout, done.stderr.decode().splitlines()[:-1]


def characters(signals):
    text = "Serial text, 0123456789 ~"
    return {
        "hello": (fskdemod_output(signals["hello"]), []),
        "noisy": (fskdemod_output(signals["noisy"]), []),
        # Two transmissions, the first cut short inside a byte.
        "two": (fskdemod_output(signals["clean"][:960 * 300]) + "\n" +
                fskdemod_output(signals["offset"]), []),
        "seven_bits": (fskdemod_output(run("fskgen", "--text", text, "--data-bits", "7",
                                           "--snr", "-9")), ["--data-bits", "7"]),
        "five_bits": (fskdemod_output(run("fskgen", "--text", text, "--data-bits", "5")),
                      ["--data-bits", "5"]),
    }


@pytest.mark.parametrize("name", ["hello", "noisy", "two", "seven_bits", "five_bits"])
def test_bytes_and_events_equal_fsktext(signals, name):
    chars, options = characters(signals)[name]
    expected_bytes, expected_lines = fsktext(chars, *options)
    bits = int(options[1]) if options else 8
    decoder = fskdemod.TextDecoder(data_bits=bits)
    got = decoder.feed(chars) + decoder.finish()
    assert got == expected_bytes
    events = decoder.events()
    assert [line for e in events for line in fsktext_lines(e)] == expected_lines
    assert bytes(e.byte for e in events if e.kind == Kind.BYTE) == got
    assert decoder.counts.bytes == len(got)
    if name == "hello":
        assert got == b"Hello, world!\n"


@pytest.mark.parametrize("seed", [1, 2])
def test_characters_in_pieces_equal_one_call(signals, seed):
    chars = characters(signals)["two"][0]
    whole = fskdemod.TextDecoder()
    expected = whole.feed(chars) + whole.finish()
    rng = np.random.default_rng(seed)
    decoder = fskdemod.TextDecoder()
    got, start = b"", 0
    while start < len(chars):
        n = int(rng.integers(0, 40))
        got += decoder.feed(chars[start:start + n])
        start += n
    got += decoder.finish()
    assert got == expected
    assert [repr(e) for e in decoder.events()] == [repr(e) for e in whole.events()]


def test_events_taken_in_pieces(signals):
    chars = fskdemod_output(signals["hello"])
    decoder = fskdemod.TextDecoder()
    decoder.feed(chars[:100])
    head = decoder.events(clear=True)
    decoder.feed(chars[100:])
    decoder.finish()
    whole = fskdemod.TextDecoder()
    whole.feed(chars)
    whole.finish()
    assert [repr(e) for e in head + decoder.events()] == [repr(e) for e in whole.events()]
    assert head and decoder.events()


def test_bytes_and_characters_other_than_frames(signals):
    chars = fskdemod_output(signals["hello"])
    decoder = fskdemod.TextDecoder()
    # fskdemod's whole output, closing line and all; other characters are ignored.
    assert decoder.feed((chars + "\n-- FIN\n").encode()) == b"Hello, world!\n"
    assert decoder.counts.transmissions == 1


@pytest.mark.parametrize("bits", [4, 9, -1])
def test_bad_data_bits(bits):
    with pytest.raises(ValueError, match=f"data_bits: expected 5 to 8, got {bits}"):
        fskdemod.TextDecoder(data_bits=bits)


def frames(codes, data_bits, start_bits, stop_bits):
    """The characters of serial frames sent back to back after idle mark."""
    out = "." + "1" * 20
    for code in codes:
        out += "0" * start_bits
        out += "".join("1" if code >> i & 1 else "0" for i in range(data_bits))
        out += "1" * stop_bits
    return out + "1" * 20


@pytest.mark.parametrize("kwargs, options, codes", [
    ({"start_bits": 2, "stop_bits": 2}, ["--start-bits", "2", "--stop-bits", "2"],
     b"Two start bits"),
    ({"data_bits": 7, "stop_bits": 1.5}, ["--data-bits", "7", "--stop-bits", "1.5"], b"7N1.5"),
    # ITA2: H E L L O, space, figures shift, 1 2, letters shift, carriage return, line feed.
    ({"baudot": True}, ["--baudot"], bytes([20, 1, 18, 18, 24, 4, 27, 23, 19, 31, 8, 2])),
])
def test_serial_formats_equal_fsktext(kwargs, options, codes):
    bits = kwargs.get("data_bits", 5 if kwargs.get("baudot") else 8)
    chars = frames(codes, bits, kwargs.get("start_bits", 1), int(kwargs.get("stop_bits", 1)))
    expected_bytes, _ = fsktext(chars, *options)
    decoder = fskdemod.TextDecoder(**kwargs)
    got = decoder.feed(chars) + decoder.finish()
    assert got == expected_bytes
    assert got == (b"HELLO 12\r\n" if kwargs.get("baudot") else codes)


@pytest.mark.parametrize("kwargs, message", [
    ({"start_bits": 3}, "start_bits: expected 1 or 2, got 3"),
    ({"stop_bits": 3}, "stop_bits: expected 1, 1.5 or 2"),
    ({"baudot": True, "data_bits": 7}, "data_bits: baudot takes 5 data bits, got 7"),
])
def test_bad_serial_formats(kwargs, message):
    with pytest.raises(ValueError, match=message):
        fskdemod.TextDecoder(**kwargs)


def test_feed_lets_other_threads_run_and_keeps_the_decoder_to_itself():
    # Ten million characters: with the GIL held through feed(), the waiting main thread could
    # not run until the feeding thread had stored its bytes. No switch on a timer: the main
    # thread runs only when the feeding thread lets go. While feed() runs, the same decoder is
    # refused to another thread instead of read or written beside it.
    text = b"the quick brown fox 0123456789 "
    line = "".join("0" + "".join("1" if c >> i & 1 else "0" for i in range(8)) + "1"
                   for c in text)
    repeats = 10**7 // len(line)
    chars = "." + "1" * 10 + line * repeats + "1" * 20
    decoder = fskdemod.TextDecoder()
    previous = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        started = threading.Event()
        result = []

        def work():
            started.set()
            result.append(decoder.feed(chars))

        t = threading.Thread(target=work)
        t.start()
        started.wait()
        ran_during_feed = not result
        refused = []
        for call in (lambda: decoder.feed("1"), lambda: decoder.events(),
                     lambda: decoder.counts, decoder.finish):
            try:
                call()
            except RuntimeError as e:
                refused.append(str(e))
        t.join()
    finally:
        sys.setswitchinterval(previous)
    assert ran_during_feed
    assert len(refused) == 4 and all("in use by another thread" in e for e in refused)
    assert result[0] + decoder.finish() == text * repeats
