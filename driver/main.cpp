// Entry point of fskdemod: banner, set-up, then the loop until end of input.
#include <cstdio>

#include "driver/loop.h"

int main() {
    fsk::banner(stderr);
    fsk::reset();
    for (;;) {
        fsk::update();
    }
}
