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


def test_plot_decode(signals, tmp_path):
    soundfile = need("soundfile")
    image = need("matplotlib.image")
    wav, png = tmp_path / "in.wav", tmp_path / "out.png"
    soundfile.write(wav, samples_of(signals["hello"]), 48000, subtype="PCM_16")
    # The example imports the package under test, wherever that is.
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(fskdemod.__file__)))
    done = subprocess.run([sys.executable, str(SOURCE / "examples" / "python" / "plot_decode.py"),
                           str(wav), str(png)], stdout=subprocess.PIPE, env=env, check=True)
    assert done.stdout == b"Hello, world!\n"
    picture = image.imread(png)
    assert picture.ndim == 3 and picture.shape[0] >= 400 and picture.shape[1] >= 600
    # Not a blank canvas: the spectrum fills much of it.
    assert np.unique(picture.reshape(-1, picture.shape[2]), axis=0).shape[0] > 100
