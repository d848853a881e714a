// Shared command-line conventions of the tools: CLI11 set-up, outcome of a parse, value checks.
#include "tools/cli.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace fsktools::cli {

namespace {

// Help as "Usage: <synopsis>", the description, the option groups and the footer, so that
// the synopsis can say what the tool reads and writes ("< in.raw > out.raw"), which CLI11's
// own usage line cannot.
class Formatter : public CLI::Formatter {
  public:
    explicit Formatter(std::string synopsis) : synopsis_(std::move(synopsis)) { column_width(26); }

    std::string make_usage(const CLI::App*, std::string) const override {
        return "Usage: " + synopsis_ + "\n";
    }

    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        std::string help = make_usage(app, name) + make_description(app) + "\n" +
                           make_groups(app, mode) + "\n" + make_footer(app);
        // CLI11 separates groups by two blank lines; one is enough.
        for (std::size_t at; (at = help.find("\n\n\n")) != std::string::npos;) {
            help.erase(at, 1);
        }
        return help;
    }

  private:
    std::string synopsis_;
};

}  // namespace

std::string versionLine(const std::string& program) {
    return program + " (fskdemod) " FSKDEMOD_VERSION;
}

void configure(CLI::App& app, const std::string& program, const std::string& synopsis,
               const std::string& footer) {
    app.name(program);
    app.formatter(std::make_shared<Formatter>(synopsis));
    app.set_help_flag("-h,--help", "print this help and exit");
    app.set_version_flag("--version", versionLine(program), "print the version and exit");
    app.footer(footer);
}

Outcome parse(CLI::App& app, int argc, char** argv, std::string& text) {
    try {
        app.parse(argc, argv);
        return Outcome::Run;
    } catch (const CLI::CallForHelp&) {
        text = app.help();
        return Outcome::Help;
    } catch (const CLI::CallForVersion& e) {
        text = std::string(e.what()) + "\n";
        return Outcome::Version;
    } catch (const CLI::ExtrasError&) {
        // CLI11 lists every unexpected word; the first one is enough to act on.
        const auto extras = app.remaining();
        const std::string word = extras.empty() ? std::string() : extras.front();
        text = (!word.empty() && word[0] == '-' ? "unknown option '" : "unexpected argument '") +
               word + "' (see --help)";
        return Outcome::Error;
    } catch (const CLI::ArgumentMismatch& e) {
        // "--bits: 1 required TEXT missing" and "--bits: At Most 1 required but received 2"
        // in the tools' own words.
        const std::string what = e.what();
        const std::string name = what.substr(0, what.find(':'));
        text = what.find(" missing") != std::string::npos  ? name + " needs a value"
               : what.find("At Most") != std::string::npos ? name + " is given more than once"
                                                           : what;
        return Outcome::Error;
    } catch (const CLI::ParseError& e) {
        text = std::string(e.what()) + " (see --help)";
        return Outcome::Error;
    }
}

bool parseNumber(const std::string& s, double& v) {
    if (s.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(v);
}

bool parseWhole(const std::string& s, long long lo, long long hi, long long& v) {
    if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-')) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    v = std::strtoll(s.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && v >= lo && v <= hi;
}

std::string wholeRange(long long lo, long long hi) {
    return "expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
}

std::string badValue(const std::string& option, const std::string& what, const std::string& value) {
    return option + ": " + what + ": '" + value + "'";
}

int usageError(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return kStatusUsage;
}

int printText(const char* program, const std::string& text) {
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "%s: write error on standard output: %s\n", program,
                     std::strerror(errno));
        return kStatusFailure;
    }
    return 0;
}

}  // namespace fsktools::cli
