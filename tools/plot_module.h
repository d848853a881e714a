// How fskrx reaches the drawing of its pictures: a module of its own (fskrx-plot), the only part
// of fskrx that links Cairo and fontconfig, loaded only when --plot asks for a picture. A decode
// without one then never loads those libraries and theirs (X11, freetype, png), about 2 MB of
// resident memory on every run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "tools/plot.h"

// The module's interface, which changes with the interface number. Both sides come from the same
// sources and pass the picture's C++ types; the number and the version come first in every form
// of the interface, so that a module of another build is told apart before anything else is
// read from it.
inline constexpr uint32_t kPlotModuleAbi = 1;
struct FskrxPlotModule {
    uint32_t abi;         // kPlotModuleAbi of the module's build
    const char* version;  // the project version of the module's build
    // Draws the picture laid out as `geometry` into `out`, as SVG or PNG. Returns nullptr, or
    // what went wrong (a string that lives as long as the program).
    const char* (*draw)(const fskplot::Recorder& recorder, const fskplot::Picture& picture,
                        const fskplot::Geometry& geometry, std::FILE* out, bool svg);
    // Frees what Cairo and fontconfig keep for the life of the process.
    void (*release_caches)();
};

// The module's one exported symbol, looked up by this name.
#define FSKRX_PLOT_ENTRY "fskrx_plot_module"
#define FSKRX_PLOT_EXPORT __attribute__((visibility("default")))
extern "C" FSKRX_PLOT_EXPORT const FskrxPlotModule* fskrx_plot_module();

namespace fskplot {

// Where the module is looked for, in order, for the program `exe`: beside it (a build tree),
// then where it is installed, ../LIBDIR/fskdemod/ from the program's folder. Never a place
// named by the environment or the current folder, which could hand the program foreign code.
std::vector<std::filesystem::path> moduleCandidates(const std::filesystem::path& exe);

// The module, loaded on the first call from the first candidate that exists for the running
// program and kept for the rest of its life. Throws fskrx::InputError naming the module's path
// and why it cannot be loaded.
const FskrxPlotModule& loadModule();

}  // namespace fskplot
