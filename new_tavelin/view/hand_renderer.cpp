/*
 * Keeps the view state of the hand and body renderer and works out what drawing needs from it,
 * without issuing OpenGL calls itself. Setters normalise their input as they store it, so readers
 * can rely on ranges and known option strings. Body joints are smoothed when they are set, while
 * forearm rotations are smoothed on request with the frame's own timestamp; both restart from the
 * raw sample after a long gap. The orbit camera is stored as offsets and turned into a pose on
 * demand, which panning reuses. One mutex covers the hand-back orientations, and the remaining
 * state is unlocked.
 */
#include "view/hand_renderer.h"

#include "core/app_paths.h"
#include "core/app_settings.h"
#include "view/hand_renderer_gl.h"

#include <QDateTime>
#include <QVector3D>

#include <algorithm>
#include <cmath>

namespace tav {
namespace {

constexpr float kHalfFovRad = 0.39269908f;  // 22.5 degrees
// At zoom 1 the eye stands 1.55 times as far away as an exact fit would need, which leaves a
// margin round the content.
constexpr float kFramingFactor = 1.55f;
// Floor for the aspect ratio, so a very narrow window cannot push the camera away without limit or
// divide by zero.
constexpr float kMinAspect = 0.25f;
// About 80 degrees, short of straight up or down, so the view direction keeps a horizontal part
// from which a right vector can be built.
constexpr float kPitchLimitRad = 1.4f;
constexpr float kNsToS = 1e-9f;

// Any character other than L or l selects the right hand.
int handIndex(char hand) { return hand == 'L' || hand == 'l' ? HandRenderer::kLeft : HandRenderer::kRight; }

// A negative result means the two quaternions lie in opposite hemispheres, which is what the
// filters test before blending.
float dot4(const std::array<float, 4>& a, const float b[4])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

std::array<float, 4> toArray(const float q[4]) { return {q[0], q[1], q[2], q[3]}; }

}  // namespace

HandRenderer::HandRenderer() = default;
HandRenderer::~HandRenderer() = default;

// --- state ----------------------------------------------------------------------------------

void HandRenderer::setViewOptions(const QString& page, bool showAxes, bool showGrid, bool showTrajectory,
                                  const QString& rawStyle, const QString& handStyle, double stretchWeight,
                                  const QString& light, bool showRealCoilPoints)
{
    options_.page = page;
    options_.rawStyle = rawStyle == QLatin1String("sensor") ? rawStyle : QStringLiteral("trackball");
    options_.showAxes = showAxes;
    options_.showGrid = showGrid;
    options_.showTrajectory = showTrajectory;
    options_.showRealCoilPoints = showRealCoilPoints;
    options_.light = light == QLatin1String("flat") ? light : QStringLiteral("lit");
    // Not greater than 0 (NaN included) is 0.
    options_.stretchWeight = stretchWeight > 0.0 ? static_cast<float>(std::min(stretchWeight, 1.0)) : 0.0f;
    options_.handStyle = normalizeHandStyle(handStyle);
}

// May run on any thread, so the whole record is replaced under the lock and a reader cannot see
// half of an update.
void HandRenderer::setHandBackOrientation(char hand, bool enabled, bool valid, const std::array<float, 4>& rotation)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    handBack_[handIndex(hand)] = HandBackOrientation{enabled, valid, rotation[0], rotation[1], rotation[2], rotation[3]};
}

HandBackOrientation HandRenderer::handBackOrientation(int hand) const
{
    // The copy is made while the lock is held; a reference would let the caller read the record
    // unprotected.
    const std::lock_guard<std::mutex> lock(mutex_);
    return handBack_[hand];
}

void HandRenderer::resetForearmFilters()
{
    for (QuatFilterState& state : forearmFilters_) {
        state.reset();
    }
}

void HandRenderer::clearBodyFilters()
{
    bodyFilters_.clear();
    lastBodyUpdateMs_ = 0;
}

void HandRenderer::setForearmMode(bool relativeToForearm, bool forearmFollow)
{
    options_.relativeToForearm = relativeToForearm;
    // Following depends on relative mode, so asking for it alone stores false.
    options_.forearmFollow = relativeToForearm && forearmFollow;
    // Leaving the mode drops the smoothing history, so a later return does not blend from an old
    // pose.
    if (!relativeToForearm) {
        resetForearmFilters();
    }
}

