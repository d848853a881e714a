// The picture of a decode that fskrx --plot draws: the spectrogram the tracker searches (by
// default the band around the tones, or bins 0 to SEARCH_BINS-1 of every frame) with the
// accepted bin over it, the measured tones and the band-pass's band marked on it, stretches the
// squelch muted hatched, and strips for the lock state, the bit decided, the frame boundary's
// moves and the decoded text with its framing errors. Where no signal was found, the input as it
// is, the strongest tones and the reason. Here what is recorded and where it goes; the drawing,
// with Cairo, is in tools/plot_draw.h.
#pragma once

#include <fskdemod/constants.h>
#include <fskdemod/demodulator.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fskplot {

// Where things are in the picture, in pixels from its top left corner. Bin b (bin_low to
// bin_high) of column c covers x in [columnLeft(c), columnLeft(c) + column_px) and y in
// [binTop(b), binTop(b) + bin_px); low bins are at the bottom.
struct Geometry {
    static constexpr int kLeft = 72;  // room for the frequency labels
    static constexpr int kRight = 16;
    static constexpr int kTitleHeight = 28;  // the title, and as much again for a note
    static constexpr int kLockHeight = 10;   // strip: green locked, red not locked
    static constexpr int kGap = 4;
    static constexpr int kBitHeight = 24;    // strip: the bit decided, 1 high, 0 low
    static constexpr int kAlignHeight = 24;  // strip: each move of the frame boundary
    static constexpr int kTextHeight = 16;   // strip: the decoded bytes, framing errors in red
    static constexpr int kBottom = 36;       // room for the time labels
    static constexpr int kLegendRows = 3;    // what each colour means
    static constexpr int kLegendRowHeight = 16;
    // Short inputs get wider columns, and the picture a least width, so that the title, the
    // time labels and the legend stay readable.
    static constexpr int kMaxColumnPx = 24;
    static constexpr int kMinWidth = 600;
    // A band of few bins gets taller bins, up to kMaxBinPx, so that the spectrogram keeps
    // about kSpectrumPx of height; the full band has kMinBinPx.
    static constexpr int kMinBinPx = 2;
    static constexpr int kMaxBinPx = 8;
    static constexpr int kSpectrumPx = 400;

    std::size_t columns = 0;
    std::size_t frames_per_column = 1;
    int column_px = 1;
    int bin_low = 0;  // the lowest and highest bins drawn
    int bin_high = fsk::SEARCH_BINS - 1;
    int bin_px = kMinBinPx;
    int top = kTitleHeight;  // below the title (and the note)

    int lockTop() const { return top; }
    int spectrumTop() const { return lockTop() + kLockHeight + kGap; }
    int spectrumHeight() const { return (bin_high - bin_low + 1) * bin_px; }
    int bitTop() const { return spectrumTop() + spectrumHeight() + kGap; }
    int alignTop() const { return bitTop() + kBitHeight + kGap; }
    int textTop() const { return alignTop() + kAlignHeight + kGap; }
    int width() const {
        return std::max(kMinWidth, kLeft + static_cast<int>(columns) * column_px + kRight);
    }
    int legendTop() const { return textTop() + kTextHeight + kBottom; }
    int height() const { return legendTop() + kLegendRows * kLegendRowHeight + 2; }
    int columnLeft(std::size_t column) const {
        return kLeft + static_cast<int>(column) * column_px;
    }
    int binTop(int bin) const { return spectrumTop() + (bin_high - bin) * bin_px; }
    // The pixel row through the middle of (fractional) bin `bin`: where a line at that
    // frequency is drawn.
    int binRow(double bin) const {
        return static_cast<int>(spectrumTop() + (bin_high + 0.5 - bin) * bin_px);
    }
    bool shows(double bin) const { return bin > bin_low - 0.5 && bin < bin_high + 0.5; }
};

