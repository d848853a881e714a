"""decode and Demodulator against fskdemod itself: the characters, the per-frame reports, any
split of the input into pieces, threads side by side, and every kind of bad argument."""

import array
import sys
import threading

import numpy as np
import pytest

import fskdemod
from conftest import SIGNAL_NAMES, fskdemod_output, run, samples_of


@pytest.mark.parametrize("name", SIGNAL_NAMES)
def test_decode_equals_program(signals, name):
    raw = signals[name]
    expected = fskdemod_output(raw)
    assert fskdemod.decode(samples_of(raw)) == expected
    demod = fskdemod.Demodulator()
    assert demod.feed(samples_of(raw)) + demod.finish() == expected


def test_short_last_blocks_complete_frames(signals):
    # The cases that make finish() matter: a last block of 450 or 470 samples completes a frame
    # with the samples the ring held over; one of 32 does not.
    for name, full_blocks, extra in [("odd", 37, 1), ("short_block", 50, 1), ("tiny_block", 20, 0)]:
        demod = fskdemod.Demodulator()
        assert len(demod.feed(samples_of(signals[name]))) == full_blocks
        assert len(demod.finish()) == extra


def dumped_reports(path):
    """The C++ library's reports for the file, through report_dump."""
    rows = []
    for line in run("python/report_dump", str(path)).decode().splitlines():
        f = line.split()
        rows.append((int(f[0]), int(f[1]), f[2].encode(), f[3] == "1", int(f[4]), int(f[5]),
                     float.fromhex(f[6]), f[7] == "1", float.fromhex(f[8]), int(f[9]), int(f[10])))
    return np.array(rows, dtype=fskdemod.REPORT_DTYPE)


@pytest.mark.parametrize("name", ["hello", "noisy", "offset", "fast", "odd", "short_block"])
def test_reports_equal_the_libraries(signals, name, tmp_path):
    raw = signals[name]
    path = tmp_path / "signal.raw"
    path.write_bytes(raw)
    demod = fskdemod.Demodulator()
    chars = demod.feed(samples_of(raw)) + demod.finish()
    reports = demod.reports()
    assert reports.dtype == fskdemod.REPORT_DTYPE
    assert b"".join(reports["character"]).decode() == chars == fskdemod_output(raw)
    assert np.array_equal(reports["index"], np.arange(len(chars)))
    expected = dumped_reports(path)
    for field in fskdemod.REPORT_DTYPE.names:
        assert np.array_equal(reports[field], expected[field]), field
    # The signals lock and move their frames, so the comparison covers every field's values.
    assert reports["locked"].any() and reports["recorded"].any()
    if name in ("offset", "fast"):
        assert (reports["adjustment"] != 0).any()


@pytest.mark.parametrize("name", ["hello", "noisy", "offset", "fast", "odd", "short_block",
                                  "tiny_block", "one_sample"])
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_streaming_in_random_pieces_equals_one_call(signals, name, seed):
    samples = samples_of(signals[name])
    whole = fskdemod.Demodulator()
    expected = whole.feed(samples) + whole.finish()
    rng = np.random.default_rng(seed)
    demod = fskdemod.Demodulator()
    got, start = [], 0
    while start < len(samples):
        # Empty pieces, single samples, pieces across block boundaries and many blocks at once.
        n = int(rng.choice([0, 1, 2, 479, 480, 481, int(rng.integers(0, 5000))]))
        got.append(demod.feed(samples[start:start + n]))
        assert demod.held == (start + n if start + n < len(samples) else len(samples)) % 480
        start += n
    got.append(demod.finish())
    assert "".join(got) == expected
    assert np.array_equal(demod.reports(), whole.reports())


def test_reports_taken_in_pieces(signals):
    samples = samples_of(signals["clean"])
    demod = fskdemod.Demodulator()
    first = demod.feed(samples[:48000])
    head = demod.reports(clear=True)
    assert len(head) == len(first) == demod.frames
    demod.feed(samples[48000:])
    demod.finish()
    tail = demod.reports()
    whole = fskdemod.Demodulator()
    whole.feed(samples)
    whole.finish()
    assert np.array_equal(np.concatenate([head, tail]), whole.reports())
    assert tail["index"][0] == len(head)


def test_reports_can_be_left_out(signals):
    demod = fskdemod.Demodulator(reports=False)
    assert len(demod.feed(samples_of(signals["hello"]))) > 0
    assert len(demod.reports()) == 0 and demod.reports().dtype == fskdemod.REPORT_DTYPE


def test_spectra_are_what_the_tracker_chose_from(signals):
    samples = samples_of(signals["clean"])
    demod = fskdemod.Demodulator(spectra=True)
    demod.feed(samples[:48000])
    head = demod.spectra(clear=True)
    demod.feed(samples[48000:])
    demod.finish()
    spectra = np.concatenate([head, demod.spectra()])
    reports = demod.reports()
    assert spectra.shape == (len(reports), fskdemod.SEARCH_BINS) and spectra.dtype == np.float32
    # Where the tracker locked, its bin's magnitude is the one it reported.
    locked = reports["locked"]
    at_bin = spectra[np.flatnonzero(locked), reports["bin"][locked]]
    assert locked.sum() > 100
    assert np.allclose(at_bin, reports["magnitude"][locked], rtol=1e-6)
    assert fskdemod.Demodulator().spectra().shape == (0, fskdemod.SEARCH_BINS)


def test_a_half_scale_tone_is_6_db_below_full_scale():
    t = np.arange(fskdemod.FRAME_SAMPLES)
    tone = np.round(16384 * np.sin(2 * np.pi * 16 * t / fskdemod.FFT_SIZE)).astype(np.int16)
    demod = fskdemod.Demodulator(spectra=True)
    demod.feed(tone)
    row = demod.spectra()[0]
    assert row.argmax() == 16
    assert 20 * np.log10(row[16] / fskdemod.full_scale_magnitude()) == pytest.approx(-6.02, abs=0.05)