void HandRenderer::setForearmFilterLevel(const QString& level)
{
    const QString next = displayFilterLevelOrNone(level);
    // Setting the same level again must not reset the filters, or a repeated call would make the
    // smoothed pose jump.
    if (next == forearmLevel_) {
        return;
    }
    forearmLevel_ = next;
    resetForearmFilters();
}

void HandRenderer::setBodyFilterLevel(const QString& level)
{
    const QString next = displayFilterLevelOrNone(level);
    if (next == bodyLevel_) {
        return;
    }
    bodyLevel_ = next;
    clearBodyFilters();
}

void HandRenderer::setFingerScale(int finger, float scale)
{
    if (finger < 0 || finger >= static_cast<int>(fingerScales_.size())) {
        return;
    }
    // Written as a negated comparison so that NaN fails it along with zero and negatives. Those
    // and infinity become 1.0, whereas 5.0 is finite and is clamped to 1.3.
    if (!(scale > 0.0f) || !std::isfinite(scale)) {
        scale = 1.0f;
    }
    fingerScales_[finger] = std::clamp(scale, kMinFingerScale, kMaxFingerScale);
}

void HandRenderer::setTrackerPose(char hand, bool spatialOn, bool valid, const std::array<float, 3>& trackerPos,
                                  const std::array<float, 4>& trackerRotation, const std::array<float, 3>& wristPos,
                                  const std::array<float, 3>& offsetPos, bool fallback)
{
    anchors_[handIndex(hand)] = TrackerAnchor{spatialOn, valid, fallback, trackerPos, trackerRotation, wristPos,
                                              offsetPos};
}

// --- body joints ----------------------------------------------------------------------------

void HandRenderer::setBodyJoints(bool active, const std::vector<std::array<float, 3>>& positions,
                                 const std::vector<int>& parents, const std::vector<QString>& names,
                                 const std::vector<std::array<float, 4>>& rotations)
{
    setBodyJointsAt(QDateTime::currentMSecsSinceEpoch(), active, positions, parents, names, rotations);
}

void HandRenderer::setBodyJointsAt(std::int64_t nowMs, bool active, const std::vector<std::array<float, 3>>& positions,
                                   const std::vector<int>& parents, const std::vector<QString>& names,
                                   const std::vector<std::array<float, 4>>& rotations)
{
    // Without usable joints the history goes too, so the next active set starts from its raw
    // values.
    if (!active || positions.empty()) {
        storeBodyJoints(false, positions, parents, names, rotations);
        clearBodyFilters();
        return;
    }
    // Unfiltered sets leave the clock alone. It is still 0 from the level change, so the first set
    // after filtering is switched on counts as a restart.
    if (isFilterLevelNone(bodyLevel_)) {
        storeBodyJoints(true, positions, parents, names, rotations);
        return;
    }
    float dtS = static_cast<float>(nowMs - lastBodyUpdateMs_) * 0.001f;
    // Restarts on the first set, on a clock that stands still or runs backwards, and after a long
    // gap. From 1000 to 1016 ms dtS is 0.016 and filtering goes on; from 1000 to 1200 ms it is
    // 0.2, above kFilterGapS, so dtS becomes 0 and this set passes through raw.
    if (lastBodyUpdateMs_ <= 0 || nowMs <= lastBodyUpdateMs_ || dtS <= 0.0f || dtS > kFilterGapS) {
        bodyFilters_.clear();
        dtS = 0.0f;
    }
    lastBodyUpdateMs_ = nowMs;
    // States are matched to joints by index, so a different joint count, or the clear above, makes
    // fresh ones.
    if (bodyFilters_.size() != positions.size()) {
        bodyFilters_.assign(positions.size(), BodyJointFilterState{});
    }
    // Filtered straight into the stored set: no allocation once its vectors have grown.
    const OneEuroParams params = displayFilterParams(bodyLevel_);
    body_.positions.resize(positions.size());
    body_.rotations.resize(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        BodyJointFilterState& state = bodyFilters_[i];
        for (int c = 0; c < 3; ++c) {
            body_.positions[i][c] = dtS <= 0.0f ? positions[i][c]
                                                : OneEuroFilter::apply(positions[i][c], dtS, params, &state.position[c]);
        }
        // There may be fewer rotations than positions; joints past the end get the identity, so
        // both stored vectors keep the same length.
        body_.rotations[i] = i < rotations.size() ? filterBodyRotation(rotations[i], &state.rotation, dtS)
                                                  : std::array<float, 4>{1.0f, 0.0f, 0.0f, 0.0f};
    }
    body_.parents = parents;
    body_.names = names;
    body_.active = true;
}

