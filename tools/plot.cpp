// The decode picture without drawing it: collecting frames with bounded memory and laying
// the picture out. The drawing, with Cairo, is in plot_draw.cpp, built into fskrx's drawing
// module.
#include "tools/plot.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace fskplot {

// An even number of columns, so that halving them leaves whole columns of twice the frames.
Recorder::Recorder(std::size_t max_columns)
    : max_columns_(std::max<std::size_t>(max_columns & ~std::size_t{1}, 2)) {}

// To be called once per frame, in order: frames are numbered by counting these calls, and the
// marks' frame numbers are drawn on the same scale, from 0.
void Recorder::add(const fsk::Demodulator& demod, bool input_heard) {
    add(demod.report(), demod.magnitudes(), input_heard);
}

void Recorder::addByte(uint64_t frame, uint8_t byte) {
    // Bytes and framing errors share one limit; once it is reached, later marks are dropped.
    if (marks_.size() < kMaxMarks) {
        marks_.push_back({frame, byte});
    }
}

void Recorder::addFramingError(uint64_t frame) {
    if (marks_.size() < kMaxMarks) {
        marks_.push_back({frame, -1});
    }
}

namespace {

// `into` must be the earlier of the two, since the bit and the accepted bin are taken from the
// later one.
void merge(Recorder::Column& into, const Recorder::Column& next) {
    for (int b = 0; b < fsk::SEARCH_BINS; ++b) {
        into.magnitude[b] = std::max(into.magnitude[b], next.magnitude[b]);
    }
    // A later column without a lock leaves the earlier accepted bin standing.
    if (next.bin >= 0) {
        into.bin = next.bin;
    }
    into.unlocked = into.unlocked || next.unlocked;
    // One frame that was not muted is enough to clear the flag, so that its spectrum is not hidden
    // under hatching.
    into.muted = into.muted && next.muted;
    into.bit = next.bit;
    // On a tie the earlier move stays: +5 followed by -5 remains +5.
    if (std::abs(next.move) > std::abs(into.move)) {
        into.move = next.move;
    }
}

}  // namespace

// `magnitudes` must hold at least SEARCH_BINS values. The frame becomes a column of its own first,
// then either opens a new column or is merged into the last.
void Recorder::add(const fsk::FrameReport& report, std::span<const double> magnitudes,
                   bool input_heard) {
    Column column;
    bool zeros = true;
    for (int b = 0; b < fsk::SEARCH_BINS; ++b) {
        column.magnitude[b] = static_cast<float>(magnitudes[b]);
        zeros = zeros && magnitudes[b] == 0;
    }
    column.muted = zeros && input_heard;
    column.bin = report.locked ? report.bin : -1;
    column.unlocked = !report.locked;
    column.bit = report.character;
    column.move = report.next_adjustment;

    // With 4 frames to a column, frames 0, 4 and 8 open columns and those between are merged into
    // the last one.
    if (frames_ % frames_per_column_ != 0) {
        merge(columns_.back(), column);
    } else {
        if (columns_.size() == max_columns_) {
            // Full: halve the columns, so a long input costs a fixed amount of memory.
            for (std::size_t i = 0; i < columns_.size() / 2; ++i) {
                // Halving in place works because the sources, 2i and 2i+1, are never behind i.
                // With 3000 columns of one frame, frame 3000 leaves 1500 columns of two, and as
                // 3000 divides by two it still opens a column.
                columns_[i] = columns_[2 * i];
                merge(columns_[i], columns_[2 * i + 1]);
            }
            columns_.resize(columns_.size() / 2);
            frames_per_column_ *= 2;
        }
        columns_.push_back(column);
    }
    ++frames_;
}

Geometry Recorder::geometry(int max_width_px) const {
    Geometry g;
    g.columns = columns_.size();
    g.frames_per_column = frames_per_column_;
    const int plot_px = max_width_px - Geometry::kLeft - Geometry::kRight;
    // At 1400 px, 1312 are left for the columns: 100 columns get 13 px each, 10 are held to 24.
    // 3000 columns get the least, 1 px, and the picture then becomes wider than asked.
    g.column_px = columns_.empty() ? 1
                                   : std::clamp(plot_px / static_cast<int>(columns_.size()), 1,
                                                Geometry::kMaxColumnPx);
    return g;
}

Geometry layout(const Recorder& recorder, const Picture& picture, int max_width_px) {
    Geometry g = recorder.geometry(max_width_px);
    g.top = Geometry::kTitleHeight * (picture.note.empty() ? 1 : 2);
    if (picture.full_band) {
        return g;
    }
    // Starts crossed, so that the first value sets both ends and `high < low` afterwards means
    // that none was found.
    double low = fsk::SEARCH_BINS, high = -1;
    const Lines& l = picture.lines;
    if (picture.rate > 0 && l.mark_hz > 0 && l.space_hz > 0) {
        const double per_bin = static_cast<double>(picture.rate) / fsk::FFT_SIZE;
        for (const double hz : {l.mark_hz, l.space_hz, l.low_hz, l.high_hz}) {
            if (hz > 0) {
                low = std::min(low, hz / per_bin);
                high = std::max(high, hz / per_bin);
            }
        }
    } else {
        for (const auto& c : recorder.columns()) {
            if (c.bin >= 0) {
                low = std::min(low, static_cast<double>(c.bin));
                high = std::max(high, static_cast<double>(c.bin));
            }
        }
    }
    if (high < low) {
        return g;  // nothing to centre on: every bin
    }
    int lo = static_cast<int>(std::floor(low)) - kBandMarginBins;
    int hi = static_cast<int>(std::ceil(high)) + kBandMarginBins;
    // The odd bin goes on top: 5 missing bins put 2 below and 3 above.
    if (hi - lo + 1 < kLeastBandBins) {
        const int grow = kLeastBandBins - (hi - lo + 1);
        lo -= grow / 2;
        hi += grow - grow / 2;
    }
    // Shifted rather than cut at either end of the searched bins.
    if (lo < 0) {
        // `hi` must move before `lo` is cleared: -3 to 20 becomes 0 to 23.
        hi -= lo;
        lo = 0;
    }
    if (hi > fsk::SEARCH_BINS - 1) {
        lo = std::max(0, lo - (hi - (fsk::SEARCH_BINS - 1)));
        hi = fsk::SEARCH_BINS - 1;
    }
    g.bin_low = lo;
    g.bin_high = hi;
    // 60 bins get 6 px each; 30 would get 13 and are held to 8; 300 would get 1 and are raised to
    // 2.
    g.bin_px =
        std::clamp(Geometry::kSpectrumPx / (hi - lo + 1), Geometry::kMinBinPx, Geometry::kMaxBinPx);
    return g;
}

namespace {
// `ending` is four characters and the terminator, and must be in lower case, because only the
// path's characters are folded.
bool endsIn(const std::string& path, const char (&ending)[5]) {
    if (path.size() < 4) {
        return false;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        // The cast matters: std::tolower is undefined for negative values, which a plain char
        // outside ASCII may have.
        if (std::tolower(static_cast<unsigned char>(path[path.size() - 4 + i])) != ending[i]) {
            return false;
        }
    }
    return true;
}
}  // namespace

bool isSvgName(const std::string& path) {
    return endsIn(path, ".svg");
}
bool isPngName(const std::string& path) {
    return endsIn(path, ".png");
}
}  // namespace fskplot
