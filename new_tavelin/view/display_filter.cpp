/*
 * Smooths values for display with a filter that follows fast motion closely and damps slow motion
 * more. A scalar goes through apply, which takes the first sample as it is. A quaternion goes
 * through prime once and then stepNormalized, which runs the scalar step on each component and
 * rescales the result.
 */
#include "view/display_filter.h"

#include <algorithm>
#include <cmath>

namespace tav {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kMinDtS = 1e-6f;
constexpr float kMinCutoffHz = 1e-6f;
constexpr float kDegenerateNorm = 1e-12f;

// Weight of the new sample, between 0 and 1: 18 Hz at a step of 1/60 s gives about 0.65.
float smoothingFactor(float cutoffHz, float dtS) { return 1.0f / (1.0f + (1.0f / (kTwoPi * cutoffHz)) / dtS); }

}  // namespace

float OneEuroFilter::apply(float x, float dtS, const OneEuroParams& params, OneEuroState* state)
{
    if (!state->initialized) {
        state->value = x;
        state->derivative = 0.0f;
        state->initialized = true;
        return x;
    }
    return step(x, dtS, params, state);
}

float OneEuroFilter::step(float x, float dtS, const OneEuroParams& params, OneEuroState* state)
{
    const float t = std::max(dtS, kMinDtS);
    const float ad = smoothingFactor(std::max(params.derivativeCutoff, kMinCutoffHz), t);
    state->derivative = ad * (x - state->value) / t + (1.0f - ad) * state->derivative;
    // Speed raises the cutoff, which trades smoothing for less lag.
    const float cutoff = std::max(params.minCutoff + params.beta * std::fabs(state->derivative), kMinCutoffHz);
    const float a = smoothingFactor(cutoff, t);
    state->value = a * x + (1.0f - a) * state->value;
    return state->value;
}

void QuatFilterState::prime(const float q[4])
{
    for (int i = 0; i < 4; ++i) {
        component[i] = OneEuroState{true, q[i], 0.0f};
        output[i] = q[i];
    }
    initialized = true;
}

// Call prime first, as step does not check for a first sample. The normalized result goes to
// output only; the component states keep their own values.
void QuatFilterState::stepNormalized(const float q[4], float dtS, const OneEuroParams& params)
{
    float r[4];
    for (int i = 0; i < 4; ++i) {
        r[i] = OneEuroFilter::step(q[i], dtS, params, &component[i]);
    }
    const float n = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
    if (n > kDegenerateNorm) {
        for (int i = 0; i < 4; ++i) {
            output[i] = r[i] / n;
        }
    } else {
        output[0] = 1.0f;
        output[1] = output[2] = output[3] = 0.0f;
    }
}

bool isFilterLevelNone(const QString& level) { return level == QLatin1String("none"); }

OneEuroParams displayFilterParams(const QString& level)
{
    if (level == QLatin1String("medium")) {
        return {10.0f, 0.08f, 12.0f};
    }
    if (level == QLatin1String("strong")) {
        return {5.0f, 0.04f, 12.0f};
    }
    if (level == QLatin1String("very_strong")) {
        return {2.5f, 0.02f, 12.0f};
    }
    // Any other level, including "none", gets these lightest settings.
    return {18.0f, 0.16f, 12.0f};
}

}  // namespace tav