void HandRenderer::storeBodyJoints(bool active, const std::vector<std::array<float, 3>>& positions,
                                   const std::vector<int>& parents, const std::vector<QString>& names,
                                   const std::vector<std::array<float, 4>>& rotations)
{
    if (!active || positions.empty()) {
        body_.active = false;  // the vectors keep their last contents
        return;
    }
    body_.active = true;
    body_.positions = positions;
    body_.parents = parents;
    body_.names = names;
    body_.rotations = rotations;
}

// The state belongs to the caller, one per joint, which is why the method can be const. With dtS 0
// the state is left untouched, and the first later sample with a positive step primes it.
std::array<float, 4> HandRenderer::filterBodyRotation(const std::array<float, 4>& q, QuatFilterState* state,
                                                      float dtS) const
{
    if (isFilterLevelNone(bodyLevel_) || dtS <= 0.0f) {
        return q;
    }
    std::array<float, 4> sample = q;
    // q and -q are the same rotation, but blending across the sign change would swing the long way
    // round. With output (1, 0, 0, 0), a sample (-0.99, 0.14, 0, 0) has dot -0.99 and is flipped
    // to (0.99, -0.14, 0, 0).
    if (state->initialized && dot4(sample, state->output) < 0.0f) {
        for (float& c : sample) {
            c = -c;
        }
    }
    if (!state->initialized) {
        state->prime(sample.data());
        return sample;
    }
    state->stepNormalized(sample.data(), dtS, displayFilterParams(bodyLevel_));
    return toArray(state->output);
}

std::array<float, 4> HandRenderer::filterForearmRotation(int hand, bool valid, const std::array<float, 4>& q,
                                                         std::int64_t timeNs)
{
    QuatFilterState& state = forearmFilters_[hand];
    // Both cases drop the history; an invalid rotation yields the identity, and a switched-off
    // filter yields q unchanged.
    if (!valid || isFilterLevelNone(forearmLevel_)) {
        state.reset();
        return valid ? q : std::array<float, 4>{1.0f, 0.0f, 0.0f, 0.0f};
    }
    // Without this early return a repaint would get a step of 0 below and prime the filter,
    // snapping the smoothed pose to the raw sample.
    if (state.initialized && timeNs == state.lastTimestampNs) {
        return toArray(state.output);  // the same frame drawn again
    }
    std::array<float, 4> sample = q;
    if (state.initialized && dot4(sample, state.output) < 0.0f) {
        for (float& c : sample) {
            c = -c;
        }
    }
    // The step stays 0 when there is no earlier timestamp or time ran backwards, which leads to
    // priming instead of a negative step.
    const float dtS = state.lastTimestampNs > 0 && state.lastTimestampNs < timeNs
                          ? static_cast<float>(timeNs - state.lastTimestampNs) * kNsToS
                          : 0.0f;
    if (!state.initialized || dtS <= 0.0f || dtS > kFilterGapS) {
        state.prime(sample.data());
    } else {
        state.stepNormalized(sample.data(), dtS, displayFilterParams(forearmLevel_));
    }
    state.lastTimestampNs = timeNs;
    return toArray(state.output);
}

// --- camera ---------------------------------------------------------------------------------

void HandRenderer::setCamera(float yaw, float pitch, float zoom)
{
    // Pitch is stored unclamped; cameraPose limits it after adding the rest pitch.
    camera_.yaw = yaw;
    camera_.pitch = pitch;
    // A non-finite zoom would blank the view until a reset: keep the previous one.
    if (std::isfinite(zoom)) {
        camera_.zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    }
}

void HandRenderer::resetCamera() { camera_ = OrbitCamera{}; }

