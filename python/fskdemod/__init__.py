"""The fskdemod two-tone FSK demodulator on numpy arrays.

Samples are one-dimensional, contiguous int16 arrays in the machine's byte order (numpy.int16,
array.array('h')); anything else is refused with TypeError or ValueError naming the
conversion to make. Calls that run the demodulator release the GIL, so threads with their own
objects decode side by side.

    decode(samples) -> str           the characters fskdemod prints, without its closing line
    Demodulator()                    the same in pieces: feed(samples) -> str, finish() -> str,
                                     reports() -> per-frame reports (REPORT_DTYPE);
                                     Demodulator(spectra=True): spectra() -> per-frame spectra
    TextDecoder(data_bits=8)         frame characters in: feed(str) -> bytes, events()
    receive(samples, rate, ...)      the receiver: measured, conditioned, demodulated and
                                     decoded (where the package was built with it)
"""

from ._fskdemod import (
    FFT_SIZE,
    FRAME_SAMPLES,
    FSK_ERR,
    FSK_SHIFT,
    REPORT_DTYPE,
    SEARCH_BINS,
    Counts,
    Demodulator,
    Event,
    TextDecoder,
    __version__,
    decode,
    full_scale_magnitude,
)

__all__ = ["FFT_SIZE", "FRAME_SAMPLES", "FSK_ERR", "FSK_SHIFT", "REPORT_DTYPE", "SEARCH_BINS",
           "Counts", "Demodulator", "Event", "TextDecoder", "__version__", "decode",
           "full_scale_magnitude"]

try:  # the receiver, where the package was built with it
    from ._fskdemod import (
        ConditionStats,
        Conditioning,
        Measurement,
        Received,
        TimedEvent,
        ToneLevel,
        receive,
    )
except ImportError:
    pass
else:
    __all__ += ["ConditionStats", "Conditioning", "Measurement", "Received", "TimedEvent",
                "ToneLevel", "receive"]
