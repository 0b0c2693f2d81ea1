#pragma once

#include <QString>

#include <cstdint>

namespace tav {

// One-Euro low-pass: the cut-off rises with the signal's speed, so slow motion is smoothed
// and fast motion keeps up. Used only for what the view draws.
struct OneEuroParams {
    float minCutoff = 0.0f;        // Hz
    float beta = 0.0f;
    float derivativeCutoff = 0.0f;  // Hz
};

struct OneEuroState {
    bool initialized = false;
    float value = 0.0f;       // previous output
    float derivative = 0.0f;  // previous smoothed derivative
};

// Single precision throughout, as drawn.
class OneEuroFilter {
public:
    // Primes an uninitialised state with x (returned unchanged), else filters.
    static float apply(float x, float dtS, const OneEuroParams& params, OneEuroState* state);
    // Filters; the state must already be initialised.
    static float step(float x, float dtS, const OneEuroParams& params, OneEuroState* state);
};

// A rotation filtered as four scalars, renormalised afterwards.
struct QuatFilterState {
    bool initialized = false;
    OneEuroState component[4];                    // w, x, y, z
    float output[4] = {1.0f, 0.0f, 0.0f, 0.0f};  // previous output
    std::int64_t lastTimestampNs = 0;             // forearm filter only

    void reset() { *this = QuatFilterState(); }
    // Primes every component with q and takes q as the output.
    void prime(const float q[4]);
    // Steps the four components and stores the normalised result (identity when degenerate).
    void stepNormalized(const float q[4], float dtS, const OneEuroParams& params);
};

struct BodyJointFilterState {
    OneEuroState position[3];
    QuatFilterState rotation;
};

// Levels are normalised with displayFilterLevelOrNone (core/app_settings.h).
bool isFilterLevelNone(const QString& level);
// Parameters of a level other than "none" (callers bypass the filter for "none").
OneEuroParams displayFilterParams(const QString& level);

}  // namespace tav