void HandRenderer::cameraPose(float aspect, QVector3D* target, QVector3D* direction, float* distance) const
{
    // Two hands side by side need a wider fit, so the camera moves back when the second skeleton
    // appears.
    const bool both = hasSkeleton_[kLeft] && hasSkeleton_[kRight];
    float fitHeightM = 0.32f;
    float fitWidthM = both ? 0.48f : 0.26f;
    float offsetM = 0.09f;
    if (options_.page == QLatin1String("body")) {
        fitHeightM = 1.85f;
        fitWidthM = 1.10f;
        offsetM = 0.9f;
    } else if (options_.page == QLatin1String("raw")) {
        fitHeightM = 0.30f;
        fitWidthM = both ? 0.48f : 0.30f;
        offsetM = 0.06f;
    }
    // Height visible at distance 1, about 0.828. The larger of the width and height distances
    // wins: two hands (0.48 by 0.32 m) at aspect 1 need 0.48 / 0.828 = 0.58, times 1.55 = 0.90 m.
    // From aspect 1.5 upwards the height decides.
    const float k = 2.0f * std::tan(kHalfFovRad);
    *distance = std::max(fitWidthM / (std::max(aspect, kMinAspect) * k), fitHeightM / k) * kFramingFactor *
                camera_.zoom;
    *target = QVector3D(camera_.panOffsetM[0], camera_.panOffsetM[1], camera_.panOffsetM[2] + offsetM);
    // Equals atan(0.12), about 6.8 degrees, so a pitch of 0 already looks slightly down on the
    // target.
    static const float restPitch = std::asin(0.12f / std::sqrt(1.0f + 0.12f * 0.12f));
    const float yaw = camera_.yaw;
    const float pitch = std::clamp(restPitch + camera_.pitch, -kPitchLimitRad, kPitchLimitRad);
    *direction = QVector3D(std::sin(yaw) * std::cos(pitch), -std::cos(yaw) * std::cos(pitch), std::sin(pitch));
}

void HandRenderer::panCamera(int dx, int dy, int width, int height)
{
    // A collapsed window would otherwise divide by zero, both in the aspect ratio and in the
    // metres per pixel.
    width = std::max(width, 1);
    height = std::max(height, 1);
    QVector3D target;
    QVector3D v;
    float distance = 0.0f;
    cameraPose(static_cast<float>(width) / static_cast<float>(height), &target, &v, &distance);
    // Horizontal and perpendicular to the view direction. At yaw 0 the eye is on the -y side, so
    // right is +x and the cross product below gives an up close to +z.
    QVector3D right(-v.y(), v.x(), 0.0f);
    if (right.lengthSquared() < 1e-10f) {
        right = QVector3D(1.0f, 0.0f, 0.0f);
    } else {
        right.normalize();
    }
    const QVector3D up = QVector3D::crossProduct(v, right).normalized();
    // Metres per pixel at the target's distance: 0.6 m away in a 600 pixel high view gives about
    // 0.0008. Dragging therefore tracks the mouse at any zoom.
    const float s = std::tan(kHalfFovRad) * 2.0f * distance / static_cast<float>(height);
    // The target moves against the drag, so the scene moves with it: a positive dx shifts the
    // target left, a positive dy shifts it up.
    const QVector3D offset = QVector3D(camera_.panOffsetM[0], camera_.panOffsetM[1], camera_.panOffsetM[2]) -
                             right * (s * static_cast<float>(dx)) + up * (s * static_cast<float>(dy));
    camera_.panOffsetM = {offset.x(), offset.y(), offset.z()};
}

// --- frames ---------------------------------------------------------------------------------

void HandRenderer::resetContent()
{
    for (int h = kLeft; h <= kRight; ++h) {
        for (int c = 0; c < kSnapshotChannels; ++c) {
            trails_[h][c].clear();
            raw_[h][c] = RawChannel();
        }
    }
    hasRawData_ = {false, false};
    hasSkeleton_ = {false, false};
    {
        // The inner scope holds the lock just for handBack_, the one member that other threads
        // write.
        const std::lock_guard<std::mutex> lock(mutex_);
        handBack_ = {};
    }
    resetForearmFilters();
    anchors_ = {};
    body_.active = false;
}

bool HandRenderer::hasContent() const
{
    return hasRawData_[kLeft] || hasRawData_[kRight] || hasSkeleton_[kLeft] || hasSkeleton_[kRight] || body_.active;
}

}  // namespace tav
