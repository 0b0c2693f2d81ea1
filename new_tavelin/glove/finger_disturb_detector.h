#pragma once

#include <array>
#include <cstdint>

namespace tav {

// Decides per finger whether its magnetic pose is disturbed from the runtime's
// confidence: a low value (or a run of middling ones) marks it at once, a hold
// time makes it enter, and a long spell of good values lets it leave.
class FingerDisturbDetector {
public:
    static constexpr double kMaxStepS = 0.1;

    struct Tuning {
        double enterS = 0.04;
        double enterAbortS = 0.2;
        double exitHoldS = 1.0;
        float immediateBelow = 0.6f;
        float accumulatedBelow = 0.75f;
        std::int32_t accumulatedFrames = 5;
        float exitAbove = 0.8f;
    };

    void setTuning(const Tuning& tuning) { tuning_ = tuning; }
    const Tuning& tuning() const { return tuning_; }

    // One step at nowNs (steady clock); the disturbed flag of each finger.
    std::array<std::uint8_t, 5> step(const std::array<float, 5>& confidence, std::int64_t nowNs);
    void reset();

    bool entered(int finger) const { return fingers_[finger].entered; }

private:
    struct Finger {
        bool entered = false;
        bool disturbed = false;
        std::int32_t lowFrames = 0;
        double enterS = 0.0;
        double exitS = 0.0;
        double clearS = 0.0;
    };

    Tuning tuning_;
    std::array<Finger, 5> fingers_{};
    bool hasLast_ = false;
    std::int64_t lastNs_ = 0;
};

}  // namespace tav
