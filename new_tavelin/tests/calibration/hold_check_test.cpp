/*
 * Runs checkHoldFrames over a table of synthetic captures and compares its verdict with the
 * expected one. Each case starts from a perfectly still, flat hand, lets an edit disturb chosen
 * channels, and is judged under the case's phase. Channel 0 is the thumb and 1 to 4 are the
 * fingers, index first. Edits run in the order written, so a field is set before a later edit
 * varies it.
 */
#include "calibration/hold_check.h"

#include "capture_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tav {
namespace {

using Frames = std::vector<CalibCaptureFrame>;

// Alternates channel c by +-spreadMm along x: the root mean square distance from the mean
// position is then exactly spreadMm (even frame counts).
void spread(Frames& frames, int c, double spreadMm)
{
    // The offset is added to the position already there: channel 1 of a still hand, at x = 20 mm,
    // alternates between 32 and 8 for a spread of 12. An odd count would leave one positive offset
    // over and move the mean.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i].coil_pos_mm[c][0] += i % 2 == 0 ? spreadMm : -spreadMm;
    }
}

// Replaces the whole acceleration, in g, so the caller chooses both length and direction. (0,
// 0.76, 0.65) has a length of about 1.0, which leaves the tilt alone to decide the case.
void setAcc(Frames& frames, int c, double x, double y, double z)
{
    for (CalibCaptureFrame& f : frames) {
        f.imu_acc_g[c][0] = x;
        f.imu_acc_g[c][1] = y;
        f.imu_acc_g[c][2] = z;
    }
}

// The x and y rates of a still hand are zero, so zDps alone gives the magnitude of the rate.
void setRate(Frames& frames, int c, double zDps)
{
    for (CalibCaptureFrame& f : frames) {
        f.imu_gyro_dps[c][2] = zDps;
    }
}

// Pinch phases: finger c held at distanceMm from the thumb (at the origin) along y.
void pinchAt(Frames& frames, int c, double distanceMm)
{
    // All three coordinates are overwritten, so a spread on the same channel has to come after
    // this call.
    for (CalibCaptureFrame& f : frames) {
        f.coil_pos_mm[c][0] = 0.0;
        f.coil_pos_mm[c][1] = distanceMm;
        f.coil_pos_mm[c][2] = 0.0;
    }
}

void invalidPoses(Frames& frames, int c, std::size_t count)
{
    // count must not exceed the number of frames. Hitting 12 of 60 leaves 48 valid, which is 80
    // percent.
    for (std::size_t i = 0; i < count; ++i) {
        frames[i].coil_valid[c] = 0;
        frames[i].coil_pos_mm[c][0] = 5000.0;  // must not be looked at
    }
}

void invalidImu(Frames& frames, int c, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        frames[i].imu_valid[c] = 0;
        frames[i].imu_gyro_dps[c][0] = 5000.0;
    }
}

// Gravity lies along y at 1 g: the length stays within 0.7 to 1.3 g while z drops to 0, below
// 0.45.
void bent(Frames& frames, int c) { setAcc(frames, c, 0.0, 1.0, 0.0); }

