// Entry point of fskdemod: the banner, a hint when standard input is a terminal, then the loop
// until end of input.
#include <unistd.h>

#include <cstdio>

#include "driver/loop.h"

int main() {
    fsk::banner(stderr);
    // Started by hand with no signal piped in (or with --help, which is ignored), the program
    // would wait silently for samples that no one types: say what it reads, then read it.
    if (::isatty(STDIN_FILENO)) {
        std::fputs(
            "fskdemod: reading raw 16-bit samples from standard input (a terminal); pipe a "
            "signal in, or see man fskdemod\n",
            stderr);
    }
    fsk::run();
}
