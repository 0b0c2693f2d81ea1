/*
 * Judges from two gyroscopes whether their bodies turn as one. All points of a rigid body share
 * one angular rate, so the rate magnitudes should match however the sensors are mounted. update
 * stores each pair in a ring buffer and, once that is full, has evaluateWindow compare the mean
 * rates and the best correlation over small time shifts. Streak counters then turn these
 * per-sample verdicts into a state that changes only after several agreeing windows in a row.
 */
#include "attitude/rigid_coupling_detector.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavelin_magsensor {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double magnitude(const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

bool allFinite(const std::array<double, 3>& v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Pearson correlation of r[i] with t[i + lag] over the pairs that exist, NaN when it
// has fewer than three pairs or no spread.
double laggedCorrelation(const double* r, const double* t, int n, int lag)
{
    // Keeps both i and i + lag inside the arrays: for n = 24, lag 1 uses i from 0 to 22 and lag -1
    // uses i from 1 to 23, 23 pairs each.
    const int first = std::max(0, -lag);
    const int last = std::min(n, n - lag); // exclusive
    const int pairs = last - first;
    if (pairs < 3) {
        return kNaN;
    }
    double meanR = 0.0, meanT = 0.0;
    for (int i = first; i < last; ++i) {
        meanR += r[i];
        meanT += t[i + lag];
    }
    meanR /= pairs;
    meanT /= pairs;
    double cross = 0.0, devR = 0.0, devT = 0.0;
    for (int i = first; i < last; ++i) {
        const double dr = r[i] - meanR;
        const double dt = t[i + lag] - meanT;
        cross += dr * dt;
        devR += dr * dr;
        devT += dt * dt;
    }
    const double denominator = std::sqrt(devR * devT);
    // A constant rate has no spread, and dividing by it would yield noise or infinity.
    if (denominator < 1e-12) {
        return kNaN;
    }
    return cross / denominator;
}

} // namespace

void RigidCouplingDetector::init(const RigidCouplingSettings& settings)
{
    settings_ = settings;
    // The upper bound keeps indices within the fixed arrays; the lower one keeps n - 1 above 0 and
    // leaves enough pairs at the largest lag.
    settings_.windowLength = std::clamp(settings_.windowLength, kMinWindow, kMaxWindow);
    reset();
}

void RigidCouplingDetector::reset()
{
    coupled_ = false;
    coupleStreak_ = decoupleStreak_ = strongStreak_ = 0;
    lastStrong_ = false;
    // NaN marks values not measured yet, as opposed to a true rate of 0.
    rxRateDps_ = txRateDps_ = rateDiffDps_ = lastRelDiff_ = lastCorrelation_ = kNaN;
    count_ = 0;
    writeIndex_ = 0;
}

