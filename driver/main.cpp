// Entry point of fskdemod: the banner, a hint when standard input is a terminal, then the loop
// until end of input.
#include <unistd.h>

#include <cstdio>

#include "driver/loop.h"

int main(int argc, char**) {
    fsk::banner(stderr);
    // Started by hand with no signal piped in, the program would wait silently for samples that
    // no one types: say what it reads, how to end that, and, when options were tried (--help),
    // that it takes none; then read the terminal as any input. From a pipe the banner is all.
    if (::isatty(STDIN_FILENO)) {
        if (argc > 1) {
            std::fputs("fskdemod: takes no options (--help neither); arguments are ignored\n",
                       stderr);
        }
        std::fputs(
            "fskdemod: reading raw 16-bit samples from standard input (a terminal); pipe a "
            "signal in, or see man fskdemod\n"
            "fskdemod: Ctrl-D ends the input: once at the start of a line, twice after typed "
            "text\n",
            stderr);
    }
    fsk::run();
}
