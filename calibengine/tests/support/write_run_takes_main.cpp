// Writes the archives of one run per hand into the folder given (a hand given after it is
// ignored: both are written), for the tests of the C interface and the solve worker.

#include "support/run_takes.h"

#include <sys/stat.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [hand]\n", argv[0]);
        return 2;
    }
    ::mkdir(argv[1], 0755);
    calibengine::test::write_run_takes(argv[1], "left");
    calibengine::test::write_run_takes(argv[1], "right");
    return 0;
}
