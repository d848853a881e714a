"""What the bindings report besides the text: a byte's stop-bit flags, whether an input was
read as it is, the tones of each transmission as first heard, and a plain Demodulator's
spectra (none kept)."""

import numpy as np
import pytest

import fskdemod
from conftest import run, samples_of

needs_receiver = pytest.mark.skipif(not hasattr(fskdemod, "receive"),
                                    reason="fskdemod built without the receiver")
MESSAGE = "The quick brown fox jumps over the lazy dog 0123456789.\n" * 2


def frame(code, stop="1"):
    return "0" + "".join("1" if code >> b & 1 else "0" for b in range(8)) + stop


def test_a_noisy_stop_bit_is_a_bad_stop_not_a_late_one():
    text = b"The quick brown fox"
    chars = "1" * 20 + "".join(frame(c, "0" if i == 12 else "1") for i, c in enumerate(text))
    decoder = fskdemod.TextDecoder()
    got = decoder.feed(chars + "1" * 20) + decoder.finish()
    assert got == text
    flagged = [e for e in decoder.events() if e.kind == fskdemod.Event.Kind.BYTE and e.bad_stop]
    assert [(e.byte, e.index) for e in flagged] == [(text[12], 20 + 13 * 10 - 1)]
    assert not any(e.late_stop for e in decoder.events())


def recording(echoes=()):
    """fskgen's 100 baud signal at 48000 Hz, with echoes (delay in samples, gain) as sox's echo
    effect makes them (input gain 0.8, output 0.9)."""
    x = samples_of(run("fskgen", "--text", MESSAGE, "--rate", "48000", "--mark-hz", "3750",
                       "--space-hz", "5718.75")).astype(float)
    y = 0.8 * 0.9 * x if echoes else x.copy()
    for delay, gain in echoes:
        y[delay:] += 0.8 * gain * x[:-delay]
    return np.clip(np.round(y), -32768, 32767).astype(np.int16)


@needs_receiver
def test_read_as_is_and_the_tones_heard():
    plain = fskdemod.receive(recording(), 48000)
    assert plain.text == MESSAGE.encode() and not plain.read_as_is
    (t,) = plain.transmissions
    assert t.low_hz == pytest.approx(3750, abs=60)
    assert t.high_hz == pytest.approx(5718.75, abs=60)
    # Echoes at 2 and 5 ms smear the tones' changes past what the measurement reads a rate in;
    # the demodulator reads the input as it is well.
    echoed = fskdemod.receive(recording([(96, 0.6), (240, 0.4)]), 48000)
    assert echoed.read_as_is and not echoed.measurement.found
    assert echoed.text == MESSAGE.encode()


def test_a_plain_demodulator_keeps_no_spectra():
    demod = fskdemod.Demodulator()
    demod.feed(recording()[:48000])
    assert demod.spectra().shape == (0, fskdemod.SEARCH_BINS)
