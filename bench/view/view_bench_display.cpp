/*
 * Restarts the benchmark under xvfb-run with the same arguments when DISPLAY is unset; the
 * variable set before the restart stops a second one.
 */
#include "view_bench_display.h"

#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace tav::bench {

void ensureDisplay(int argc, char** argv)
{
    if (std::getenv("DISPLAY") || std::getenv("TAV_BENCH_NO_XVFB")) {
        return;
    }
    setenv("TAV_BENCH_NO_XVFB", "1", 1);  // one attempt only
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return;
    }
    // readlink writes no terminator, so one byte of the buffer was held back for it.
    self[length] = '\0';
    std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), self};
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());  // returns only when xvfb-run is missing
}

}  // namespace tav::bench
