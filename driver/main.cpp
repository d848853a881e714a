// Entry point of fskdemod: the banner, then the loop until end of input.
#include <cstdio>

#include "driver/loop.h"

int main() {
    fsk::banner(stderr);
    fsk::run();
}
