#pragma once

// Turns the caller's per-finger "magnetically disturbed" command into smooth blend factors
// with timed entry and exit, and gives the blend curves the solver mixes its weights with.

#include "rotation_conversions.h"

#include <array>

namespace tv_ik {

constexpr int kLongFingerCount = 4;

struct FingerDisturbState {
    // false (nothing changes) for a finger outside 0..4.
    bool set_cmd(int finger, bool on);
    // dt in seconds, counted within [0, 0.1].
    void advance(double dt);
    void advance_fist(const std::array<double, kLongFingerCount>& targets, double dt);
    // Back to the start values; time constants and w_pos_d stay.
    void reset();

    std::array<bool, kFingerCount> cmd{};
    std::array<bool, kFingerCount> prev_cmd{};
    std::array<double, kFingerCount> blend{};
    std::array<double, kFingerCount> timer{}; // s since the command rose
    std::array<bool, kFingerCount> entered{};
    std::array<bool, kFingerCount> released{true, true, true, true, true};
    std::array<bool, kFingerCount> counts_in_schedule{true, true, true, true, true};
    std::array<double, kLongFingerCount> fist_blend{}; // index, middle, ring, little
    double enter_s = 0.04;
    double leave_s = 0.35;
    double fist_s = 0.2;
    double w_pos_d = 1.0;
};

// Factor on a residual built with weight w so that its weight becomes (1 - s) w + s w_d.
double disturb_pos_sqrt_scale(double w, double s, double w_d);
// Weight of the entry hold: linear from w0 at the rising command to w1 at `hold` seconds.
double disturb_entry_hold_w(double t, double hold, double w0, double w1);
bool disturb_in_entry_hold(bool on, double t, double hold);
// Moves cur toward ratio * mcp by at most step.
double disturb_curl_q(double cur, double mcp, double ratio, double step);

} // namespace tv_ik
