"""receive: recordings at 48000 and 44100 Hz, a sender's clock in error, noise, known
parameters and the samples as they are; what it measured; that its demodulator is fskdemod's
on the conditioned samples; its refused arguments."""

import os

import numpy as np
import pytest

import fskdemod
from conftest import run, samples_of

if not hasattr(fskdemod, "receive"):
    # Built without the receiver: a skip, except under CI, which builds everything.
    if os.environ.get("CI"):
        raise RuntimeError("fskdemod was built without receive()")
    pytest.skip("fskdemod built without the receiver", allow_module_level=True)

MESSAGE = ("Pack my box with five dozen liquor jugs. 0123456789 "
           "The quick brown fox jumps over the lazy dog.\n")
SHIFT_PER_BAUD = fskdemod.FSK_SHIFT * fskdemod.FRAME_SAMPLES / fskdemod.FFT_SIZE


def recording(rate, symbol_samples, mark_hz, data_bits=8, snr=None, message=MESSAGE):
    """fskgen's signal at `rate`, a symbol lasting `symbol_samples` samples there, tones
    FSK_SHIFT bins apart at the rate where a symbol lasts FRAME_SAMPLES samples."""
    baud = rate / symbol_samples
    args = ["--text", message, "--rate", str(rate), "--mark-hz", str(mark_hz),
            "--space-hz", str(mark_hz + SHIFT_PER_BAUD * baud), "-n", str(symbol_samples),
            "--data-bits", str(data_bits)]
    if snr is not None:
        args += ["--snr", str(snr), "--noise-seed", "3"]
    return samples_of(run("fskgen", *args)), baud


# name: rate, samples a symbol (480 at 48000 Hz is 100 baud), mark Hz, SNR, clock error (ppm)
CASES = {
    "48000": (48000, 480, 1200, None, 0),
    "44100": (44100, 441, 1200, None, 0),
    "44100 noisy": (44100, 441, 1200, 6, 0),
    # 481 samples a symbol: the sender's clock 2079 ppm slow, a slip every 5 s uncorrected.
    "clock slow": (48000, 481, 1200, None, 1e6 * (480 / 481 - 1)),
    "clock fast 44100": (44100, 440, 1000, None, 1e6 * (441 / 440 - 1)),
}


@pytest.mark.parametrize("name", list(CASES))
def test_recordings_decode_to_the_message(name):
    rate, symbol, mark, snr, ppm = CASES[name]
    samples, baud = recording(rate, symbol, mark, snr=snr)
    got = fskdemod.receive(samples, rate)
    assert got.text == MESSAGE.encode()
    m = got.measurement
    assert m.found and m.rate == rate
    assert m.baud == pytest.approx(baud, rel=2e-4)
    assert m.nominal_baud == pytest.approx(100)
    assert m.clock_error_ppm == pytest.approx(ppm, abs=200)
    assert m.mark.hz == pytest.approx(mark, abs=5)
    assert m.space.hz == pytest.approx(mark + SHIFT_PER_BAUD * baud, abs=5)
    if snr is None:
        assert m.snr_db > 30
    else:
        assert 0 < m.snr_db < 20
    assert got.conditioning.active
    assert got.conditioned_rate == pytest.approx(fskdemod.FRAME_SAMPLES * m.baud, rel=1e-3)


