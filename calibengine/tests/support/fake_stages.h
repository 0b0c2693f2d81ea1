#pragma once

// Test equipment: stand-ins for the five solver stages, linked instead of the real ones. Each
// records what it was given, then fails, throws, waits for the cancel flag or writes values
// into the state that tell which stage wrote them (finger f, coordinate k of stage s:
// s * 100 + f * 10 + k, scaled per field to values a hand has). Programs that link the library by
// name choose outcomes through CALIBENGINE_FAKE_STAGES (see fake_stages.cpp).

#include "frontend/staged_calib.h"

#include <Eigen/Core>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace calibengine::test {

struct FakeStage {
    bool fail = false;
    std::string error = "fake stage failed";
    bool throws = false;
    bool unknownThrow = false; // throws an int, not a std::exception
    bool waitForCancel = false; // runs until the cancel flag is set, then reports "cancelled"
    bool rendezvous = false; // waits (up to 10 s) until the other rendezvous stage has started too
    bool farBone = false; // stage 3 succeeds with a ring dip_to_tip no hand has
};

struct FakeStageRecord {
    int calls = 0;
    int frames = 0;
    std::vector<Eigen::Index> anchorRows; // rows, cols of open positions, open quats, fist positions, fist quats
    std::vector<Eigen::Index> anchorCols;
    Eigen::MatrixXd openPositions;
    tv_calib::StagedCalibState input;
    std::string urdf;
    int sessions = 0;
};

struct FakeStages {
    FakeStage stage[6]; // 1..5 used
    FakeStageRecord record[6];
    // Stage 1's tilt and gyro bias: the coil rotation stage runs for real on them.
    Eigen::Matrix3d tiltR = Eigen::Matrix3d::Identity();
    bool palmMcp = true;
    std::atomic<int> inside{0};
    std::mutex mutex;

    void reset();
    // Stage s's calls so far, read under the lock: the stage may be running on another thread.
    int calls(int s);
};

FakeStages& fake_stages();

// The value the fake stage `stage` writes for finger f, coordinate k of a field (field 0 bones
// in mm, 1 coil rotations in degrees, 2 coil positions in m, 3 transmitter biases in m).
double fake_value(int stage, int field, int finger, int k);

} // namespace calibengine::test
