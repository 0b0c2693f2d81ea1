/*
 * Runs a small state machine per finger over successive confidence values, measuring time between
 * calls. Low confidence raises the flag that is returned; enough low time locks the finger as
 * entered, and from then on a sustained stretch of high confidence is what releases it.
 */
#include "glove/finger_disturb_detector.h"

#include <algorithm>

namespace tav {

std::array<std::uint8_t, 5> FingerDisturbDetector::step(const std::array<float, 5>& confidence, std::int64_t nowNs)
{
    // The first step after a reset adds no time, and a 3 s stall adds just 0.1 s.
    const double dt = hasLast_ ? std::clamp((nowNs - lastNs_) * 1e-9, 0.0, kMaxStepS) : 0.0;
    hasLast_ = true;
    lastNs_ = nowNs;
    std::array<std::uint8_t, 5> out{};
    for (std::size_t i = 0; i < fingers_.size(); ++i) {
        Finger& f = fingers_[i];
        const float c = confidence[i];
        if (f.entered) {
            if (c > tuning_.exitAbove) {
                f.exitS += dt;
                if (f.exitS >= tuning_.exitHoldS) {
                    f = Finger{};
                }
            } else {
                f.exitS = 0.0;
            }
        } else {
            bool hit = c < tuning_.immediateBelow;
            if (c < tuning_.accumulatedBelow) {
                ++f.lowFrames;
                // With the default tuning, the fifth frame in a row at 0.7 is a hit. The count
                // then restarts, but enterS survives until clearS reaches enterAbortS.
                hit = hit || f.lowFrames >= std::max(1, tuning_.accumulatedFrames);
            } else {
                f.lowFrames = 0;
            }
            if (hit) {
                f.lowFrames = 0;
                f.disturbed = true;
                f.clearS = 0.0;
                f.enterS += dt;
                if (f.enterS >= tuning_.enterS) {
                    f.entered = true;
                }
            } else if (f.disturbed) {
                f.clearS += dt;
                if (f.clearS >= tuning_.enterAbortS) {
                    f.disturbed = false;
                    f.clearS = 0.0;
                    f.enterS = 0.0;
                }
            }
            f.exitS = 0.0;
        }
        out[i] = f.disturbed ? 1 : 0;
    }
    return out;
}

void FingerDisturbDetector::reset()
{
    fingers_.fill(Finger{});
    hasLast_ = false;
    lastNs_ = 0;
}

}  // namespace tav