// Needs a full window, which update ensures; before that, the unfilled slots would be read as
// samples.
RigidCouplingDetector::WindowVerdict RigidCouplingDetector::evaluateWindow() const
{
    const int n = settings_.windowLength;
    std::array<double, kMaxWindow> r{};
    std::array<double, kMaxWindow> t{};
    // Oldest first: once the ring is full the write index points at the oldest pair.
    const int start = count_ < n ? 0 : writeIndex_;
    double meanR = 0.0, meanT = 0.0;
    for (int i = 0; i < n; ++i) {
        const int k = (start + i) % n;
        r[i] = magnitude(rxGyro_[k]);
        t[i] = magnitude(txGyro_[k]);
        meanR += r[i];
        meanT += t[i];
    }
    meanR /= n;
    meanT /= n;
    double varR = 0.0, varT = 0.0;
    for (int i = 0; i < n; ++i) {
        varR += (r[i] - meanR) * (r[i] - meanR);
        varT += (t[i] - meanT) * (t[i] - meanT);
    }
    const double stdR = std::sqrt(varR / (n - 1));
    const double stdT = std::sqrt(varT / (n - 1));

    const int maxLag = settings_.maxLag < 0 ? 0 : std::min(settings_.maxLag, n / 4);
    double correlation = kNaN;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        const double c = laggedCorrelation(r.data(), t.data(), n, lag);
        // The negated comparison lets the first finite value replace the initial NaN; after that
        // only a larger one does.
        if (std::isfinite(c) && !(correlation >= c)) {
            correlation = c;
        }
    }
    const double larger = std::max(meanR, meanT);
    // Means of 10 and 9 deg/s give 0.1. Near zero rate the ratio has no meaning, hence NaN.
    const double relDiff = larger > 1e-9 ? std::fabs(meanR - meanT) / larger : kNaN;
    const bool bothStill = meanR < settings_.minMeanRateDps && meanT < settings_.minMeanRateDps;

    WindowVerdict v{relDiff, correlation, false, false, false};
    if (std::isnan(correlation) || std::isnan(relDiff) || bothStill) {
        // Two bodies at rest count as coupled, since nothing contradicts it. With a NaN measure
        // and motion, neither verdict is given.
        v.coupled = bothStill;
    } else {
        v.coupled = correlation >= settings_.coupleCorrMin && relDiff <= settings_.coupleRelDiffMax;
        v.decoupled = correlation < settings_.decoupleCorrMax || relDiff > settings_.decoupleRelDiffMin;
    }
    // Strong needs real, varying motion on both sides, so a pair at rest can be coupled but not
    // strong.
    v.strong = meanR >= settings_.minMeanRateDps && meanT >= settings_.minMeanRateDps &&
               !std::isnan(correlation) && !std::isnan(relDiff) && stdR >= settings_.minRateStdDps &&
               stdT >= settings_.minRateStdDps && correlation >= settings_.strongCorrMin &&
               relDiff <= settings_.strongRelDiffMax;
    return v;
}

void RigidCouplingDetector::update(const std::array<double, 3>& rxGyroDps, const std::array<double, 3>& txGyroDps,
                                   bool enabled)
{
    if (!enabled || !allFinite(rxGyroDps) || !allFinite(txGyroDps)) {
        return;
    }
    rxRateDps_ = magnitude(rxGyroDps);
    txRateDps_ = magnitude(txGyroDps);
    rateDiffDps_ = std::fabs(rxRateDps_ - txRateDps_);

    const int n = settings_.windowLength;
    if (count_ < n) {
        rxGyro_[count_] = rxGyroDps;
        txGyro_[count_] = txGyroDps;
        ++count_;
    } else {
        rxGyro_[writeIndex_] = rxGyroDps;
        txGyro_[writeIndex_] = txGyroDps;
        writeIndex_ = (writeIndex_ + 1) % n;
    }
    // While the window fills there is no verdict, and the coupled state stays as it is.
    if (count_ < n) {
        lastStrong_ = false;
        lastRelDiff_ = kNaN;
        lastCorrelation_ = kNaN;
        strongStreak_ = 0;
        return;
    }

    const WindowVerdict v = evaluateWindow();
    lastRelDiff_ = v.relDiff;
    lastCorrelation_ = v.correlation;
    lastStrong_ = v.strong;

    if (coupled_) {
        coupleStreak_ = 0;
        if (v.decoupled) {
            if (++decoupleStreak_ >= settings_.decoupleCount) {
                coupled_ = false;
                decoupleStreak_ = 0;
                strongStreak_ = 0;
                return;
            }
        } else {
            // A window that is not clearly decoupled restarts the count, so only an unbroken run
            // ends the coupling.
            decoupleStreak_ = 0;
        }
        strongStreak_ = v.strong ? strongStreak_ + 1 : 0;
        return;
    }
    decoupleStreak_ = 0;
    if (!v.coupled) {
        coupleStreak_ = 0;
        return;
    }
    if (++coupleStreak_ >= settings_.coupleCount) {
        coupled_ = true;
        coupleStreak_ = 0;
        // The streak is 0 while uncoupled, so the window that establishes the coupling can count
        // as the first strong one.
        strongStreak_ = v.strong ? strongStreak_ + 1 : 0;
    }
}

} // namespace tavelin_magsensor
