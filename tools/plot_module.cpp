// Finding and loading fskrx's drawing module, only from beside the running program or from its
// installed place.
#include "tools/plot_module.h"

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <system_error>

#include "tools/fskrx_lib.h"

namespace fskplot {

namespace {

// `where`: the places looked at; `path`: the one tried, which dlerror() mostly names first.
[[noreturn]] void fail(const std::string& where, const std::string& path, std::string reason) {
    if (reason.compare(0, path.size() + 2, path + ": ") == 0) {
        reason.erase(0, path.size() + 2);
    }
    throw fskrx::InputError(
        "cannot load the drawing module that --plot needs: " + where + ": " + reason,
        fskrx::kStatusInput);
}

}  // namespace

std::vector<std::filesystem::path> moduleCandidates(const std::filesystem::path& exe) {
    const std::filesystem::path dir = exe.parent_path();
    return {dir / FSKRX_PLOT_MODULE,
            (dir / FSKRX_PLOT_INSTALLED_DIR / FSKRX_PLOT_MODULE).lexically_normal()};
}

const FskrxPlotModule& loadModule() {
    static const FskrxPlotModule* loaded = nullptr;
    if (loaded) {
        return *loaded;
    }
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        fail("/proc/self/exe", "", "the running program is not known: " + ec.message());
    }
    const std::vector<std::filesystem::path> candidates = moduleCandidates(exe);
    // The first that exists; where none does, every place looked at is named.
    std::string where;
    std::filesystem::path path;
    for (const auto& c : candidates) {
        if (std::filesystem::exists(c, ec)) {
            path = c;
            where = c.string();
            break;
        }
        where += (where.empty() ? "" : " or ") + c.string();
        path = c;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        fail(where, path, dlerror());
    }
    using Entry = const FskrxPlotModule* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, FSKRX_PLOT_ENTRY));
    if (!entry) {
        fail(where, path, dlerror());
    }
    const FskrxPlotModule* module = entry();
    if (module->abi != kPlotModuleAbi || std::strcmp(module->version, FSKDEMOD_VERSION) != 0) {
        fail(where, path,
             std::string("built for fskdemod ") + module->version + " (interface " +
                 std::to_string(module->abi) + "), not for this fskrx, " + FSKDEMOD_VERSION +
                 " (interface " + std::to_string(kPlotModuleAbi) + ")");
    }
    loaded = module;
    return *loaded;
}

}  // namespace fskplot