TEST(HoldCheck, JudgesStillnessShapeAndPinch)
{
    // Several limits are approached from both sides, and the limit itself counts differently: 12.0
    // mm, 45.0 deg/s and 55.0 mm still pass, while 40 deg/s, 0.7 g and 1.3 g already keep a finger
    // from being judged.
    struct Case {
        const char* name;
        std::size_t frames;
        int phase;
        std::function<void(Frames&)> edit;
        bool holds;
    } const kCases[] = {
        {"open hand held", 60, 1, [](Frames&) {}, true},
        {"59 frames are too few", 59, 1, [](Frames&) {}, false},
        {"a longer window is judged too", 90, 1, [](Frames&) {}, true},
        {"three flat and one bent is open", 60, 1, [](Frames& f) { bent(f, 4); }, true},
        {"two flat fingers are not open", 60, 1, [](Frames& f) { bent(f, 3), bent(f, 4); }, false},
        {"the thumb's shape does not count", 60, 1, [](Frames& f) { bent(f, 0); }, true},
        {"fist held", 60, 2, [](Frames& f) { for (int c = 1; c < 5; ++c) bent(f, c); }, true},
        {"a flat hand is no fist", 60, 2, [](Frames&) {}, false},
        {"z between 0.45 and 0.7 g is not flat", 60, 1,
         [](Frames& f) { for (int c = 1; c < 5; ++c) setAcc(f, c, 0.0, 0.76, 0.65); }, false},
        {"nor bent", 60, 2, [](Frames& f) { for (int c = 1; c < 5; ++c) setAcc(f, c, 0.0, 0.76, 0.65); }, false},
        {"only two judged fingers: accelerations outside 0.7..1.3 g", 60, 1,
         [](Frames& f) { setAcc(f, 3, 0, 0, 1.3), setAcc(f, 4, 0, 0, 0.7); }, false},
        {"only two judged fingers: turning at 40 deg/s", 60, 1,
         [](Frames& f) { setRate(f, 3, 40.0), setRate(f, 4, 40.0); }, false},
        {"three judged fingers are enough", 60, 1, [](Frames& f) { setRate(f, 4, 40.0); }, true},
        {"one finger still for 18 of 60 frames is judged", 60, 1,
         [](Frames& f) {
             // Fingers 1 and 2 are flat and finger 3 turns throughout, so finger 4 decides whether
             // three are judged. 41 deg/s is too fast for judging yet below the steadiness limit
             // of 45. The zeroed frames, 30 percent of the window, must follow setRate, which
             // would overwrite them.
             setRate(f, 4, 41.0);
             for (std::size_t i = 0; i < 18; ++i) f[i].imu_gyro_dps[4][2] = 0.0;
             setRate(f, 3, 41.0);
         },
         true},
        {"17 still frames are not", 60, 1,
         [](Frames& f) {
             setRate(f, 4, 41.0);
             for (std::size_t i = 0; i < 17; ++i) f[i].imu_gyro_dps[4][2] = 0.0;
             setRate(f, 3, 41.0);
         },
         false},
        {"a spread of 12 mm is steady", 60, 1,
         [](Frames& f) { spread(f, 1, 12.0), spread(f, 2, 12.0); }, true},
        {"one finger at 12.5 mm spread is tolerated", 60, 1, [](Frames& f) { spread(f, 2, 12.5); }, true},
        {"two fingers at 12.5 mm spread are not", 60, 1,
         [](Frames& f) { spread(f, 2, 12.5), spread(f, 3, 12.5); }, false},
        {"the thumb's steadiness does not count in shapes", 60, 1,
         [](Frames& f) { spread(f, 0, 30.0), spread(f, 2, 12.5); }, true},
        {"root mean square rate above 45 deg/s is unsteady", 60, 5,
         [](Frames& f) { pinchAt(f, 1, 20.0), setRate(f, 2, 45.5), setRate(f, 3, 45.5); }, false},
        {"45 deg/s is steady", 60, 5,
         [](Frames& f) { pinchAt(f, 1, 20.0); for (int c = 0; c < 5; ++c) setRate(f, c, 45.0); }, true},
        {"pinch index", 60, 5, [](Frames& f) { pinchAt(f, 1, 20.0); }, true},
        {"phase 5 pinches the index, not the middle finger", 60, 5, [](Frames& f) { pinchAt(f, 2, 20.0); }, false},
        {"pinch little", 60, 8, [](Frames& f) { pinchAt(f, 4, 30.0); }, true},
        {"pinch middle at a mean of 55.0 mm", 60, 6, [](Frames& f) { pinchAt(f, 2, 55.0); }, true},
        {"pinch middle at a mean of 55.1 mm", 60, 6, [](Frames& f) { pinchAt(f, 2, 55.1); }, false},
        {"pinch ring tolerates one unsteady channel", 60, 7,
         [](Frames& f) { pinchAt(f, 3, 40.0), spread(f, 1, 12.5); }, true},
        {"the thumb counts in pinches", 60, 7,
         [](Frames& f) { pinchAt(f, 3, 40.0), spread(f, 0, 12.5), spread(f, 1, 12.5); }, false},
        {"pinch ignores the hand's shape", 60, 5,
         [](Frames& f) { pinchAt(f, 1, 20.0); for (int c = 0; c < 5; ++c) bent(f, c); }, true},
        {"48 of 60 valid poses are enough", 60, 1, [](Frames& f) { invalidPoses(f, 2, 12); }, true},
        {"47 of 60 valid poses are not", 60, 1, [](Frames& f) { invalidPoses(f, 2, 13); }, false},
        {"an invalid thumb fails shapes too", 60, 1, [](Frames& f) { invalidPoses(f, 0, 13); }, false},
        {"30 of 60 valid inertial samples are enough", 60, 1, [](Frames& f) { invalidImu(f, 1, 30); }, true},
        {"29 of 60 are not", 60, 1, [](Frames& f) { invalidImu(f, 1, 31); }, false},
        {"phase 3 is timed", 60, 3, [](Frames&) {}, false},
        {"phase 4 is timed", 60, 4, [](Frames&) {}, false},
        {"phase 0 is unknown", 60, 0, [](Frames&) {}, false},
        {"phase 9 is unknown", 60, 9, [](Frames&) {}, false},
        {"phase -1 is unknown", 60, -1, [](Frames&) {}, false},
    };
    for (const Case& c : kCases) {
        // Built anew for each case, so no edit reaches the next one.
        Frames frames = test::stillHand(c.frames, c.phase);
        c.edit(frames);
        EXPECT_EQ(checkHoldFrames(frames, c.phase), c.holds) << c.name;
    }
}

}  // namespace
}  // namespace tav
