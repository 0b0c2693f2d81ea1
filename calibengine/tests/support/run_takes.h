#pragma once

// Test equipment: the capture archives of one whole calibration run for one hand, good enough
// for the real take checks, static windows, coil rotation stage and orientation references
// (the solver stages are faked). Stage 1's fake reports no tilt and no gyro bias, so the scene
// has none either.

#include <array>
#include <string>

namespace calibengine::test {

struct RunTakes {
    std::string open;
    std::string fist;
    std::string repeatedFist;
    std::string thumb;
    std::array<std::string, 4> pinch;
};

// Writes the archives into `dir` (which must exist), names prefixed by the hand.
RunTakes write_run_takes(const std::string& dir, const std::string& hand);

} // namespace calibengine::test