// Colours of the overlays, 0-255 RGB; the spectrogram itself is grey.
struct Rgb {
    uint8_t r, g, b;
};
inline constexpr Rgb kTrackedColour{0, 230, 0};
inline constexpr Rgb kLockedColour{0, 150, 0};
inline constexpr Rgb kUnlockedColour{230, 0, 0};
inline constexpr Rgb kBitColour{0, 70, 220};
inline constexpr Rgb kMoveColour{240, 130, 0};
inline constexpr Rgb kToneColour{220, 0, 220};  // the measured tones
inline constexpr Rgb kBandColour{0, 190, 230};  // the band-pass's edges
inline constexpr Rgb kErrorColour{230, 0, 0};   // a framing error
// Frames the squelch muted (zeros where the input held sound): a bluish grey, hatched lighter,
// so that they are taken neither for silence, black, nor for the grey levels of the spectrum.
inline constexpr Rgb kMutedColour{80, 80, 100};
inline constexpr Rgb kHatchColour{140, 140, 165};
inline constexpr Rgb kStrongColour{250, 200, 0};  // the strongest tones, where no signal was found

// Collects what each frame did. Memory stays bounded: past `max_columns` columns, neighbouring
// columns are merged in pairs (a merged column shows the loudest magnitude of each bin, the last
// accepted bin, a missing lock if any frame lacked it, the last bit and the largest move).
class Recorder {
  public:
    explicit Recorder(std::size_t max_columns = 3000);

    // Records the frame the demodulator has just run: its report and the magnitudes of its
    // spectrum's bins 0 to SEARCH_BINS-1. `input_heard`: the input held sound where the frame's
    // samples came from, so that a frame of zeros was muted, not silent.
    void add(const fsk::Demodulator& demod, bool input_heard = false);
    void add(const fsk::FrameReport& report, std::span<const double> magnitudes,
             bool input_heard = false);

    // A decoded byte whose stop bit was frame `frame`, and a framing error there. At most
    // kMaxMarks of them are kept, the first ones.
    static constexpr std::size_t kMaxMarks = 100000;
    void addByte(uint64_t frame, uint8_t byte);
    void addFramingError(uint64_t frame);
    struct Mark {
        uint64_t frame;
        int byte;  // -1: a framing error
    };
    const std::vector<Mark>& marks() const { return marks_; }

    std::size_t frames() const { return frames_; }
    Geometry geometry(int max_width_px = 1400) const;

    struct Column {
        std::array<float, fsk::SEARCH_BINS> magnitude{};
        int32_t bin = -1;  // accepted bin of the column's last locked frame, -1: none locked
        bool unlocked = false;
        char bit = '.';
        int32_t move = 0;    // samples, the largest move in the column
        bool muted = false;  // every frame of the column muted: zeros where the input had sound
    };
    const std::vector<Column>& columns() const { return columns_; }

  private:
    std::size_t max_columns_;
    std::size_t frames_ = 0;
    std::size_t frames_per_column_ = 1;
    std::vector<Column> columns_;
    std::vector<Mark> marks_;
};

// What the receiver measured and did, marked on the spectrogram (0: not drawn).
struct Lines {
    double mark_hz = 0, space_hz = 0;
    double low_hz = 0, high_hz = 0;
    std::vector<double> strongest_hz;  // the strongest steady tones, where no signal was found
};

struct Picture {
    int rate = 0;  // Hz; 0 if unknown: axes in bins and frames instead of Hz and seconds
    std::string title;
    std::string note;  // a second line under the title: why nothing was decoded
    Lines lines;
    // Every bin the tracker searches, instead of the band around the measured tones (or
    // around the bins the tracker accepted).
    bool full_band = false;
};

// The bins drawn by default: the band-pass's band and the tones with half a shift either side,
// or, without a measurement, the accepted bins with as much room; at least three shifts, all
// bins if nothing was accepted.
inline constexpr int kBandMarginBins = fsk::FSK_SHIFT / 2;
inline constexpr int kLeastBandBins = 3 * fsk::FSK_SHIFT;

// Where everything of the picture of `recorder` lies.
Geometry layout(const Recorder& recorder, const Picture& picture, int max_width_px = 1400);

// A picture file's format by its name: its ending, in any case (".svg", ".SVG").
bool isSvgName(const std::string& path);
bool isPngName(const std::string& path);

}  // namespace fskplot
