"""Shared fixtures: the programs of a build folder to compare with, and test signals made by
fskgen and fsknoise as raw bytes.

FSKDEMOD_BUILD names the build folder (default: build/ of this tree). FSKDEMOD_PACKAGE_DIR,
when set, is where the fskdemod under test must be imported from, so that a stale installed
copy is never the one tested.
"""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import fskdemod

SOURCE = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("FSKDEMOD_BUILD", SOURCE / "build"))

package_dir = os.environ.get("FSKDEMOD_PACKAGE_DIR")
if package_dir and pathlib.Path(fskdemod.__file__).parent.resolve() != pathlib.Path(package_dir).resolve():
    raise RuntimeError(f"fskdemod imported from {fskdemod.__file__}, not from {package_dir}")


def program(name):
    path = BUILD / name
    if not path.is_file():
        raise RuntimeError(f"{path} not found: build it, or set FSKDEMOD_BUILD to a build folder")
    return str(path)


def run(name, *args, stdin=b""):
    return subprocess.run([program(name), *args], input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, check=True).stdout


def fskdemod_output(raw):
    """What fskdemod prints for these bytes, without its closing line."""
    out = run("fskdemod", stdin=raw).decode()
    assert out.endswith("\n-- FIN\n")
    return out[: -len("\n-- FIN\n")]


def samples_of(raw):
    """The samples fskdemod reads from these bytes: a trailing odd byte is not a sample."""
    return np.frombuffer(raw[: len(raw) // 2 * 2], dtype="<i2")


def _signals():
    text = "The quick brown fox jumps over the lazy dog 0123456789"
    clean = run("fskgen", "--text", text)
    offset = run("fskgen", "--random", "300", "--seed", "3", "--lead-in", "137")
    noisy = run("fskgen", "--text", text, "--snr", "-12", "--noise-seed", "7")
    rng = np.random.default_rng(11)
    return {
        "hello": (SOURCE / "examples" / "hello.raw").read_bytes(),
        "clean": clean,
        "noisy": noisy,
        "noise_added": run("fsknoise", "--snr", "3", "--seed", "5", stdin=offset),
        "offset": offset,
        "tones": run("fskgen", "--random", "200", "--seed", "4", "-m", "100", "-s", "121",
                     "--lead-in", "29"),
        "fast": run("fskgen", "--random", "400", "--seed", "5", "-m", "60", "-s", "81", "-n",
                    "300", "--snr", "6"),
        "random": rng.integers(-32768, 32768, 150000, dtype=np.int16).tobytes(),
        # Short last blocks: of 450 and 470 samples, each completing a frame with samples the
        # ring held over, the first with half a sample after it; of 32, completing none.
        "odd": clean[: 960 * 37 + 2 * 450 + 1],
        "short_block": offset[: 960 * 50 + 2 * 470],
        "tiny_block": noisy[: 960 * 20 + 2 * 32],
        "empty": b"",
        "one_sample": clean[:2],
    }


@pytest.fixture(scope="session")
def signals():
    return _signals()


SIGNAL_NAMES = ["hello", "clean", "noisy", "noise_added", "offset", "tones", "fast", "random",
                "odd", "short_block", "tiny_block", "empty", "one_sample"]
