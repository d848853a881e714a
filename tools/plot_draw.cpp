// The decode picture drawn with Cairo, as SVG or PNG, and the entry point through which fskrx
// reaches it in its drawing module: the only code of fskrx that links Cairo and fontconfig.
#include "tools/plot_draw.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/plot_module.h"

namespace fskplot {

namespace {

void setColour(cairo_t* cr, Rgb c) {
    cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

// A step of 1, 2 or 5 times a power of ten that cuts `range` into about `ticks` pieces.
double niceStep(double range, int ticks) {
    // For a range of 1300 and 8 ticks, `raw` is 162.5 and `magnitude` 100; 100 is too small, so
    // the step is 200. The range must be above zero, or the step would be zero too.
    const double raw = range / ticks;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0}) {
        if (m * magnitude >= raw) {
            return m * magnitude;
        }
    }
    // Reached when `raw` is more than five times the power of ten: 700 gives 1000.
    return 10.0 * magnitude;
}

// Places the ink of `s`, not its baseline: `y` is the middle of its height, and `align_x` says
// which part of its width falls on `x` (0 the left edge, 0.5 the middle, 1 the right edge). The
// bearings are the offsets from Cairo's pen position to the ink, hence subtracted. Font, size and
// colour are whatever the context holds, so the caller sets them first.
void text(cairo_t* cr, double x, double y, const char* s, double align_x) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    cairo_move_to(cr, x - align_x * e.width - e.x_bearing, y - e.height / 2 - e.y_bearing);
    cairo_show_text(cr, s);
}

// The spectrogram: one pixel per column and bin drawn, grey by level (black 70 dB or more below
// the loudest drawn bin of the picture, white at it), then scaled up without smoothing.
void drawSpectrum(cairo_t* cr, const Recorder& rec, const Geometry& g) {
    const auto& columns = rec.columns();
    if (columns.empty()) {
        return;
    }
    const int bins = g.bin_high - g.bin_low + 1;
    float peak = 0;
    for (const auto& c : columns) {
        peak = std::max(peak, *std::max_element(c.magnitude.begin() + g.bin_low,
                                                c.magnitude.begin() + g.bin_high + 1));
    }
    const int w = static_cast<int>(columns.size());
    // RGB24 keeps each pixel in 32 bits with the top byte unused. Rows are `stride` bytes apart,
    // so the row's offset is taken on the byte pointer before the cast.
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, bins);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    constexpr double kRangeDb = 70.0;
    for (int x = 0; x < w; ++x) {
        for (int b = g.bin_low; b <= g.bin_high; ++b) {
            const double m = columns[x].magnitude[b];
            // A magnitude of zero has no logarithm and is put at the bottom of the range, black. A
            // tenth of the peak is -20 dB, which gives 255 × (1 - 20/70), or 182.
            const double db = peak > 0 && m > 0 ? 20.0 * std::log10(m / peak) : -kRangeDb;
            const auto v = static_cast<uint32_t>(
                std::lround(255.0 * std::clamp(1.0 + db / kRangeDb, 0.0, 1.0)));
            // Image rows run downwards, so the highest bin goes to row 0, as in
            // `Geometry::binTop`.
            auto* row = reinterpret_cast<uint32_t*>(data + (g.bin_high - b) * stride);
            row[x] = (v << 16) | (v << 8) | v;
        }
    }
    // Cairo has to be told that the pixels were written behind its back before it uses the surface
    // again.
    cairo_surface_mark_dirty(image);
    cairo_save(cr);
    // Translated before scaling, so that the offset is in picture pixels. After the scaling one
    // unit is one image pixel, `column_px` wide and `bin_px` high.
    cairo_translate(cr, Geometry::kLeft, g.spectrumTop());
    cairo_scale(cr, g.column_px, g.bin_px);
    cairo_set_source_surface(cr, image, 0, 0);
    // The filter belongs to the source pattern, which the call above has just created, so it
    // cannot be set earlier. Without it Cairo would blur neighbouring bins and frames together.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr, 0, 0, w, bins);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);
}

