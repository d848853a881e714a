// The Python module fskdemod._fskdemod: the demodulator (decode, Demodulator with per-frame
// reports as a numpy structured array) and the serial text decoder (TextDecoder). Samples come
// in through the buffer protocol without a copy; long runs release the GIL.
#include <fskdemod/demodulator.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rx/text_decoder.h"
#ifdef FSKDEMOD_PYTHON_RECEIVER
#include "rx/modes.h"
#include "rx/receiver.h"
#endif

namespace py = pybind11;

namespace {

// One row of Demodulator.reports(): FrameReport with the character as a one-byte string.
struct ReportRow {
    // A new field has to be added in three places: here, in rowOf(), which fills the fields by
    // position, and in the PYBIND11_NUMPY_DTYPE list, which names them. numpy reads rows straight
    // from memory laid out as this struct, so a field missing from that list would not show up in
    // the dtype.
    uint64_t index;
    int64_t position;
    // An array of one char, without a terminating zero, because pybind11 maps a char array to
    // numpy's fixed-length bytes type (here S1). A plain char would reach Python as a small
    // integer.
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
    // The initialisers match the fields by position, not by name, so their order must follow
    // ReportRow's declaration. Swapping two neighbours of the same type, such as bin and shift,
    // would still compile and would exchange two columns in Python.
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

// The conversion to int16 for items of another buffer format: each kind of audio has its own
// full scale, and a float's conversion applied to integers would give other samples.
std::string conversion(std::string_view code, py::ssize_t itemsize) {
    constexpr char kReadAsInt16[] = "read the file as int16 (soundfile.read(path, dtype='int16'))";
    // Floats are sorted out before the item size is looked at below: a float32 item is 4 bytes
    // too, and the shift by 16 advised for 32-bit integers does not work on floats.
    const bool floating = code == "f" || code == "d" || code == "e" || code == "g";
    const bool bytes = code == "B" || code == "b" || code == "c" || code == "s";
    if (floating) {
        return std::string(
                   "convert float audio in [-1, 1] with "
                   "numpy.round(x * 32767).astype(numpy.int16), or ") +
               kReadAsInt16;
    }
    // A plain bytes object lands here, since its buffer format is "B". Whether such bytes are raw
    // 16-bit samples or 8-bit audio cannot be told from the format, so the message gives advice
    // for both.
    if (bytes) {
        return std::string(
                   "bytes of raw 16-bit little-endian samples convert with "
                   "numpy.frombuffer(data, dtype='<i2'); for 8-bit audio, ") +
               kReadAsInt16;
    }
    // Only integers and unusual formats are left at this point. The shift maps full scale to full
    // scale: the 32-bit value 6553600 is 100 * 65536 and becomes 100, where a bare astype(int16)
    // would keep just the low 16 bits.
    if (itemsize == 4) {
        return std::string("for 32-bit audio (full scale 2**31), ") + kReadAsInt16 +
               ", or convert with (x >> 16).astype(numpy.int16)";
    }
    return std::string(
               "integers that hold 16-bit samples convert with x.astype(numpy.int16); "
               "for audio of another width, ") +
           kReadAsInt16;
}

// A view of the caller's samples that holds their buffer until it goes. Anything but a
// one-dimensional, contiguous int16 buffer in the host's byte order is refused with the reason
// and the conversion that would make it acceptable: a silent conversion (of float, of another
// byte order, of a second channel) could hand the demodulator other samples than meant.
class Samples {
  public:
    explicit Samples(py::handle obj) {
        // This test has to come before the borrow below, because reinterpret_borrow checks nothing
        // itself. A Python list, for example, has no buffer and ends here with "got list". An
        // object or item type that does not fit raises TypeError; int16 items in the wrong byte
        // order or layout raise ValueError.
        if (!PyObject_CheckBuffer(obj.ptr())) {
            throw py::type_error(std::string("samples: ") + kExpected + ", got " +
                                 std::string(py::str(py::type::handle_of(obj).attr("__name__"))));
        }
        // The buffer_info keeps the exporter's view open until this object is destroyed, which
        // keeps the memory in place while the demodulator reads it without the GIL. Opening and
        // releasing the view are Python calls, so a Samples must be created and destroyed with the
        // GIL held.
        buffer_ = py::reinterpret_borrow<py::buffer>(obj).request();
        const std::string format = buffer_.format;
        // The byte-order prefix of a buffer format: '@' and '=' native, '<' little, '>' and '!'
        // big-endian.
        char order = '@';
        // A view into the local string format, which must stay alive and unchanged as long as code
        // is used, including the call to conversion() below.
        std::string_view code = format;
        if (!code.empty() &&
            std::string_view("@=<>!").find(code.front()) != std::string_view::npos) {
            order = code.front();
            code.remove_prefix(1);
        }
        const bool little_host = std::endian::native == std::endian::little;
        // On a little-endian host ">h" and "!h" count as swapped, while "<h", "=h", "@h" and a
        // bare "h" pass. On a big-endian host only "<h" is swapped.
        const bool swapped =
            (little_host && (order == '>' || order == '!')) || (!little_host && order == '<');
        // The type is judged before the byte order, so big-endian float data is told how to
        // convert floats rather than how to swap bytes. Unsigned 16-bit items ("H") are refused
        // here too, although their size is 2.
        if (code != "h" || buffer_.itemsize != 2) {
            throw py::type_error(std::string("samples: ") + kExpected + ", got items of format '" +
                                 format + "'; " + conversion(code, buffer_.itemsize));
        }
        if (swapped) {
            throw py::value_error(std::string("samples: ") + kExpected +
                                  ", got int16 of the other byte order; convert with "
                                  "samples.astype(numpy.int16)");
        }
        // The dimension count must be settled before the stride test below, which reads shape[0]
        // and strides[0]; a zero-dimensional array has neither.
        if (buffer_.ndim != 1) {
            throw py::value_error(std::string("samples: ") + kExpected + ", got " +
                                  std::to_string(buffer_.ndim) +
                                  " dimensions; for one channel of a (frames, channels) array "
                                  "take numpy.ascontiguousarray(samples[:, 0])");
        }
        // span() walks the memory item by item, so neighbours must be 2 bytes apart. Every second
        // sample (stride 4) and a reversed view (stride -2) are both refused. With zero or one
        // item the stride is never used, so its value does not matter.
        if (buffer_.shape[0] > 1 && buffer_.strides[0] != 2) {
            throw py::value_error(std::string("samples: ") + kExpected +
                                  ", got a strided view; copy it with "
                                  "numpy.ascontiguousarray(samples)");
        }
    }

