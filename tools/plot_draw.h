// Drawing the decode picture with Cairo. Built into fskrx's drawing module, and into the tests
// that check the pixels; fskrx itself reaches it only through the module (tools/plot_module.h).
#pragma once

#include <cstdio>
#include <string>

#include "tools/plot.h"

namespace fskplot {

// Draws the picture laid out as `g` into `out`, an open file, as SVG or PNG. Returns nullptr,
// or what went wrong (a string that lives as long as the program).
const char* draw(const Recorder& recorder, const Picture& picture, const Geometry& g,
                 std::FILE* out, bool svg);

// The same, laid out by layout(); an empty string, or what went wrong.
inline std::string draw(const Recorder& recorder, const Picture& picture, std::FILE* out,
                        bool svg) {
    const char* error = draw(recorder, picture, layout(recorder, picture), out, svg);
    return error ? error : "";
}

// Frees what Cairo and fontconfig keep for the life of the process (font caches), so that a
// leak checker at exit sees nothing. Call once, when no more pictures will be drawn.
void releaseCaches();

}  // namespace fskplot