// Grey hatched lighter, in whole pixels: the muted frames' look, in the picture and the legend.
void hatch(cairo_t* cr, double x, double y, double w, double h) {
    // The clip, the antialiasing and the line width set here must not reach the caller's drawing;
    // a clip in particular is widened again only by the restore.
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    setColour(cr, kMutedColour);
    cairo_paint(cr);
    setColour(cr, kHatchColour);
    cairo_set_line_width(cr, 2);
    constexpr double kSpacing = 8;
    // Lines rising to the right, on a grid fixed to the picture so that runs join up.
    const double first = std::floor((x + y) / kSpacing) * kSpacing;
    // Each line holds the points where x + y equals `d`, from the top edge of the rectangle to its
    // bottom edge. With x + y = 121 at the top left corner the first `d` is 120, and the last ones
    // reach the bottom right corner. What sticks out at the sides is cut off by the clip.
    for (double d = first; d <= x + w + y + h; d += kSpacing) {
        cairo_move_to(cr, d - y, y);
        cairo_line_to(cr, d - (y + h), y + h);
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

// Runs of muted columns over the spectrogram.
void drawMuted(cairo_t* cr, const Recorder& rec, const Geometry& g) {
    const auto& columns = rec.columns();
    for (std::size_t c = 0; c < columns.size();) {
        if (!columns[c].muted) {
            ++c;
            continue;
        }
        // Found muted columns are taken as one run and hatched with a single call. `end` goes at
        // least one past `c`, so the outer loop, which has no step of its own, still advances.
        std::size_t end = c;
        while (end < columns.size() && columns[end].muted) {
            ++end;
        }
        hatch(cr, g.columnLeft(c), g.spectrumTop(), static_cast<double>(end - c) * g.column_px,
              g.spectrumHeight());
        c = end;
    }
}

// Draws, column by column, the accepted bin over the spectrogram and the lock, bit and move
// strips. A merged column shows the summary that the recorder kept for its frames.
void drawOverlays(cairo_t* cr, const Recorder& rec, const Geometry& g) {
    const auto& columns = rec.columns();
    const int px = g.column_px;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const auto& col = columns[c];
        const int x = g.columnLeft(c);
        // Also leaves out columns without a lock, whose bin is -1, since `bin_low` is not below 0.
        if (col.bin >= g.bin_low && col.bin <= g.bin_high) {
            setColour(cr, kTrackedColour);
            cairo_rectangle(cr, x, g.binTop(col.bin), px, g.bin_px);
            cairo_fill(cr);
        }
        setColour(cr, col.unlocked ? kUnlockedColour : kLockedColour);
        cairo_rectangle(cr, x, g.lockTop(), px, Geometry::kLockHeight);
        cairo_fill(cr);
        if (col.bit != '.') {
            setColour(cr, kBitColour);
            // In the strip of 24 px a high bit covers rows 2 to 9 and a low one rows 14 to 21, so
            // the two levels never touch.
            const int y = col.bit == '1' ? g.bitTop() + 2 : g.bitTop() + Geometry::kBitHeight - 10;
            cairo_rectangle(cr, x, y, px, 8);
            cairo_fill(cr);
        }
        if (col.move != 0) {
            // Up for a boundary moved later, down for earlier; the height scales with the size
            // up to the largest first step.
            const int half = Geometry::kAlignHeight / 2;
            // `half` is 12, so a move of INITIAL_STEP samples gets 11 px and larger ones stay
            // there, inside the strip. Small moves get at least 2 px, to be seen at all.
            // Multiplying before dividing keeps the integer division from rounding them to zero.
            const int h =
                std::clamp(std::abs(col.move) * (half - 1) / fsk::INITIAL_STEP, 2, half - 1);
            const int mid = g.alignTop() + half;
            setColour(cr, kMoveColour);
            // Rectangles grow downwards, so a bar pointing up starts `h` above the middle. It is
            // at least 2 px wide even where columns are 1 px.
            cairo_rectangle(cr, x, col.move > 0 ? mid - h : mid, std::max(px, 2), h);
            cairo_fill(cr);
        }
    }
}

// The measured tones (solid) and the band's edges (dashed) across the spectrogram, or the
// strongest tones (dotted) where no signal was found.
void drawLines(cairo_t* cr, const Geometry& g, int rate, const Lines& lines) {
    // Without a sample rate a frequency cannot be turned into a bin.
    if (rate <= 0) {
        return;
    }
    const double plot_w = static_cast<double>(g.columns) * g.column_px;
    const double per_bin = static_cast<double>(rate) / fsk::FFT_SIZE;
    // Draws one frequency across the plot and 6 px past either side. Frequencies of zero, meaning
    // not measured, and those outside the bins drawn are skipped.
    auto line = [&](double hz, Rgb colour, double dash_on, double dash_off) {
        const double bin = hz / per_bin;
        if (hz <= 0 || !g.shows(bin)) {
            return;
        }
        // On one pixel row, whole, not smeared over two.
        const double y = g.binRow(bin) + 0.5;
        cairo_save(cr);
        setColour(cr, colour);
        cairo_set_line_width(cr, 1);
        // A solid line is asked for with zero lengths, which must not reach cairo_set_dash: Cairo
        // takes a pattern of all zeros as an error, and the context would draw nothing more.
        if (dash_off > 0) {
            const double dash[] = {dash_on, dash_off};
            cairo_set_dash(cr, dash, 2, 0);
        }
        cairo_move_to(cr, Geometry::kLeft - 6, y);
        cairo_line_to(cr, Geometry::kLeft + plot_w + 6, y);
        cairo_stroke(cr);
        cairo_restore(cr);
    };
    // The tones come after the band's edges, so a tone stays visible where both fall on one row.
    line(lines.low_hz, kBandColour, 4, 4);
    line(lines.high_hz, kBandColour, 4, 4);
    line(lines.mark_hz, kToneColour, 0, 0);
    line(lines.space_hz, kToneColour, 0, 0);
    for (const double hz : lines.strongest_hz) {
        line(hz, kStrongColour, 2, 2);
    }
}

// The decoded bytes at their stop bits (printable ones as themselves, others as a dot) and
// each framing error as a red bar; where they crowd, only those with room are written.
void drawText(cairo_t* cr, const Recorder& rec, const Geometry& g) {
    cairo_select_font_face(cr, "monospace", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10);
    // Marks carry frame numbers, not columns. With 4 frames in a column of 1 px, frame 100 lies at
    // 72 + 100.5 × 0.25, about 97 px.
    const double px_per_frame = g.column_px / static_cast<double>(g.frames_per_column);
    double next_free = 0;
    for (const auto& m : rec.marks()) {
        const double x = Geometry::kLeft + (static_cast<double>(m.frame) + 0.5) * px_per_frame;
        // An error bar is drawn however crowded the strip is, and takes no room from the
        // characters.
        if (m.byte < 0) {
            setColour(cr, kErrorColour);
            cairo_rectangle(cr, x - 1, g.textTop(), 2, Geometry::kTextHeight);
            cairo_fill(cr);
            continue;
        }
        // Relies on the marks being in frame order. A character at 72.5 px keeps the strip until
        // 79.5 px, and bytes falling between are not written.
        if (x < next_free) {
            continue;
        }
        const char c[2] = {m.byte >= 0x20 && m.byte < 0x7f ? static_cast<char>(m.byte) : '.', 0};
        cairo_set_source_rgb(cr, 0, 0, 0);
        text(cr, x, g.textTop() + Geometry::kTextHeight / 2.0, c, 0.5);
        next_free = x + 7;
    }
}

// Draws the title and note, the plot's frame, both axes and the names of the strips. The font and
// size set here stay in the context, and `drawLegend` uses them without setting its own, so it has
// to run afterwards.
void drawAxes(cairo_t* cr, const Recorder& rec, const Geometry& g, const Picture& picture) {
    const int rate = picture.rate;
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 11);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgb(cr, 0, 0, 0);
    text(cr, Geometry::kLeft, Geometry::kTitleHeight / 2.0, picture.title.c_str(), 0);
    if (!picture.note.empty()) {
        setColour(cr, kErrorColour);
        // The middle of the second title row, raised by 4 px: 38 px from the top. `layout` makes
        // `top` two rows high when there is a note.
        text(cr, Geometry::kLeft, Geometry::kTitleHeight * 1.5 - 4, picture.note.c_str(), 0);
        cairo_set_source_rgb(cr, 0, 0, 0);
    }

    const double plot_w = static_cast<double>(g.columns) * g.column_px;
    // Offset by half a pixel, so that the line of 1 px fills whole pixels just outside the plot
    // and covers no data.
    cairo_rectangle(cr, Geometry::kLeft - 0.5, g.spectrumTop() - 0.5, plot_w + 1,
                    g.spectrumHeight() + 1);
    cairo_stroke(cr);

    // Frequency: bin b is b × rate / FFT_SIZE Hz, at the middle of its rows.
    const double per_bin = rate > 0 ? static_cast<double>(rate) / fsk::FFT_SIZE : 1.0;
    // Half a bin is added at both ends because a bin's frequency lies at the middle of its rows.
    const double low_f = (g.bin_low - 0.5) * per_bin, high_f = (g.bin_high + 0.5) * per_bin;
    const double fstep = niceStep(high_f - low_f, 8);
    char label[64];
    // Starts at the first multiple of the step inside the band: from 1010 with a step of 200, at
    // 1200. The limit of 0 matters when bin 0 is drawn, where `low_f` is negative.
    for (double f = std::max(0.0, std::ceil(low_f / fstep) * fstep); f <= high_f; f += fstep) {
        const double y = g.spectrumTop() + (g.bin_high + 0.5 - f / per_bin) * g.bin_px;
        cairo_move_to(cr, Geometry::kLeft - 5, y);
        cairo_line_to(cr, Geometry::kLeft - 1, y);
        cairo_stroke(cr);
        std::snprintf(label, sizeof label, "%g", f);
        text(cr, Geometry::kLeft - 8, y, label, 1);
    }
    cairo_save(cr);
    // The origin is moved to the label's place first, because the rotation turns about the origin;
    // the text then reads upwards, centred on the spectrogram.
    cairo_translate(cr, 10, g.spectrumTop() + g.spectrumHeight() / 2.0);
    cairo_rotate(cr, -M_PI / 2);
    text(cr, 0, 0, rate > 0 ? "frequency (Hz)" : "bin", 0.5);
    cairo_restore(cr);
    text(cr, 4, g.lockTop() + Geometry::kLockHeight / 2.0, "lock", 0);
    text(cr, 4, g.bitTop() + Geometry::kBitHeight / 2.0, "bit", 0);
    text(cr, 4, g.alignTop() + Geometry::kAlignHeight / 2.0, "move", 0);
    text(cr, 4, g.textTop() + Geometry::kTextHeight / 2.0, "text", 0);

    // Time: frame k starts at sample k × FRAME_SAMPLES.
    const double frames = static_cast<double>(rec.frames());
    const double per_frame = rate > 0 ? static_cast<double>(fsk::FRAME_SAMPLES) / rate : 1.0;
    const double axis_y = g.textTop() + Geometry::kTextHeight + 2;
    // Without frames the range, and so the step, would be zero and the loop would not end.
    if (frames > 0) {
        const double tstep = niceStep(frames * per_frame, 8);
        const double px_per_frame = g.column_px / static_cast<double>(g.frames_per_column);
        // 1000 frames at an unknown rate give a step of 200 and labels from 0 to 1000. Positions
        // go through frames, so they stay right when columns have been merged.
        for (double t = 0; t / per_frame <= frames; t += tstep) {
            const double x = Geometry::kLeft + t / per_frame * px_per_frame;
            cairo_move_to(cr, x, axis_y);
            cairo_line_to(cr, x, axis_y + 4);
            cairo_stroke(cr);
            std::snprintf(label, sizeof label, "%g", t);
            text(cr, x, axis_y + 12, label, 0.5);
        }
    }
    text(cr, Geometry::kLeft + plot_w / 2, axis_y + 27, rate > 0 ? "time (s)" : "frame", 0.5);
}

