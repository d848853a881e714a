#!/usr/bin/env python3
"""Decodes a recording and draws what the demodulator saw: the spectrum of every frame over
time, the bin it accepted in each frame, and the decoded text along the time axis.

    plot_decode.py [--channel N] IN.wav OUT.png

The recording (any format soundfile reads; the first channel, or channel N) goes through the
receiver when the package has one (fskdemod.receive), which measures the tones and the symbol
rate and conditions the samples; otherwise the samples go to the demodulator as they are, which
decodes them when a symbol lasts 480 samples at the file's rate. A recording in which the
receiver finds no signal is refused with what it found instead, and exit status 3, as fskrx
does.
"""

import argparse
import sys

import matplotlib

matplotlib.use("Agg")  # no display needed

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import soundfile  # noqa: E402

import fskdemod  # noqa: E402


def frame_spectra(samples, positions):
    """Magnitude spectrum in dB of the FRAME_SAMPLES samples at each position, zero-padded to
    FFT_SIZE points as the demodulator does (with a Hann window of its own)."""
    n = fskdemod.FRAME_SAMPLES
    padded = np.concatenate([np.zeros(n, np.int16), samples, np.zeros(n, np.int16)])
    starts = np.clip(np.asarray(positions, dtype=np.int64) + n, 0, len(padded) - n)
    frames = padded[starts[:, None] + np.arange(n)] * np.hanning(n)
    spectrum = np.abs(np.fft.rfft(frames, fskdemod.FFT_SIZE, axis=1))
    return 20 * np.log10(spectrum + 1.0)


def decode_as_is(samples, rate):
    """The demodulator on the file's own samples: its reports, the frames' times and the text."""
    demod = fskdemod.Demodulator()
    characters = demod.feed(samples) + demod.finish()
    reports = demod.reports()
    text = fskdemod.TextDecoder()
    text.feed(characters)
    text.finish()
    byte_events = [e for e in text.events() if e.kind == fskdemod.Event.Kind.BYTE]
    return {
        "samples": samples,
        "rate": rate,
        "reports": reports,
        "times": reports["position"] / rate,
        "bytes": [(e.byte, reports["position"][e.index] / rate) for e in byte_events],
        "note": f"{rate:g} Hz as it is",
    }


class NoSignal(Exception):
    """The receiver found no signal: what it found instead."""


def decode_received(samples, rate):
    """The receiver: the demodulator's view is the conditioned stream."""
    got = fskdemod.receive(samples, rate)
    m = got.measurement
    if not m.found:
        tones = ", ".join(f"{t.hz:.1f} Hz ({t.dbfs:.1f} dBFS)" for t in m.strongest[:3])
        raise NoSignal("no two-tone FSK signal found; "
                       + (f"strongest tones: {tones}" if tones else "no steady tone either"))
    note = (f"measured {m.mark.hz:.1f}/{m.space.hz:.1f} Hz, {m.baud:.3f} baud "
            f"({m.clock_error_ppm:+.0f} ppm), SNR {m.snr_db:.1f} dB")
    return {
        "samples": got.conditioned,
        "rate": got.conditioned_rate,
        "reports": got.reports,
        "times": got.frame_times,
        "bytes": [(e.byte, e.time) for e in got.events if e.kind == fskdemod.Event.Kind.BYTE],
        "note": note,
    }


def main(argv):
    parser = argparse.ArgumentParser(prog="plot_decode.py", description=__doc__.split("\n")[0])
    parser.add_argument("--channel", type=int, default=1, metavar="N",
                        help="the channel to decode, 1 for the first (default)")
    parser.add_argument("input", metavar="IN.wav")
    parser.add_argument("output", metavar="OUT.png")
    args = parser.parse_args(argv[1:])
    samples, rate = soundfile.read(args.input, dtype="int16", always_2d=True)
    channels = samples.shape[1]
    if not 1 <= args.channel <= channels:
        parser.error(f"{args.input} has {channels} channel{'s' if channels > 1 else ''}, "
                     f"no channel {args.channel}")
    samples = np.ascontiguousarray(samples[:, args.channel - 1])
    run = decode_received if hasattr(fskdemod, "receive") else decode_as_is
    try:
        d = run(samples, rate)
    except NoSignal as e:
        where = f" in channel {args.channel} of {channels}" if channels > 1 else ""
        other = "; choose another with --channel N" if channels > 1 else ""
        print(f"plot_decode.py: {args.input}: {e}{where}{other}", file=sys.stderr)
        sys.exit(3)
    reports, times, crate = d["reports"], d["times"], d["rate"]
    if len(reports) == 0:
        sys.exit(f"plot_decode.py: {args.input}: shorter than one frame")

    spectra = frame_spectra(d["samples"], reports["position"])
    hz = np.arange(spectra.shape[1]) * crate / fskdemod.FFT_SIZE
    frame_seconds = fskdemod.FRAME_SAMPLES / crate
    fig, ax = plt.subplots(figsize=(max(8, min(40, len(reports) / 25)), 6), dpi=100)
    ax.pcolormesh(np.append(times, times[-1] + frame_seconds), np.append(hz, hz[-1] + hz[1]),
                  spectra.T, shading="flat", cmap="magma")
    locked = reports["locked"]
    ax.plot(times[locked] + frame_seconds / 2, reports["bin"][locked] * crate / fskdemod.FFT_SIZE
            + hz[1] / 2, ".", color="cyan", markersize=3, label="accepted bin")
    bins = reports["bin"][locked]
    top = (bins.max() + 3 * fskdemod.FSK_SHIFT) if len(bins) else fskdemod.FFT_SIZE // 2
    ax.set_ylim(0, min(top, fskdemod.FFT_SIZE // 2) * crate / fskdemod.FFT_SIZE)
    ax.set_xlim(times[0], times[-1] + frame_seconds)
    for byte, t in d["bytes"]:
        ch = chr(byte)
        label = ch if ch.isprintable() and not ch.isspace() else f"\\x{byte:02x}"
        ax.annotate(label, (t, 1.0), xycoords=("data", "axes fraction"), xytext=(0, 4),
                    textcoords="offset points", ha="center", va="bottom", fontsize=8,
                    family="monospace")
    text = bytes(b for b, _ in d["bytes"])
    ax.set_xlabel("time (s)")
    ax.set_ylabel("Hz")
    ax.set_title(f"{args.input}: {d['note']}\n\n", fontsize=9)
    ax.legend(loc="lower right", fontsize=8)
    fig.tight_layout()
    fig.savefig(args.output)
    sys.stdout.write(text.decode("latin-1"))


if __name__ == "__main__":
    main(sys.argv)