    std::span<const int16_t> span() const {
        // size counts items, not bytes, and for one dimension equals shape[0]. The span owns
        // nothing: it is valid only while this Samples object lives.
        return {static_cast<const int16_t*>(buffer_.ptr), static_cast<std::size_t>(buffer_.size)};
    }

  private:
    py::buffer_info buffer_;
};

// Holds a vector's storage for the numpy array that views it.
template <typename T>
py::array_t<T> toArray(std::vector<T>&& rows) {
    // Moving the vector to the heap keeps its storage where it is, so the rows are not copied, and
    // leaves the caller's vector empty. The capsule becomes the array's base object: when the last
    // array or view that refers to it goes, its destructor deletes the vector. Without a base,
    // py::array_t would copy the data instead.
    auto* owned = new std::vector<T>(std::move(rows));
    py::capsule free(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(static_cast<py::ssize_t>(owned->size()), owned->data(), free);
}

// The serial format from Python's arguments, checked as the programs check their options.
fsk::rx::SerialFormat checkedFormat(int data_bits, int start_bits, double stop_bits, bool baudot) {
    fsk::rx::SerialFormat f;
    // An 8 the caller wrote out cannot be told from the default, so both turn into 5 with baudot.
    // Any other explicit value stays and is judged below: baudot with 7 data bits is an error, not
    // a silent change.
    if (baudot && data_bits == 8) {
        data_bits = 5;  // the default data bits give way to ITA2's 5
    }
    // The general range comes first, so baudot with 9 data bits gets this message, and the baudot
    // message below is left for 6 and 7.
    if (data_bits < 5 || data_bits > 8) {
        throw py::value_error("data_bits: expected 5 to 8, got " + std::to_string(data_bits));
    }
    if (baudot && data_bits != 5) {
        throw py::value_error("data_bits: baudot takes 5 data bits, got " +
                              std::to_string(data_bits));
    }
    if (start_bits != 1 && start_bits != 2) {
        throw py::value_error("start_bits: expected 1 or 2, got " + std::to_string(start_bits));
    }
    // Exact comparison works because 1, 1.5 and 2 have exact binary representations. A NaN differs
    // from all three and is refused as well.
    if (stop_bits != 1.0 && stop_bits != 1.5 && stop_bits != 2.0) {
        throw py::value_error("stop_bits: expected 1, 1.5 or 2, got " + std::to_string(stop_bits));
    }
    f.data_bits = data_bits;
    f.start_bits = start_bits;
    // Counting in half bits keeps the format in whole numbers: 1, 1.5 and 2 stop bits become 2, 3
    // and 4.
    f.stop_halves = static_cast<int>(stop_bits * 2);
    f.baudot = baudot;
    return f;
}

// Serialises a thread's use of one object while its GIL is released: a second thread gets an
// error instead of a data race.
class Busy {
  public:
    // The lock is tried, not waited for. A caller gets here with the GIL held, and the thread that
    // owns the mutex may need the GIL back before it can unlock, so waiting here could leave both
    // stuck. The exception reaches Python as a RuntimeError.
    explicit Busy(std::mutex& m) : lock_(m, std::try_to_lock) {
        if (!lock_.owns_lock()) {
            throw std::runtime_error("in use by another thread: give each thread its own object");
        }
    }

  private:
    // Unlocks when the Busy goes out of scope, so it has to be a named local variable: an unnamed
    // temporary would give the mutex back at the end of its own statement.
    std::unique_lock<std::mutex> lock_;
};

// Demodulator::feed() and finish() with each frame's report, and optionally its spectrum, kept
// as the frame runs.
class Stream {
  public:
    Stream(bool keep_reports, bool keep_spectra)
        : keep_reports_(keep_reports), keep_spectra_(keep_spectra) {}

    std::string feed(std::span<const int16_t> samples) {
        // The demodulator calls take() during this call, so the reports and spectra are gathered
        // by the time the characters are returned. No Python object is touched on this path, which
        // is what lets the binding run it without the GIL.
        return demod_.feed(samples, [this](const fsk::FrameReport& r) { take(r); });
    }

    std::string finish() {
        return demod_.finish([this](const fsk::FrameReport& r) { take(r); });
    }

    py::array_t<ReportRow> reports(bool clear) {
        if (clear) {
            // The rows go to numpy without a copy, and the move leaves reports_ empty, ready for
            // the next frame. The frame count is kept apart in frames_ and does not start again.
            return toArray(std::move(reports_));
        }
        // With no base object given, py::array_t copies the rows. The array therefore stays valid
        // when a later feed() makes reports_ grow and move its storage.
        return py::array_t<ReportRow>(static_cast<py::ssize_t>(reports_.size()), reports_.data());
    }

    // Frames × SEARCH_BINS magnitudes, a copy or (clear) handed over.
    py::array_t<float> spectra(bool clear) {
        // The division relies on take() adding exactly SEARCH_BINS values for each frame. With
        // spectra off, or before the first frame, it gives an array of 0 rows that still has
        // SEARCH_BINS columns.
        const auto rows = static_cast<py::ssize_t>(spectra_.size() / fsk::SEARCH_BINS);
        py::array_t<float> out({rows, static_cast<py::ssize_t>(fsk::SEARCH_BINS)});
        // The values are copied with clear as well as without. numpy's default row-major order is
        // the order in which take() appended them, so one flat copy fills the rows in turn.
        std::copy(spectra_.begin(), spectra_.end(), out.mutable_data());
        if (clear) {
            // Swapping with a temporary gives the storage back to the allocator at once, whereas
            // clear() would keep the capacity. The copy above must already be done by then.
            std::vector<float>().swap(spectra_);
        }
        return out;
    }

    std::size_t held() const { return demod_.held(); }
    uint64_t frames() const { return frames_; }
    // The methods of this class do not lock anything themselves. The bindings of feed(), finish(),
    // reports() and spectra() take a Busy on this mutex before they call in, and a new binding
    // that touches the demodulator or the collected rows has to do the same.
    std::mutex& mutex() { return mutex_; }

  private:
    void take(const fsk::FrameReport& report) {
        // Counted whether or not anything is kept, so frames() is right with reports=False and
        // after the collections have been handed over.
        ++frames_;
        if (keep_reports_) {
            reports_.push_back(rowOf(report));
        }
        if (keep_spectra_) {
            // The spectrum is read inside the report's callback, while the demodulator is at that
            // frame. Row i of the spectra therefore belongs to row i of the reports, as long as
            // both are kept and cleared together.
            const auto m = demod_.magnitudes();
            spectra_.insert(spectra_.end(), m.begin(), m.end());
        }
    }

    // Carries the samples held between calls, which is why one Stream stands for one signal, and
    // why two threads must not feed it at once.
    fsk::Demodulator demod_;
    bool keep_reports_;
    bool keep_spectra_;
    uint64_t frames_ = 0;
    std::vector<ReportRow> reports_;
    std::vector<float> spectra_;  // SEARCH_BINS a frame, in single precision: a picture's
    std::mutex mutex_;
};

// The serial text decoder with its events gathered for Python. feed() runs without the GIL, so
// every call that touches the decoder or what it gathered takes the busy lock.
class TextDecoder {
  public:
    // The decoder keeps a callback that holds this object's address, so a TextDecoder must stay
    // where it was built. The mutex member already rules out copying and moving it.
    explicit TextDecoder(const fsk::rx::SerialFormat& format)
        : decoder_([this](const fsk::rx::Event& e) { take(e); }, format) {}

    py::bytes feed(std::string_view characters) {
        // Taken while the GIL is still held and released only after the bytes have been taken out,
        // so another thread can neither add to bytes_ nor empty it in between.
        const Busy busy(mutex_);
        {
            // The inner block ends the release before takeBytes(), which creates a Python object
            // and needs the GIL. The loop touches only C++ state: take() appends to a string and a
            // vector.
            py::gil_scoped_release release;
            for (const char c : characters) {
                decoder_.feed(c);
            }
        }
        return takeBytes();
    }

    py::bytes finish() {
        const Busy busy(mutex_);
        // The GIL is kept here, unlike in feed(). Events the decoder gives out while finishing
        // still pass through take(), so takeBytes() has to come after this call.
        decoder_.finish();
        return takeBytes();
    }

    std::vector<fsk::rx::Event> events(bool clear) {
        const Busy busy(mutex_);
        if (!clear) {
            // A copy, made while the lock is held; pybind11 turns it into a Python list after the
            // return. The collection stays and goes on growing, so a long stream needs clear=True
            // now and then to keep memory bounded.
            return events_;
        }
        return std::exchange(events_, {});
    }

    fsk::rx::Counts counts() {
        const Busy busy(mutex_);
        return decoder_.counts();
    }

  private:
    void take(const fsk::rx::Event& e) {
        // A byte goes both into the text and into the event list, while the other kinds appear
        // only as events. The text handed to Python is thus the Byte events' values in order,
        // whatever happened between them.
        if (e.kind == fsk::rx::Event::Kind::Byte) {
            bytes_ += static_cast<char>(e.byte);
        }
        events_.push_back(e);
    }

    // The exchange empties bytes_ so that each byte is returned once, by the call that decided it.
    // The caller must hold both the busy lock and the GIL.
    py::bytes takeBytes() { return py::bytes(std::exchange(bytes_, {})); }

    // bytes_ and events_ are declared before decoder_, so they exist before it and outlast it. The
    // decoder's callback writes to both, and this order keeps them valid for the decoder's whole
    // life.
    std::string bytes_;
    std::vector<fsk::rx::Event> events_;
    fsk::rx::Decoder decoder_;
    std::mutex mutex_;
};

#ifdef FSKDEMOD_PYTHON_RECEIVER
// A decoder event with the time in the input where its frame began.
struct TimedEvent : fsk::rx::Event {
    double time = 0;  // seconds; for the end of the input, its length
};

// What receive() gives back, its arrays made once.
struct Reception {
    // This member and the arrays below are Python objects, so a Reception may be created, moved
    // and destroyed only with the GIL held. Run carries the same results as plain C++ data until
    // then.
    py::bytes text;
    std::string characters;
    fsk::rx::Measurement measurement;
    fsk::rx::Conditioning conditioning;
    double conditioned_rate = 0;
    py::array_t<int16_t> conditioned;
    py::array_t<ReportRow> reports;
    py::array_t<double> frame_times;
    std::vector<TimedEvent> events;
    std::vector<fsk::rx::Transmission> transmissions;
    bool read_as_is = false;
    std::string problem;
};

// What went wrong, as fskrx says it on standard error: a signal measured that gave no byte, or
// a decode so poor that it is mostly noise (at least 5 framing errors, over 2 % of the bytes).
// Empty where neither holds.
std::string problemOf(const fsk::rx::Received& r) {
    // Summed over all transmissions, so one short noisy transmission beside a long good one may
    // not be enough to report a poor decode.
    uint64_t bytes = 0, errors = 0;
    for (const fsk::rx::Transmission& t : r.transmissions) {
        bytes += t.bytes;
        errors += t.framing_errors;
    }
    char line[200];
    // Looked at first, and a reading without measurement (read_as_is) is left out of it. The
    // message goes into a buffer of fixed size, where snprintf cuts off anything too long instead
    // of writing past the end.
    if (r.measurement.found && !r.read_as_is && r.text.empty()) {
        std::snprintf(line, sizeof line,
                      "a signal was measured (mark %.1f Hz, space %.1f Hz, %g baud), but nothing "
                      "decoded from it",
                      r.measurement.mark.hz, r.measurement.space.hz, r.measurement.baud);
        return line;
    }
    // Both limits must be passed. 5 errors in 100 bytes are reported (5 > 2); 5 in 1000 are not (5
    // < 20); 4 errors are never reported, however few the bytes. With no bytes at all, 5 errors
    // are enough, and since the share is never divided out, zero bytes need no special case.
    if (errors >= 5 && static_cast<double>(errors) > 0.02 * static_cast<double>(bytes)) {
        std::snprintf(
            line, sizeof line, "a poor decode: %llu framing errors in %llu bytes, mostly noise",
            static_cast<unsigned long long>(errors), static_cast<unsigned long long>(bytes));
        return line;
    }
    return {};
}

// "Name(field=repr, ...)": how the receiver's results print, as a dataclass's would.
std::string reprOf(const char* name,
                   std::initializer_list<std::pair<const char*, std::string>> fields) {
    std::string out = std::string(name) + "(";
    // Empty for the first field and ", " from then on, so no comma has to be removed at the end:
    // the fields hz and dbfs of a ToneLevel give "ToneLevel(hz=1200.0, dbfs=-3.0)".
    const char* separator = "";
    for (const auto& [field, value] : fields) {
        out += separator + std::string(field) + "=" + value;
        separator = ", ";
    }
    return out + ")";
}

std::string rep(const py::handle& value) {
    // Python's own repr writes the value: floats come out in the shortest form that reads back the
    // same, where std::to_string would cut them to six decimals, and bound types use their own
    // __repr__. It calls into Python and needs the GIL.
    return py::repr(value);
}

// A long array by its length only, as "<N samples>".
std::string countOf(std::size_t n, const char* what) {
    return "<" + std::to_string(n) + " " + what + ">";
}

double checkedHz(const char* name, double value, bool zero_allowed) {
    // isfinite() is what catches a NaN, because every comparison with one is false. Zero passes
    // only where it stands for "not known".
    if (!std::isfinite(value) || value < 0 || (!zero_allowed && value == 0)) {
        throw py::value_error(std::string(name) + ": expected a finite number of Hz above 0" +
                              (zero_allowed ? " (0: measure it)" : "") + ", got " +
                              std::to_string(value));
    }
    return value;
}

// The receiver's run, with the reports and event times gathered: no Python objects, so that it
// runs without the GIL.
struct Run {
    // The vectors below are built from received in run(), and toPython() later moves the parts out
    // one by one, so a Run can be converted only once.
    fsk::rx::Received received;
    std::vector<ReportRow> rows;
    std::vector<double> times;
    std::vector<TimedEvent> events;
};

Run run(std::span<const int16_t> samples, double rate, const fsk::rx::ReceiverOptions& options) {
    // The receiver does all its work in this call; what follows only rearranges its results. The
    // reference r points into out, so nothing may be moved out of out.received before the loops
    // are done.
    Run out{fsk::rx::receive(samples, rate, options), {}, {}, {}};
    const fsk::rx::Received& r = out.received;
    out.rows.reserve(r.frames.size());
    out.times.reserve(r.frames.size());
    for (const fsk::rx::Frame& f : r.frames) {
        // rows and times are filled in step, so entry i of both describes frame i. The events
        // below depend on this when they look up a time by frame index.
        out.rows.push_back(rowOf(f.report));
        out.times.push_back(f.input_time);
    }
    // One transmission: an event's index is that of the frame it points at, or the end of the
    // input after the last frame.
    const double end = static_cast<double>(samples.size()) / rate;
    out.events.reserve(r.events.size());
    for (const fsk::rx::Event& e : r.events) {
        TimedEvent t;
        static_cast<fsk::rx::Event&>(t) = e;
        // With 10 frames, an event at index 9 gets the start of the last frame, and one at index
        // 10 gets the length of the input: 48000 samples at a rate of 8000 give 6 seconds. The
        // test also keeps the lookup inside the vector when there are no frames.
        t.time = e.index < out.times.size() ? out.times[e.index] : end;
        out.events.push_back(t);
    }
    return out;
}

Reception toPython(Run&& run, double rate) {
    fsk::rx::Received& r = run.received;
    Reception out;
    out.problem = problemOf(r);  // before its transmissions are moved out
    // py::bytes copies the text. It is not a str because decoded data may hold any byte value,
    // including ones that are not valid UTF-8.
    out.text = py::bytes(r.text);
    out.characters = std::move(r.characters);
    out.measurement = std::move(r.measurement);
    out.conditioning = r.conditioning;
    // Without active conditioning the demodulator's samples are still at the input's rate, so that
    // rate is given instead of the one in the conditioning record.
    out.conditioned_rate = r.conditioning.active ? r.conditioning.rate : rate;
    // The samples and the two arrays after it are handed to numpy without a copy, which matters
    // for a long recording. The vectors they come from are empty afterwards.
    out.conditioned = toArray(std::move(r.conditioned));
    out.reports = toArray(std::move(run.rows));
    out.frame_times = toArray(std::move(run.times));
    out.events = std::move(run.events);
    out.transmissions = std::move(r.transmissions);
    out.read_as_is = r.read_as_is;
    return out;
}
#endif

}  // namespace

PYBIND11_MODULE(_fskdemod, m) {
    // Registers ReportRow with pybind11 and has to run before anything asks for its dtype,
    // beginning with REPORT_DTYPE a few lines below and including every array of reports made
    // later.
    PYBIND11_NUMPY_DTYPE(ReportRow, index, position, character, locked, bin, shift, magnitude,
                         recorded, opposite_magnitude, adjustment, next_adjustment);
    m.doc() = "The fskdemod demodulator and receiver, on numpy arrays of int16 samples.";
    m.attr("__version__") = fsk::version();
    m.attr("FRAME_SAMPLES") = fsk::FRAME_SAMPLES;
    m.attr("FFT_SIZE") = fsk::FFT_SIZE;
    m.attr("FSK_SHIFT") = fsk::FSK_SHIFT;
    m.attr("FSK_ERR") = fsk::FSK_ERR;
    m.attr("REPORT_DTYPE") = py::dtype::of<ReportRow>();
    m.attr("SEARCH_BINS") = fsk::SEARCH_BINS;
    m.def("full_scale_magnitude", &fsk::fullScaleMagnitude,
          "The magnitude a full-scale sine (amplitude 32768) on a bin's centre gives in a "
          "frame's spectrum: the reference for levels in dBFS.");

    m.def(
        "decode",
        [](py::handle samples) {
            // The checks need the GIL, so they come before its release. Locals are destroyed in
            // reverse order, so the GIL is back before the Samples object gives up its buffer. The
            // demodulator below is a new temporary for each call; no state is shared between
            // threads, and no Busy is needed.
            const Samples in(samples);
            py::gil_scoped_release release;
            return fsk::Demodulator().decode(in.span());
        },
        py::arg("samples"),
        R"(Returns the characters fskdemod prints for these samples, without its closing line.

samples: a one-dimensional, contiguous array of int16 samples in the machine's byte order.
One character per 480 samples: '.' without a carrier, else '0' or '1'.)");

    // Python's Demodulator is the Stream class above, not fsk::Demodulator itself, which is its
    // member.
    py::class_<Stream>(m, "Demodulator", R"(One stream of samples fed in pieces of any size.

The characters of all feed() calls and of finish() are exactly what fskdemod prints for the
samples, however they are split. Each frame's report is kept (unless reports=False) and
returned by reports() as a numpy structured array of dtype REPORT_DTYPE; with spectra=True, each
frame's spectrum too, returned by spectra().)")
        .def(py::init<bool, bool>(), py::arg("reports") = true, py::arg("spectra") = false)
        .def(
            "feed",
            [](Stream& s, py::handle samples) {
                // The order of these locals matters. The samples are checked and the lock is tried
                // with the GIL held; only then is the GIL released. On the way out the GIL is
                // regained first, then the mutex is unlocked, then the buffer is let go. Samples
                // that are refused raise before the stream is touched, so it can go on with
                // corrected input.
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
                // Without the lock, this call could read the vector while another thread's feed()
                // is appending to it without the GIL. As it is, it raises RuntimeError while a
                // feed() is running.
                const Busy busy(s.mutex());
                return s.reports(clear);
            },
            py::arg("clear") = false,
            "The reports of the frames run so far, one row per character, as a numpy "
            "structured array (a copy); clear=True hands them over and starts a new "
            "collection, so a long stream can be read in pieces.")
        .def(
            "spectra",
            [](Stream& s, bool clear) {
                const Busy busy(s.mutex());
                return s.spectra(clear);
            },
            py::arg("clear") = false,
            "With spectra=True: the magnitudes of each frame's spectrum in the bins the tracker "
            "searched, a row per frame and SEARCH_BINS columns (float32; against "
            "full_scale_magnitude() for dBFS); clear=True hands them over as reports() does. "
            "Without it, no rows.")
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
    // The class gets a variable of its own because the enum is registered inside its scope, as
    // Event.Kind, before the field of that type is added to it.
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
        .def_readonly("bad_stop", &fsk::rx::Event::bad_stop)
        .def_readonly("counts", &fsk::rx::Event::counts)
        .def("__repr__", [](const fsk::rx::Event& e) {
            // The enum's own text names the kind, so a byte event prints as "Event(Kind.BYTE,
            // transmission=1, index=12, byte=65)". The byte is shown for that kind alone.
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
        .def(py::init([](int data_bits, int start_bits, double stop_bits, bool baudot) {
                 // Built straight on the heap, because the object cannot be moved after
                 // construction. checkedFormat() runs first, so a bad option raises ValueError and
                 // no decoder is made.
                 return std::make_unique<TextDecoder>(
                     checkedFormat(data_bits, start_bits, stop_bits, baudot));
             }),
             py::arg("data_bits") = 8, py::kw_only(), py::arg("start_bits") = 1,
             py::arg("stop_bits") = 1.0, py::arg("baudot") = false)
        .def("feed", &TextDecoder::feed, py::arg("characters"))
        .def("finish", &TextDecoder::finish,
             "Ends the input as a newline would; returns the bytes it decided.")
        .def("events", &TextDecoder::events, py::arg("clear") = false)
        .def_property_readonly("counts", &TextDecoder::counts);

#ifdef FSKDEMOD_PYTHON_RECEIVER
    namespace rx = fsk::rx;
    py::class_<rx::ToneLevel>(m, "ToneLevel", "A tone and its level (0 dBFS: a full-scale sine).")
        .def_readonly("hz", &rx::ToneLevel::hz)
        .def_readonly("dbfs", &rx::ToneLevel::dbfs)
        .def("__repr__", [](const rx::ToneLevel& t) {
            return "ToneLevel(hz=" + std::string(py::repr(py::float_(t.hz))) +
                   ", dbfs=" + std::string(py::repr(py::float_(t.dbfs))) + ")";
        });
    py::class_<rx::Measurement>(m, "Measurement", "What the receiver measured of the signal.")
        .def_readonly("found", &rx::Measurement::found,
                      "an FSK signal the demodulator can follow was found")
        .def_readonly("rate", &rx::Measurement::rate, "the input's sample rate, Hz")
        .def_readonly("mark", &rx::Measurement::mark, "the lower tone")
        .def_readonly("space", &rx::Measurement::space, "the higher tone")
        .def_readonly("baud", &rx::Measurement::baud, "symbols a second on the input's clock")
        .def_readonly("nominal_baud", &rx::Measurement::nominal_baud, "the rate the sender meant")
        .def_readonly("clock_error_ppm", &rx::Measurement::clock_error_ppm,
                      "baud = nominal_baud * (1 + clock_error_ppm / 1e6)")
        .def_readonly("symbol_start", &rx::Measurement::symbol_start,
                      "an input sample position where a symbol begins")
        .def_readonly("clock_error_bar_ppm", &rx::Measurement::clock_error_bar_ppm,
                      "the rate's error bar (one standard deviation), ppm")
        .def_readonly("snr_db", &rx::Measurement::snr_db, "signal over noise in the tones' band")
        .def_readonly("strongest", &rx::Measurement::strongest,
                      "where no signal was found, the strongest steady tones, strongest first")
        .def("__repr__", [](const rx::Measurement& x) {
            return reprOf("Measurement",
                          {{"found", rep(py::bool_(x.found))},
                           {"rate", rep(py::float_(x.rate))},
                           {"mark", rep(py::cast(x.mark))},
                           {"space", rep(py::cast(x.space))},
                           {"baud", rep(py::float_(x.baud))},
                           {"nominal_baud", rep(py::float_(x.nominal_baud))},
                           {"clock_error_ppm", rep(py::float_(x.clock_error_ppm))},
                           {"clock_error_bar_ppm", rep(py::float_(x.clock_error_bar_ppm))},
                           {"symbol_start", rep(py::float_(x.symbol_start))},
                           {"snr_db", rep(py::float_(x.snr_db))},
                           {"strongest", rep(py::cast(x.strongest))}});
        });
    py::class_<rx::ConditionStats>(m, "ConditionStats")
        .def_readonly("input_samples", &rx::ConditionStats::input_samples)
        .def_readonly("output_samples", &rx::ConditionStats::output_samples)
        .def_readonly("padding", &rx::ConditionStats::padding)
        .def_readonly("realignments", &rx::ConditionStats::realignments)
        .def_readonly("moved", &rx::ConditionStats::moved)
        .def_readonly("clipped", &rx::ConditionStats::clipped)
        .def_readonly("follow_ppm", &rx::ConditionStats::follow_ppm)
        .def_readonly("follow_min_ppm", &rx::ConditionStats::follow_min_ppm)
        .def_readonly("follow_max_ppm", &rx::ConditionStats::follow_max_ppm)
        .def_readonly("muted", &rx::ConditionStats::muted)
        .def("__repr__", [](const rx::ConditionStats& x) {
            return reprOf("ConditionStats",
                          {{"input_samples", rep(py::int_(x.input_samples))},
                           {"output_samples", rep(py::int_(x.output_samples))},
                           {"padding", rep(py::int_(x.padding))},
                           {"realignments", rep(py::int_(x.realignments))},
                           {"moved", rep(py::int_(x.moved))},
                           {"clipped", rep(py::int_(x.clipped))},
                           {"muted", rep(py::int_(x.muted))},
                           {"follow_ppm", rep(py::float_(x.follow_ppm))},
                           {"follow_min_ppm", rep(py::float_(x.follow_min_ppm))},
                           {"follow_max_ppm", rep(py::float_(x.follow_max_ppm))}});
        });
    py::class_<rx::Conditioning>(m, "Conditioning", "What the conditioning did to the samples.")
        .def_readonly("active", &rx::Conditioning::active)
        .def_readonly("rate", &rx::Conditioning::rate, "the conditioned rate, 480 * baud")
        .def_readonly("ratio", &rx::Conditioning::ratio, "conditioned samples per input sample")
        .def_readonly("low_hz", &rx::Conditioning::low_hz)
        .def_readonly("high_hz", &rx::Conditioning::high_hz)
        .def_readonly("taps", &rx::Conditioning::taps,
                      "the band-pass's length; 0 (low_hz, high_hz 0 too): the samples went to the "
                      "demodulator as they are, only put on the frame grid")
        .def_readonly("gain", &rx::Conditioning::gain)
        .def_readonly("input_offset_seconds", &rx::Conditioning::input_offset_seconds)
        .def_readonly("transplanted", &rx::Conditioning::transplanted,
                      "the tone transplant instead of the band-pass: tones the demodulator "
                      "cannot follow as they are")
        .def_readonly("stretched", &rx::Conditioning::stretched,
                      "characters whose 1.5 stop bits the transplant made two")
        .def_readonly("mode", &rx::Conditioning::mode, "the mode recognised, if one was")
        .def_readonly("stats", &rx::Conditioning::stats)
        .def("__repr__", [](const rx::Conditioning& x) {
            return reprOf("Conditioning",
                          {{"active", rep(py::bool_(x.active))},
                           {"rate", rep(py::float_(x.rate))},
                           {"ratio", rep(py::float_(x.ratio))},
                           {"low_hz", rep(py::float_(x.low_hz))},
                           {"high_hz", rep(py::float_(x.high_hz))},
                           {"taps", rep(py::int_(x.taps))},
                           {"gain", rep(py::float_(x.gain))},
                           {"input_offset_seconds", rep(py::float_(x.input_offset_seconds))},
                           {"transplanted", rep(py::bool_(x.transplanted))},
                           {"mode", rep(py::str(x.mode))},
                           {"stats", rep(py::cast(x.stats))}});
        });
    py::class_<rx::Transmission>(m, "Transmission",
                                 "One transmission found in the input, measured on its own.")
        .def_readonly("start_seconds", &rx::Transmission::start_seconds)
        .def_readonly("end_seconds", &rx::Transmission::end_seconds)
        .def_readonly("low_hz", &rx::Transmission::low_hz, "the lower tone as first heard")
        .def_readonly("high_hz", &rx::Transmission::high_hz, "the higher tone as first heard")
        .def_readonly("measurement", &rx::Transmission::measurement)
        .def_readonly("bytes", &rx::Transmission::bytes)
        .def_readonly("framing_errors", &rx::Transmission::framing_errors)
        .def("__repr__", [](const rx::Transmission& x) {
            return reprOf("Transmission", {{"start_seconds", rep(py::float_(x.start_seconds))},
                                           {"end_seconds", rep(py::float_(x.end_seconds))},
                                           {"bytes", rep(py::int_(x.bytes))},
                                           {"framing_errors", rep(py::int_(x.framing_errors))},
                                           {"measurement", rep(py::cast(x.measurement))}});
        });
    // Naming rx::Event as the base gives TimedEvent its fields in Python, so only time is added
    // here. pybind11 requires the base to be registered first; this line must stay after the Event
    // class above.
    py::class_<TimedEvent, rx::Event>(m, "TimedEvent", "An Event with its time in the input.")
        .def_readonly("time", &TimedEvent::time, "seconds into the input")
        .def("__repr__", [](const TimedEvent& e) {
            // The cast to the base picks Event's __repr__; without it, repr() would come back to
            // this function without end. The closing bracket is then cut off and the time added,
            // so "Event(..., index=12)" becomes "TimedEvent(..., index=12, time=1.5)".
            const std::string base = py::repr(py::cast(static_cast<const rx::Event&>(e)));
            return "Timed" + base.substr(0, base.size() - 1) +
                   ", time=" + std::string(py::repr(py::float_(e.time))) + ")";
        });
    // Python's name Received belongs to the struct Reception, which holds Python objects, and not
    // to the receiver's own rx::Received.
    py::class_<Reception>(m, "Received", "What receive() decoded and measured.")
        .def_readonly("text", &Reception::text, "the decoded bytes")
        .def_readonly("characters", &Reception::characters, "the demodulator's characters")
        .def_readonly("measurement", &Reception::measurement)
        .def_readonly("conditioning", &Reception::conditioning)
        .def_readonly("conditioned_rate", &Reception::conditioned_rate,
                      "the rate of the samples the demodulator saw")
        .def_readonly("conditioned", &Reception::conditioned,
                      "the samples the demodulator saw (int16)")
        .def_readonly("reports", &Reception::reports,
                      "a row per frame (REPORT_DTYPE); positions count conditioned samples")
        .def_readonly("frame_times", &Reception::frame_times,
                      "seconds into the input where each frame begins; never below 0 (a frame "
                      "begun in the zeros before the input's first sample begins at it)")
        .def_readonly("events", &Reception::events,
                      "the text decoder's events (TimedEvent), the time of each")
        .def_readonly("transmissions", &Reception::transmissions,
                      "each transmission found (Transmission), with its own measurement")
        .def_readonly("read_as_is", &Reception::read_as_is,
                      "keying was heard but nothing measured, and the samples went to the "
                      "demodulator as they are, which read them well")
        .def_readonly("problem", &Reception::problem,
                      "what went wrong, as fskrx says it: a signal measured that gave no byte, "
                      "or a decode so poor that it is mostly noise; empty where neither holds")
        .def("__repr__", [](const Reception& x) {
            // The arrays by their lengths: a recording's samples would fill the screen.
            return reprOf(
                "Received",
                {{"text", rep(x.text)},
                 {"measurement", rep(py::cast(x.measurement))},
                 {"conditioning", rep(py::cast(x.conditioning))},
                 {"conditioned_rate", rep(py::float_(x.conditioned_rate))},
                 {"characters", countOf(x.characters.size(), "characters")},
                 {"conditioned",
                  countOf(static_cast<std::size_t>(x.conditioned.size()), "samples")},
                 {"reports", countOf(static_cast<std::size_t>(x.reports.size()), "frames")},
                 {"events", countOf(x.events.size(), "events")},
                 {"transmissions", countOf(x.transmissions.size(), "transmissions")}});
        });

    m.def(
        "receive",
        [](py::handle samples, double rate, double baud, double mark_hz, double space_hz,
           int data_bits, int start_bits, double stop_bits, bool baudot, bool as_is,
           bool follow_clock, bool condition_always, const std::string& mode) {
            const Samples in(samples);
            rx::ReceiverOptions options;
            // Zero is refused here, unlike for the three values after it: run() divides the number
            // of samples by the rate to find the end of the input.
            checkedHz("rate", rate, false);
            options.known.baud = checkedHz("baud", baud, true);
            options.known.mark_hz = checkedHz("mark_hz", mark_hz, true);
            options.known.space_hz = checkedHz("space_hz", space_hz, true);
            // A mark above the space goes to the tone transplant, which needs the baud.
            if (mark_hz > 0 && space_hz > 0 && mark_hz >= space_hz &&
                !(baud > 0 && mark_hz > space_hz)) {
                // Mark 2200 and space 1200 without a baud end here; with baud=300 they pass. Equal
                // tones end here with or without a baud. If either tone is 0, there is nothing to
                // compare and the test is skipped.
                throw py::value_error(
                    "mark_hz, space_hz: the mark tone is the lower one, unless baud is given");
            }
            // Checked even when a mode is named, so an impossible data_bits is an error there too,
            // although the mode's format then takes its place.
            options.format = checkedFormat(data_bits, start_bits, stop_bits, baudot);
            if (!mode.empty()) {
                const auto named = rx::findMode(mode);
                if (!named) {
                    throw py::value_error("mode: no mode '" + mode + "'");
                }
                // A value above 0 from the caller wins and 0 takes the mode's, each on its own:
                // baud=110 beside a mode keeps 110 and still uses both of the mode's tones.
                options.known.baud = baud > 0 ? baud : named->baud;
                options.known.mark_hz = mark_hz > 0 ? mark_hz : named->mark_hz;
                options.known.space_hz = space_hz > 0 ? space_hz : named->space_hz;
                // The serial format is replaced as a whole. Unlike the baud and the tones,
                // data_bits, start_bits, stop_bits and baudot have no effect once a mode is named.
                options.format = named->format;
            }
            options.as_is = as_is;
            options.follow_clock = follow_clock;
            options.condition_always = condition_always;
            // Declared outside the block so that the result outlives the release of the GIL. A Run
            // holds no Python objects, so it can be filled in without the GIL.
            Run done;
            {
                py::gil_scoped_release release;
                done = run(in.span(), rate, options);
            }
            // The GIL is held again here, as toPython() needs for the arrays it creates. The
            // samples' buffer stays open until this function returns.
            return toPython(std::move(done), rate);
        },
        py::arg("samples"), py::arg("rate"), py::kw_only(), py::arg("baud") = 0.0,
        py::arg("mark_hz") = 0.0, py::arg("space_hz") = 0.0, py::arg("data_bits") = 8,
        py::arg("start_bits") = 1, py::arg("stop_bits") = 1.0, py::arg("baudot") = false,
        py::arg("as_is") = false, py::arg("follow_clock") = true,
        py::arg("condition_always") = false, py::arg("mode") = "",
        R"(The receiver on a recording held in memory: measures the signal (tones, baud, the
sender's clock error, SNR), conditions the samples so that a symbol lasts 480 samples, runs the
demodulator and decodes the text. Returns a Received.

rate: the samples' rate in Hz. baud, mark_hz, space_hz: what is known (0: measure it).
as_is: no measurement nor conditioning, the samples go to the demodulator unchanged.
follow_clock: steer the resampling by the symbols found as the signal goes.
condition_always: condition also a transmission at 480 samples a symbol far above the noise,
which otherwise goes to the demodulator as it is.
mode: a common mode ("rtty", "tdd", "300", "1200", "callerid", "v21", "v23", "same"): its
nominal baud, tones and serial format (baud, mark_hz and space_hz given as well override them);
such tones go through the tone transplant.)");
#endif
}