@pytest.mark.parametrize("name", ["44100", "clock slow"])
def test_the_demodulator_is_fskdemods_on_the_conditioned_samples(name):
    rate, symbol, mark, snr, _ = CASES[name]
    samples, _ = recording(rate, symbol, mark, snr=snr)
    got = fskdemod.receive(samples, rate)
    assert got.conditioned.dtype == np.int16
    demod = fskdemod.Demodulator()
    assert got.characters == demod.feed(got.conditioned) + demod.finish()
    assert np.array_equal(got.reports, demod.reports())
    # Times run with the input: the frames from its start to its end, and each byte's within.
    duration = len(samples) / rate
    times = got.frame_times
    assert len(times) == len(got.reports) and np.all(np.diff(times) > 0)
    assert times[0] < 0.05 and duration - 0.05 < times[-1] + 1 / got.measurement.baud <= duration + 0.05
    byte_times = [e.time for e in got.events if e.kind == fskdemod.Event.Kind.BYTE]
    # A byte's stop bit a character (10 symbols) after the previous one's.
    assert len(byte_times) == len(MESSAGE)
    assert np.allclose(np.diff(byte_times), 10 / got.measurement.baud, atol=1.5 / got.measurement.baud)
    # The input's end, after the last frame, is at its length.
    end = got.events[-1]
    assert end.kind == fskdemod.Event.Kind.END_OF_TRANSMISSION
    assert end.time == pytest.approx(duration)
    text = fskdemod.TextDecoder()
    assert text.feed(got.characters) + text.finish() == got.text


@pytest.mark.parametrize("name", list(CASES))
def test_no_time_before_the_input_starts(name):
    # The zeros that put the first symbol on the frame grid lie before the input's first
    # sample: a frame begun in them begins at that sample.
    rate, symbol, mark, snr, _ = CASES[name]
    samples, _ = recording(rate, symbol, mark, snr=snr)
    got = fskdemod.receive(samples, rate)
    assert got.frame_times.min() >= 0
    assert min(e.time for e in got.events) >= 0


def test_known_parameters_and_data_bits():
    samples, baud = recording(44100, 441, 1200, data_bits=7)
    got = fskdemod.receive(samples, 44100, baud=100, mark_hz=1200,
                           space_hz=1200 + SHIFT_PER_BAUD * 100, data_bits=7)
    assert got.text == MESSAGE.encode()
    assert got.measurement.nominal_baud == 100


def test_a_poor_decode_says_so():
    # Read with one data bit too few, every byte's last data bit is taken for its stop bit.
    samples, _ = recording(48000, 480, 1200, message=MESSAGE * 2)
    good = fskdemod.receive(samples, 48000)
    assert good.problem == ""
    poor = fskdemod.receive(samples, 48000, data_bits=7)
    errors = sum(t.framing_errors for t in poor.transmissions)
    assert poor.problem.startswith(f"a poor decode: {errors} framing errors in ")


def test_as_is_gives_the_demodulator_the_samples_unchanged():
    samples, _ = recording(48000, 480, 1200)
    got = fskdemod.receive(samples, 48000, as_is=True)
    assert not got.conditioning.active and got.conditioned_rate == 48000
    assert got.characters == fskdemod.decode(samples)
    assert got.text == MESSAGE.encode()


def test_no_signal_is_measured_as_none():
    noise = np.random.default_rng(2).normal(0, 3000, 48000 * 3).astype(np.int16)
    got = fskdemod.receive(noise, 48000)
    assert not got.measurement.found
    assert got.text == b""


BAD = [
    ({"rate": 0}, "rate: expected a finite number of Hz above 0"),
    ({"rate": -48000}, "rate: expected"),
    ({"rate": float("nan")}, "rate: expected"),
    ({"baud": -1}, r"baud: expected a finite number of Hz above 0 \(0: measure it\)"),
    ({"mark_hz": float("inf")}, "mark_hz: expected"),
    ({"mark_hz": 3000, "space_hz": 1000}, "the mark tone is the lower one"),
    ({"mark_hz": 1000, "space_hz": 1000}, "the mark tone is the lower one"),
    ({"data_bits": 9}, "data_bits: expected 5 to 8, got 9"),
]


@pytest.mark.parametrize("options, message", BAD)
def test_bad_arguments(options, message):
    samples, _ = recording(48000, 480, 1200, message="x")
    options = {"rate": 48000, **options}
    with pytest.raises(ValueError, match=message):
        fskdemod.receive(samples, **options)


def test_bad_samples():
    with pytest.raises(TypeError, match="int16"):
        fskdemod.receive(np.zeros(4800), 48000)


