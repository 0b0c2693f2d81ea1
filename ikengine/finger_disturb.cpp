/*
 * Ramps a blend between 0 and 1 per finger as its command switches, and computes the weights and
 * joint steps that go with it. set_cmd only records the command; advance finds the rising edge by
 * comparing it with prev_cmd, then moves timer, blend and flags together. advance_fist ramps its
 * own four values independently.
 */
#include "finger_disturb.h"

#include <algorithm>
#include <cmath>

namespace tv_ik {
namespace {

constexpr double kMaxDisturbDtS = 0.1;
constexpr double kFallbackEnterS = 0.04;
constexpr double kFallbackLeaveS = 0.35;
constexpr double kFallbackFistS = 0.2;

// NaN would pass through std::clamp and stay in the timers and blends, so it counts as no time.
double clamp_dt(double dt) { return std::isnan(dt) ? 0.0 : std::clamp(dt, 0.0, kMaxDisturbDtS); }

} // namespace

bool FingerDisturbState::set_cmd(int finger, bool on)
{
    if (finger < 0 || finger >= kFingerCount) {
        return false;
    }
    cmd[finger] = on;
    return true;
}

void FingerDisturbState::advance(double dt)
{
    const double d = clamp_dt(dt);
    const double rise = enter_s > 0.0 ? enter_s : kFallbackEnterS;
    const double fall = leave_s > 0.0 ? leave_s : kFallbackLeaveS;
    for (int f = 0; f < kFingerCount; ++f) {
        // Runs one call after the release below, so a finger rejoins the schedule one step after
        // its blend reaches 0.
        if (released[f] && !counts_in_schedule[f]) {
            counts_in_schedule[f] = true;
        }
        if (cmd[f] && !prev_cmd[f]) {
            entered[f] = false;
            timer[f] = 0.0;
            released[f] = false;
            counts_in_schedule[f] = false;
        }
        double target = 0.0;
        double rate = 1.0 / rise;
        if (cmd[f]) {
            timer[f] += d;
            if (timer[f] >= rise) {
                entered[f] = true;
            }
            released[f] = false;
            counts_in_schedule[f] = false;
            target = 1.0;
        } else {
            timer[f] = 0.0;
            // A command dropped before entry completed fades at the entry rate: 0.02 s on with
            // enter_s 0.04 reaches 0.5 and is gone after another 0.02 s. A completed entry takes
            // leave_s to fall from 1 to 0.
            if (entered[f]) {
                rate = 1.0 / fall;
            }
        }
        const double step = rate * d;
        if (blend[f] < target) {
            blend[f] = std::min(blend[f] + step, target);
        } else if (blend[f] > target) {
            blend[f] = std::max(blend[f] - step, target);
        }
        blend[f] = std::clamp(blend[f], 0.0, 1.0);
        if (!cmd[f] && blend[f] <= 0.0) {
            entered[f] = false;
            if (!released[f]) {
                released[f] = true;
                counts_in_schedule[f] = false;
            }
        }
        prev_cmd[f] = cmd[f];
    }
}

void FingerDisturbState::advance_fist(const std::array<double, kLongFingerCount>& targets, double dt)
{
    const double step = clamp_dt(dt) / (fist_s > 0.0 ? fist_s : kFallbackFistS);
    for (int k = 0; k < kLongFingerCount; ++k) {
        const double t = std::clamp(targets[k], 0.0, 1.0);
        // Landing on the target within one step prevents hopping around it.
        if (std::abs(t - fist_blend[k]) <= step) {
            fist_blend[k] = t;
        } else {
            fist_blend[k] += t > fist_blend[k] ? step : -step;
        }
    }
}

void FingerDisturbState::reset()
{
    cmd.fill(false);
    prev_cmd.fill(false);
    blend.fill(0.0);
    timer.fill(0.0);
    entered.fill(false);
    released.fill(true);
    counts_in_schedule.fill(true);
    fist_blend.fill(0.0);
}

double disturb_pos_sqrt_scale(double w, double s, double w_d)
{
    if (w <= 0.0) {
        return 0.0;
    }
    // The root is taken because residuals get squared: w 4, w_d 1 and s 0.5 give 2.5 / 4, a factor
    // of 0.79.
    return std::sqrt(std::max((1.0 - s) * w + s * w_d, 0.0) / w);
}

double disturb_entry_hold_w(double t, double hold, double w0, double w1)
{
    if (hold <= 0.0) {
        return w1;
    }
    return std::max(w0 + (w1 - w0) * std::clamp(t / hold, 0.0, 1.0), 0.0);
}

bool disturb_in_entry_hold(bool on, double t, double hold) { return on && hold > 0.0 && t <= hold; }

double disturb_curl_q(double cur, double mcp, double ratio, double step)
{
    const double limit = std::max(step, 0.0);
    // With cur 0.2, mcp 1, ratio 0.5 and step 0.1, the gap of 0.3 is cut to 0.1 and the result is
    // 0.3.
    return cur + std::clamp(ratio * mcp - cur, -limit, limit);
}

} // namespace tv_ik
