#pragma once

// Test equipment: the capture archives of one whole calibration run recorded from a synthetic
// calibration hand, for the real solver stages: the open hand and a fist held still, repeated
// fists (with the coils' angular rates on the gyroscopes), a thumb sweep and the four pinches.

#include "support/run_takes.h"
#include "support/synthetic_hand.h"

#include <string>

namespace calibengine::test {

// Gyroscope readings from the attitude changes: each coil's body rate between frames, in the
// sensor's axes, plus the hand's bias.
void add_body_rates(const SyntheticCalibHand& hand, CalibSession* s);

// Writes "<hand>_open.npz" .. "<hand>_pinch_pinky.npz" into `dir` (which must exist).
RunTakes write_synthetic_run(const std::string& dir, const std::string& hand, double motion_s);

} // namespace calibengine::test