def test_clock_following_can_be_turned_off():
    rate, symbol, mark, _, _ = CASES["clock slow"]
    samples, _ = recording(rate, symbol, mark)
    followed = fskdemod.receive(samples, rate).conditioning.stats
    fixed = fskdemod.receive(samples, rate, follow_clock=False).conditioning.stats
    assert followed.follow_max_ppm > followed.follow_min_ppm
    assert fixed.follow_min_ppm == fixed.follow_max_ppm == 0


def test_strong_signal_at_480_a_symbol_goes_as_it_is():
    samples, _ = recording(48000, 480, 1200)
    plain = fskdemod.receive(samples, 48000)
    filtered = fskdemod.receive(samples, 48000, condition_always=True)
    assert plain.text == filtered.text == MESSAGE.encode()
    assert plain.conditioning.taps == 0 and filtered.conditioning.taps > 0


def test_results_print_their_fields(signals):
    """Measurement, Conditioning and Received print what they hold, not an address."""
    got = fskdemod.receive(samples_of(signals["hello"]), 48000)
    m, c = got.measurement, got.conditioning
    assert repr(m).startswith("Measurement(found=True, rate=48000.0, mark=ToneLevel(hz=")
    assert f"baud={m.baud!r}" in repr(m) and f"snr_db={m.snr_db!r}" in repr(m)
    assert repr(c).startswith("Conditioning(active=True, rate=")
    assert f"taps={c.taps}" in repr(c) and "stats=ConditionStats(input_samples=" in repr(c)
    text = repr(got)
    assert text.startswith("Received(text=b'Hello, world!\\n', measurement=Measurement(")
    assert f"conditioned=<{len(got.conditioned)} samples>" in text
    assert f"reports=<{len(got.reports)} frames>" in text
    assert f"events=<{len(got.events)} events>" in text
    assert " object at 0x" not in text


def test_each_transmission_is_found_and_measured_on_its_own():
    # Two senders, 3 s of silence apart: one 2079 ppm slow at 48000 Hz, one on time and 12 dB
    # quieter. Each comes back with its own clock and level, and its own bytes.
    slow, _ = recording(48000, 481, 1200, message="First sender.\n")
    fast, _ = recording(48000, 480, 1200, message="Second sender.\n")
    gap = np.zeros(3 * 48000, dtype=np.int16)
    quiet = (fast.astype(np.int32) // 4).astype(np.int16)
    got = fskdemod.receive(np.concatenate([gap, slow, gap, quiet, gap]), 48000)
    assert got.text == b"First sender.\nSecond sender.\n"
    first, second = got.transmissions
    assert first.measurement.clock_error_ppm == pytest.approx(-2079, abs=50)
    assert abs(second.measurement.clock_error_ppm) < 50
    assert second.measurement.mark.dbfs == pytest.approx(first.measurement.mark.dbfs - 12, abs=1)
    assert (first.bytes, second.bytes) == (len("First sender.\n"), len("Second sender.\n"))
    # Where keying was heard, give or take the finder's half-second blocks.
    assert 2.4 < first.start_seconds < 3.1 < first.end_seconds < second.start_seconds
    assert "Transmission(" in repr(first)


def test_a_common_mode_goes_through_the_tone_transplant():
    # Bell 202: 1200 baud, mark 1200 Hz, space 2200 Hz (a shift of 0.83 baud).
    message = b"Bell 202 at 1200 baud.\n"
    samples = samples_of(run("fskgen", "--text", message.decode(), "--rate", "48000", "--mark-hz",
                             "1200", "--space-hz", "2200", "-n", "40"))
    got = fskdemod.receive(samples, 48000, mode="1200")
    assert got.text == message
    assert got.conditioning.transplanted
    assert fskdemod.receive(samples, 48000, baud=1200, mark_hz=1200, space_hz=2200).text == message
    # Told the tones the other way round (the mark above, with the baud): no message.
    assert fskdemod.receive(samples, 48000, baud=1200, mark_hz=2200, space_hz=1200).text != message
    with pytest.raises(ValueError, match="mode: no mode 'bell'"):
        fskdemod.receive(samples, 48000, mode="bell")
