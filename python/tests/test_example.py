"""examples/python/plot_decode.py end to end: a WAV in, the text out and a picture written."""

import importlib
import os
import subprocess
import sys

import numpy as np
import pytest

import fskdemod
from conftest import SOURCE, samples_of


def need(module):
    # Missing outside CI: a skip; under CI, where every package is installed: a failure.
    if os.environ.get("CI"):
        return importlib.import_module(module)
    return pytest.importorskip(module)


def plot_decode(*args):
    # The example imports the package under test, wherever that is.
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(fskdemod.__file__)))
    return subprocess.run([sys.executable, str(SOURCE / "examples" / "python" / "plot_decode.py"),
                           *map(str, args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env)


def test_plot_decode(signals, tmp_path):
    soundfile = need("soundfile")
    image = need("matplotlib.image")
    wav, png = tmp_path / "in.wav", tmp_path / "out.png"
    soundfile.write(wav, samples_of(signals["hello"]), 48000, subtype="PCM_16")
    done = plot_decode(wav, png)
    assert done.returncode == 0, done.stderr
    assert done.stdout == b"Hello, world!\n"
    picture = image.imread(png)
    assert picture.ndim == 3 and picture.shape[0] >= 400 and picture.shape[1] >= 600
    # Not a blank canvas: the spectrum fills much of it.
    assert np.unique(picture.reshape(-1, picture.shape[2]), axis=0).shape[0] > 100


@pytest.mark.skipif(not hasattr(fskdemod, "receive"), reason="built without the receiver")
def test_plot_decode_without_a_signal_and_channels(signals, tmp_path):
    """Hiss alone is refused as such, not as a short file; a stereo file whose first channel
    is hiss decodes from the channel chosen, and without it the refusal points to --channel."""
    soundfile = need("soundfile")
    hello = samples_of(signals["hello"])
    hiss = np.random.default_rng(3).normal(0, 2000, 11 * 48000).round().astype(np.int16)
    stereo = np.stack([hiss[: len(hello)], hello], axis=1)
    soundfile.write(tmp_path / "hiss.wav", hiss, 48000, subtype="PCM_16")
    soundfile.write(tmp_path / "stereo.wav", stereo, 48000, subtype="PCM_16")
    png = tmp_path / "out.png"
    cases = [
        (["hiss.wav"], 3, b"", "no two-tone FSK signal found"),
        (["stereo.wav"], 3, b"", "in channel 1 of 2; choose another with --channel N"),
        (["--channel", "2", "stereo.wav"], 0, b"Hello, world!\n", ""),
        (["--channel", "3", "stereo.wav"], 2, b"", "has 2 channels, no channel 3"),
    ]
    for args, status, out, err in cases:
        done = plot_decode(*args[:-1], tmp_path / args[-1], png)
        assert (done.returncode, done.stdout) == (status, out), (args, done.stderr)
        assert err in done.stderr.decode(), (args, done.stderr)
        assert "shorter than one frame" not in done.stderr.decode()
