// The Python module fskdemod._fskdemod: the demodulator (decode, Demodulator with per-frame
// reports as a numpy structured array) and the serial text decoder (TextDecoder). Samples come
// in through the buffer protocol without a copy; long runs release the GIL.
#include <fskdemod/demodulator.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rx/text_decoder.h"

namespace py = pybind11;

namespace {

// One row of Demodulator.reports(): FrameReport with the character as a one-byte string.
struct ReportRow {
    uint64_t index;
    int64_t position;
    char character[1];
    bool locked;
    int32_t bin;
    int32_t shift;
    double magnitude;
    bool recorded;
    double opposite_magnitude;
    int32_t adjustment;
    int32_t next_adjustment;
};

ReportRow rowOf(const fsk::FrameReport& r) {
    return {r.index,
            r.position,
            {r.character},
            r.locked,
            r.bin,
            r.shift,
            r.magnitude,
            r.recorded,
            r.opposite_magnitude,
            r.adjustment,
            r.next_adjustment};
}

constexpr const char* kExpected =
    "expected a one-dimensional, contiguous array of int16 samples in the machine's byte "
    "order (numpy.int16, array.array('h'))";

// A view of the caller's samples that holds their buffer until it goes. Anything but a
// one-dimensional, contiguous int16 buffer in the host's byte order is refused with the reason
// and the conversion that would make it acceptable: a silent conversion (of float, of another
// byte order, of a second channel) could hand the demodulator other samples than meant.
class Samples {
  public:
    explicit Samples(py::handle obj) {
        if (!PyObject_CheckBuffer(obj.ptr())) {
            throw py::type_error(std::string("samples: ") + kExpected + ", got " +
                                 std::string(py::str(py::type::handle_of(obj).attr("__name__"))));
        }
        buffer_ = py::reinterpret_borrow<py::buffer>(obj).request();
        const std::string format = buffer_.format;
        // The byte-order prefix of a buffer format: '@' and '=' native, '<' little, '>' and '!'
        // big-endian.
        char order = '@';
        std::string_view code = format;
        if (!code.empty() &&
            std::string_view("@=<>!").find(code.front()) != std::string_view::npos) {
            order = code.front();
            code.remove_prefix(1);
        }
        const bool little_host = std::endian::native == std::endian::little;
        const bool swapped =
            (little_host && (order == '>' || order == '!')) || (!little_host && order == '<');
        if (code != "h" || buffer_.itemsize != 2) {
            throw py::type_error(std::string("samples: ") + kExpected + ", got items of format '" +
                                 format + "'; convert float audio in [-1, 1] with " +
                                 "numpy.round(x * 32767).astype(numpy.int16), or read the file " +
                                 "as int16 (soundfile.read(path, dtype='int16'))");
        }
        if (swapped) {
            throw py::value_error(std::string("samples: ") + kExpected +
                                  ", got int16 of the other byte order; convert with "
                                  "samples.astype(numpy.int16)");
        }
        if (buffer_.ndim != 1) {
            throw py::value_error(std::string("samples: ") + kExpected + ", got " +
                                  std::to_string(buffer_.ndim) +
                                  " dimensions; for one channel of a (frames, channels) array "
                                  "take numpy.ascontiguousarray(samples[:, 0])");
        }
        if (buffer_.shape[0] > 1 && buffer_.strides[0] != 2) {
            throw py::value_error(std::string("samples: ") + kExpected +
                                  ", got a strided view; copy it with "
                                  "numpy.ascontiguousarray(samples)");
        }
    }

    std::span<const int16_t> span() const {
        return {static_cast<const int16_t*>(buffer_.ptr), static_cast<std::size_t>(buffer_.size)};
    }

