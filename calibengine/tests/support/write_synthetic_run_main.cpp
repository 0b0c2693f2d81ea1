// Writes the archives of one synthetic calibration run: <folder> <hand> [motion seconds].

#include "support/synthetic_run.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <folder> <left|right> [motion seconds]\n", argv[0]);
        return 2;
    }
    ::mkdir(argv[1], 0755);
    calibengine::test::write_synthetic_run(argv[1], argv[2], argc > 3 ? std::atof(argv[3]) : 6.0);
    return 0;
}