def test_finish_ends_the_stream_once(signals):
    samples = samples_of(signals["odd"])
    demod = fskdemod.Demodulator()
    demod.feed(samples)
    assert demod.held == 450 and len(demod.finish()) == 1
    assert demod.held == 0 and demod.finish() == ""
    assert demod.frames == len(fskdemod_output(signals["odd"]))


def test_threads_decode_side_by_side(signals):
    names = ["noisy", "fast"]
    inputs = {n: np.tile(samples_of(signals[n]), 3) for n in names}
    single = {n: fskdemod.decode(inputs[n]) for n in names}
    streamed = {}
    results = {n: [] for n in names}

    def work(name):
        for _ in range(4):
            results[name].append(fskdemod.decode(inputs[name]))
        demod = fskdemod.Demodulator()
        streamed[name] = "".join(demod.feed(inputs[name][i:i + 3001])
                                 for i in range(0, len(inputs[name]), 3001)) + demod.finish()

    threads = [threading.Thread(target=work, args=(n,)) for n in names]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for n in names:
        assert results[n] == [single[n]] * 4
        assert streamed[n] == single[n]


def test_decode_lets_other_threads_run(signals):
    # With the GIL held for a whole decode, the waiting main thread could not run until the
    # decoding thread had stored its result; with it released, it runs as soon as decode starts.
    # No switch on a timer: the main thread runs only when the decoding thread lets go.
    previous = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        long = np.tile(samples_of(signals["noisy"]), 40)
        started = threading.Event()
        result = []

        def work():
            started.set()
            result.append(fskdemod.decode(long))

        t = threading.Thread(target=work)
        t.start()
        started.wait()
        ran_during_decode = not result
        t.join()
    finally:
        sys.setswitchinterval(previous)
    assert ran_during_decode
    assert result[0] == fskdemod.decode(long)


def test_reports_are_refused_to_another_thread_during_feed(signals):
    # feed() runs without the GIL; reports() read beside it would race with the frames it adds.
    previous = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        long = np.tile(samples_of(signals["noisy"]), 40)
        demod = fskdemod.Demodulator()
        started = threading.Event()
        result = []

        def work():
            started.set()
            result.append(demod.feed(long))

        t = threading.Thread(target=work)
        t.start()
        started.wait()
        with pytest.raises(RuntimeError, match="in use by another thread"):
            demod.reports()
        t.join()
    finally:
        sys.setswitchinterval(previous)
    assert len(demod.reports()) == len(result[0])


def test_other_buffers_of_int16(signals):
    samples = samples_of(signals["hello"])
    expected = fskdemod.decode(samples)
    assert fskdemod.decode(array.array("h", samples.tobytes())) == expected
    assert fskdemod.decode(memoryview(samples.tobytes()).cast("h")) == expected
    assert fskdemod.decode(samples.astype("=i2")) == expected
    # A one-sample stride is contiguous whatever its view: a column of a (frames, 1) array.
    assert fskdemod.decode(samples.reshape(-1, 1)[:, 0]) == expected
    assert fskdemod.decode(np.zeros(0, np.int16)) == ""


BAD = [
    ("list", lambda s: list(s), TypeError, "int16.*got list"),
    ("none", lambda s: None, TypeError, "int16.*got NoneType"),
    ("float64", lambda s: s.astype(np.float64), TypeError, r"format 'd'.*astype\(numpy.int16\)"),
    ("float32", lambda s: s.astype(np.float32) / 32768, TypeError, "format 'f'"),
    # Integers and bytes are told their own conversion, never the float one (x * 32767).
    ("int32", lambda s: s.astype(np.int32), TypeError,
     r"format 'i'; for 32-bit audio \(full scale 2\*\*31\).*dtype='int16'.*x >> 16(?!.*32767)"),
    ("uint16", lambda s: s.view(np.uint16), TypeError, "format 'H'(?!.*32767)"),
    ("bytes", lambda s: s.tobytes(), TypeError,
     r"format 'B'; bytes of raw 16-bit.*frombuffer\(data, dtype='<i2'\)(?!.*32767)"),
    ("int64", lambda s: s.astype(np.int64), TypeError,
     r"format '[lq]'; integers that hold 16-bit samples.*astype(?!.*32767)"),
    ("big-endian", lambda s: s.astype(">i2"), ValueError, "other byte order"),
    ("two channels", lambda s: np.stack([s, s], axis=1), ValueError, r"2 dimensions.*\[:, 0\]"),
    ("scalar", lambda s: np.int16(5), ValueError, "0 dimensions"),
    ("strided", lambda s: s[::2], ValueError, "strided.*ascontiguousarray"),
    ("reversed", lambda s: s[::-1], ValueError, "strided"),
]


@pytest.mark.parametrize("make, error, message", [b[1:] for b in BAD], ids=[b[0] for b in BAD])
def test_bad_samples_are_refused(signals, make, error, message):
    bad = make(samples_of(signals["hello"]))
    for call in (fskdemod.decode, fskdemod.Demodulator().feed):
        with pytest.raises(error, match=message) as caught:
            call(bad)
        assert "expected a one-dimensional, contiguous array of int16" in str(caught.value)


def test_bad_calls_leave_the_stream_as_it_was(signals):
    samples = samples_of(signals["hello"])
    demod = fskdemod.Demodulator()
    out = demod.feed(samples[:1000])
    with pytest.raises(TypeError):
        demod.feed(samples[1000:].astype(np.float64))
    out += demod.feed(samples[1000:]) + demod.finish()
    assert out == fskdemod_output(signals["hello"])