  private:
    py::buffer_info buffer_;
};

// Holds a vector's storage for the numpy array that views it.
template <typename T>
py::array_t<T> toArray(std::vector<T>&& rows) {
    auto* owned = new std::vector<T>(std::move(rows));
    py::capsule free(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(static_cast<py::ssize_t>(owned->size()), owned->data(), free);
}

// Serialises a thread's use of one object while its GIL is released: a second thread gets an
// error instead of a data race.
class Busy {
  public:
    explicit Busy(std::mutex& m) : lock_(m, std::try_to_lock) {
        if (!lock_.owns_lock()) {
            throw std::runtime_error("in use by another thread: give each thread its own object");
        }
    }

  private:
    std::unique_lock<std::mutex> lock_;
};

// Demodulator::feed() and finish() with each frame's report kept: the stream is cut into the
// program's blocks here, so that every frame's report can be read after its pass. Blocks of
// FRAME_SAMPLES go to the demodulator as soon as they are complete, the rest is held for the
// next piece, and finish() passes what is held as the program passes its last, short block.
class Stream {
  public:
    explicit Stream(bool keep_reports) : keep_reports_(keep_reports) {}

    std::string feed(std::span<const int16_t> samples) {
        std::string out;
        out.reserve((held_count_ + samples.size()) / fsk::FRAME_SAMPLES);
        if (held_count_ > 0) {
            const std::size_t n = std::min(held_.size() - held_count_, samples.size());
            std::copy_n(samples.begin(), n, held_.begin() + held_count_);
            held_count_ += n;
            samples = samples.subspan(n);
            if (held_count_ < held_.size()) {
                return out;
            }
            pass({held_.data(), held_count_}, out);
            held_count_ = 0;
        }
        while (samples.size() >= held_.size()) {
            pass(samples.first(held_.size()), out);
            samples = samples.subspan(held_.size());
        }
        std::copy(samples.begin(), samples.end(), held_.begin());
        held_count_ = samples.size();
        return out;
    }

    std::string finish() {
        std::string out;
        if (held_count_ > 0) {
            pass({held_.data(), held_count_}, out);
        }
        held_count_ = 0;
        return out;
    }

    py::array_t<ReportRow> reports(bool clear) {
        if (clear) {
            return toArray(std::move(reports_));
        }
        return py::array_t<ReportRow>(static_cast<py::ssize_t>(reports_.size()), reports_.data());
    }

    std::size_t held() const { return held_count_; }
    uint64_t frames() const { return frames_; }
    std::mutex& mutex() { return mutex_; }

  private:
    void pass(std::span<const int16_t> block, std::string& out) {
        if (const auto c = demod_.pass(block)) {
            out += *c;
            ++frames_;
            if (keep_reports_) {
                reports_.push_back(rowOf(demod_.report()));
            }
        }
    }

    fsk::Demodulator demod_;
    std::array<int16_t, fsk::FRAME_SAMPLES> held_{};
    std::size_t held_count_ = 0;
    bool keep_reports_;
    uint64_t frames_ = 0;
    std::vector<ReportRow> reports_;
    std::mutex mutex_;
};

// The serial text decoder with its events gathered for Python.
class TextDecoder {
  public:
    explicit TextDecoder(int data_bits)
        : decoder_([this](const fsk::rx::Event& e) { take(e); }, checkedBits(data_bits)) {}

    py::bytes feed(std::string_view characters) {
        {
            py::gil_scoped_release release;
            for (const char c : characters) {
                decoder_.feed(c);
            }
        }
        return takeBytes();
    }

    py::bytes finish() {
        decoder_.finish();
        return takeBytes();
    }

    std::vector<fsk::rx::Event> events(bool clear) {
        if (!clear) {
            return events_;
        }
        return std::exchange(events_, {});
    }

    const fsk::rx::Counts& counts() const { return decoder_.counts(); }

  private:
    static int checkedBits(int data_bits) {
        if (data_bits < 5 || data_bits > 8) {
            throw py::value_error("data_bits: expected 5 to 8, got " + std::to_string(data_bits));
        }
        return data_bits;
    }

    void take(const fsk::rx::Event& e) {
        if (e.kind == fsk::rx::Event::Kind::Byte) {
            bytes_ += static_cast<char>(e.byte);
        }
        events_.push_back(e);
    }

    py::bytes takeBytes() { return py::bytes(std::exchange(bytes_, {})); }

    std::string bytes_;
    std::vector<fsk::rx::Event> events_;
    fsk::rx::Decoder decoder_;
};

}  // namespace

PYBIND11_MODULE(_fskdemod, m) {
    PYBIND11_NUMPY_DTYPE(ReportRow, index, position, character, locked, bin, shift, magnitude,
                         recorded, opposite_magnitude, adjustment, next_adjustment);
    m.doc() = "The fskdemod demodulator and receiver, on numpy arrays of int16 samples.";
    m.attr("__version__") = fsk::version();
    m.attr("FRAME_SAMPLES") = fsk::FRAME_SAMPLES;
    m.attr("FFT_SIZE") = fsk::FFT_SIZE;
    m.attr("FSK_SHIFT") = fsk::FSK_SHIFT;
    m.attr("FSK_ERR") = fsk::FSK_ERR;
    m.attr("REPORT_DTYPE") = py::dtype::of<ReportRow>();

    m.def(
        "decode",
        [](py::handle samples) {
            const Samples in(samples);
            py::gil_scoped_release release;
            return fsk::Demodulator().decode(in.span());
        },
        py::arg("samples"),
        R"(Returns the characters fskdemod prints for these samples, without its closing line.

samples: a one-dimensional, contiguous array of int16 samples in the machine's byte order.
One character per 480 samples: '.' without a carrier, else '0' or '1'.)");

    py::class_<Stream>(m, "Demodulator", R"(One stream of samples fed in pieces of any size.

The characters of all feed() calls and of finish() are exactly what fskdemod prints for the
samples, however they are split. Each frame's report is kept (unless reports=False) and
returned by reports() as a numpy structured array of dtype REPORT_DTYPE.)")
        .def(py::init<bool>(), py::arg("reports") = true)
        .def(
            "feed",
            [](Stream& s, py::handle samples) {
                const Samples in(samples);
                const Busy busy(s.mutex());
                py::gil_scoped_release release;
                return s.feed(in.span());
            },
            py::arg("samples"),
            "Passes samples on; returns the characters of the frames they complete. Samples "
            "short of a frame are held for the next call.")
        .def(
            "finish",
            [](Stream& s) {
                const Busy busy(s.mutex());
                return s.finish();
            },
            "Ends the input: passes the held samples as fskdemod passes its last short block "
            "and returns the character they complete, if any. A later feed() starts a new "
            "block of the same stream.")
        .def(
            "reports",
            [](Stream& s, bool clear) {
                const Busy busy(s.mutex());
                return s.reports(clear);
            },
            py::arg("clear") = false,
            "The reports of the frames run so far, one row per character, as a numpy "
            "structured array (a copy); clear=True hands them over and starts a new "
            "collection, so a long stream can be read in pieces.")
        .def_property_readonly("held", &Stream::held, "samples held, short of a frame")
        .def_property_readonly("frames", &Stream::frames, "frames run so far");

    py::class_<fsk::rx::Counts>(m, "Counts", "What a TextDecoder has counted.")
        .def_readonly("transmissions", &fsk::rx::Counts::transmissions)
        .def_readonly("bytes", &fsk::rx::Counts::bytes)
        .def_readonly("framing_errors", &fsk::rx::Counts::framing_errors)
        .def_readonly("reacquisitions", &fsk::rx::Counts::reacquisitions)
        .def_readonly("aborted", &fsk::rx::Counts::aborted)
        .def("__repr__", [](const fsk::rx::Counts& c) {
            return "Counts(transmissions=" + std::to_string(c.transmissions) +
                   ", bytes=" + std::to_string(c.bytes) +
                   ", framing_errors=" + std::to_string(c.framing_errors) +
                   ", reacquisitions=" + std::to_string(c.reacquisitions) +
                   ", aborted=" + std::to_string(c.aborted) + ")";
        });

    using Kind = fsk::rx::Event::Kind;
    py::class_<fsk::rx::Event> event(m, "Event", "Something the text decoder decided.");
    py::enum_<Kind>(event, "Kind")
        .value("CARRIER_FOUND", Kind::CarrierFound)
        .value("CARRIER_LOST", Kind::CarrierLost)
        .value("BYTE", Kind::Byte)
        .value("FRAMING_ERROR", Kind::FramingError)
        .value("SYNCHRONISED", Kind::Synchronised)
        .value("ABORTED", Kind::Aborted)
        .value("END_OF_TRANSMISSION", Kind::EndOfTransmission);
    event.def_readonly("kind", &fsk::rx::Event::kind)
        .def_readonly("transmission", &fsk::rx::Event::transmission)
        .def_readonly("index", &fsk::rx::Event::index, "frame character within the transmission")
        .def_readonly("byte", &fsk::rx::Event::byte)
        .def_readonly("after_error", &fsk::rx::Event::after_error)
        .def_readonly("late_stop", &fsk::rx::Event::late_stop)
        .def_readonly("counts", &fsk::rx::Event::counts)
        .def("__repr__", [](const fsk::rx::Event& e) {
            std::string s = "Event(" + std::string(py::str(py::cast(e.kind))) +
                            ", transmission=" + std::to_string(e.transmission) +
                            ", index=" + std::to_string(e.index);
            if (e.kind == Kind::Byte) {
                s += ", byte=" + std::to_string(e.byte);
            }
            return s + ")";
        });

    py::class_<TextDecoder>(m, "TextDecoder", R"(Frame characters in, serial bytes and events out.

feed() takes fskdemod's characters ('0', '1', '.', a newline ends a transmission, all else is
ignored) and returns the bytes decided so far; events() lists what was decided.)")
        .def(py::init<int>(), py::arg("data_bits") = 8)
        .def("feed", &TextDecoder::feed, py::arg("characters"))
        .def("finish", &TextDecoder::finish,
             "Ends the input as a newline would; returns the bytes it decided.")
        .def("events", &TextDecoder::events, py::arg("clear") = false)
        .def_property_readonly("counts", &TextDecoder::counts);
}