// What each colour stands for, in rows of four under the time axis.
void drawLegend(cairo_t* cr, const Geometry& g) {
    enum class Look { Block, Line, Dashed, Dotted, Hatched };
    struct Entry {
        Rgb colour;
        const char* label;
        Look look;
    };
    // Each row has four places; one with a null label is left empty. The colours are the constants
    // the drawing code uses, so a changed colour is followed here, but a changed dash or shape is
    // not.
    const Entry rows[Geometry::kLegendRows][4] = {
        {{kTrackedColour, "accepted bin", Look::Block},
         {kLockedColour, "carrier locked", Look::Block},
         {kUnlockedColour, "no carrier", Look::Block},
         {kBitColour, "bit (1 high, 0 low)", Look::Block}},
        {{kToneColour, "measured tones", Look::Line},
         {kBandColour, "band-pass edges", Look::Dashed},
         {kMoveColour, "frame boundary moved", Look::Block},
         {kErrorColour, "framing error", Look::Block}},
        {{kMutedColour, "muted by the squelch", Look::Hatched},
         {{0, 0, 0}, "silence (black)", Look::Block},
         {kStrongColour, "strongest tones", Look::Dotted},
         {{0, 0, 0}, nullptr, Look::Block}},
    };
    // The picture is at least 600 px wide, which leaves 148 px or more for each entry.
    const double column_w = (g.width() - 8) / 4.0;
    for (int row = 0; row < Geometry::kLegendRows; ++row) {
        const double y = g.legendTop() + 8 + row * Geometry::kLegendRowHeight;
        for (int i = 0; i < 4; ++i) {
            const Entry& e = rows[row][i];
            if (e.label == nullptr) {
                continue;
            }
            const double x = 4 + i * column_w;
            cairo_save(cr);
            setColour(cr, e.colour);
            if (e.look == Look::Hatched) {
                hatch(cr, x, y - 4, 16, 8);
            } else if (e.look == Look::Block) {
                cairo_rectangle(cr, x, y - 4, 16, 8);
                cairo_fill(cr);
            } else {
                cairo_set_line_width(cr, 2);
                if (e.look != Look::Line) {
                    const double dash[] = {e.look == Look::Dashed ? 4.0 : 2.0,
                                           e.look == Look::Dashed ? 3.0 : 2.0};
                    cairo_set_dash(cr, dash, 2, 0);
                }
                cairo_move_to(cr, x, y);
                cairo_line_to(cr, x + 16, y);
                cairo_stroke(cr);
            }
            // Ends the entry's dashes and line width before the next one; the label is then
            // written in black, not in the entry's colour.
            cairo_restore(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            text(cr, x + 20, y, e.label, 0);
        }
    }
}

// Cairo's stream callback, with the open file as its closure. Items of one byte make fwrite's
// result a byte count, so a short write is noticed and reported to Cairo as a failure, which
// `draw` then returns.
cairo_status_t writeTo(void* closure, const unsigned char* data, unsigned int length) {
    return std::fwrite(data, 1, length, static_cast<std::FILE*>(closure)) == length
               ? CAIRO_STATUS_SUCCESS
               : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

// Returns null on success, otherwise Cairo's own message, which the caller must not free. `out` is
// left open for the caller. `g` must have been laid out for this recorder with no frames added
// since: the spectrogram is sized from the recorder's columns, but the axes from those in `g`.
const char* draw(const Recorder& recorder, const Picture& picture, const Geometry& g,
                 std::FILE* out, bool svg) {
    // Neither call returns null on failure: Cairo hands back a surface in an error state, on which
    // drawing does nothing, so a single check of the status after the drawing is enough.
    cairo_surface_t* surface =
        svg ? cairo_svg_surface_create_for_stream(writeTo, out, g.width(), g.height())
            : cairo_image_surface_create(CAIRO_FORMAT_RGB24, g.width(), g.height());
    cairo_t* cr = cairo_create(surface);
    // A new image surface is black and a new SVG is transparent, so the white ground has to be
    // painted before anything else.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    drawSpectrum(cr, recorder, g);
    drawMuted(cr, recorder, g);
    // The lines first: the accepted bin, drawn after them, stays in sight where they cross.
    drawLines(cr, g, picture.rate, picture.lines);
    drawOverlays(cr, recorder, g);
    drawText(cr, recorder, g);
    drawAxes(cr, recorder, g, picture);
    drawLegend(cr, g);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status == CAIRO_STATUS_SUCCESS) {
        if (svg) {
            // Finishing the SVG sends what remains through `writeTo`. The call returns nothing, so
            // a failed write shows only in the surface's status, which is why that is read below,
            // before the surface is destroyed.
            cairo_surface_finish(surface);
        } else {
            status = cairo_surface_write_to_png_stream(surface, writeTo, out);
        }
    }
    if (status == CAIRO_STATUS_SUCCESS) {
        status = cairo_surface_status(surface);
    }
    cairo_surface_destroy(surface);
    return status == CAIRO_STATUS_SUCCESS ? nullptr : cairo_status_to_string(status);
}

void releaseCaches() {
    // Cairo's caches hold fontconfig objects, so they must be emptied before FcFini. No Cairo
    // object may be alive at this point; `draw` destroys its own before it returns.
    cairo_debug_reset_static_data();
    FcFini();
}

}  // namespace fskplot

// C linkage keeps the name unmangled, so that it can be looked up by name in the loaded module.
// The table is static: the pointer stays valid for as long as the module is loaded, and the caller
// does not free it.
extern "C" const FskrxPlotModule* fskrx_plot_module() {
    static constexpr FskrxPlotModule kModule{kPlotModuleAbi, FSKDEMOD_VERSION, &fskplot::draw,
                                             &fskplot::releaseCaches};
    return &kModule;
}
