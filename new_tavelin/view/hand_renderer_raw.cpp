// The raw sensor page: channel poses cached per frame, their markers and trails.
#include "view/hand_renderer.h"
#include "view/hand_renderer_gl.h"
#include "view/instance_batch.h"
#include "view/render_geometry.h"
#include "view/skinned_model.h"

#include <QDateTime>
#include <QQuaternion>

#include <cmath>

namespace tav {
namespace {

// Each hand moves this far to its own side, so two hands without trackers stand 0.30 m apart.
constexpr float kRawHandShiftM = 0.15f;
constexpr float kRawAxesScale = 0.28f;  // 22.4 mm axes
// Indexed by channel number, so the order must match the snapshot's channels.
constexpr std::array<std::array<float, 3>, kSnapshotChannels> kChannelColors{{
    {255 / 255.0f, 107 / 255.0f, 107 / 255.0f},
    {255 / 255.0f, 217 / 255.0f, 61 / 255.0f},
    {107 / 255.0f, 203 / 255.0f, 119 / 255.0f},
    {77 / 255.0f, 150 / 255.0f, 255 / 255.0f},
    {199 / 255.0f, 125 / 255.0f, 255 / 255.0f},
    {94 / 255.0f, 234 / 255.0f, 212 / 255.0f},
}};
// +90° about X: (x, y, z) -> (x, -z, y).
const float kQuarterTurnX[4] = {0.70710678f, 0.70710678f, 0.0f, 0.0f};
// Stands in for the forearm sensor's position as the pivot when that channel is invalid.
const QVector3D kDefaultPivot(0.0f, 0.09f, 0.0f);
constexpr int kForearmChannel = 5;

// Where a finger shell sits relative to its sensor.
QMatrix4x4 shellOffset()
{
    // Each call multiplies on the right, so a vertex is shifted first and turned second. The
    // shell's origin therefore ends at (0.04419, 0.021, 0.00692), not at the translation written
    // here.
    QMatrix4x4 m;
    m.rotate(90.0f, 1.0f, 0.0f, 0.0f);
    m.translate(0.04419f, 0.00692f, -0.021f);
    return m;
}

// One NaN or infinite component would spread through the whole rotation, so the numbers are
// checked besides the valid flag.
bool finite(const HandBackOrientation& o)
{
    return std::isfinite(o.w) && std::isfinite(o.x) && std::isfinite(o.y) && std::isfinite(o.z);
}

}  // namespace

// Stamps the frame with the same wall clock that paint passes to drawTrails; trail ages make sense
// only if both use one clock.
void HandRenderer::ingestRawFrame(const HandFrameSnapshot& snapshot)
{
    ingestRawFrameAt(QDateTime::currentMSecsSinceEpoch(), snapshot);
}

// Converts one hand's channels into display positions in raw_ and extends their trails, so that
// painting can run from the cache. On other pages it returns at once and leaves the cache as it
// was.
void HandRenderer::ingestRawFrameAt(std::int64_t nowMs, const HandFrameSnapshot& s)
{
    if (options_.page != QLatin1String("raw")) {
        return;
    }
    const int h = handSlot(s.hand);
    // Set before the test below, so a hand's first frame already counts. The left hand alone sits
    // at x = 0; after a first right frame, the next left frame is cached at x - 0.15.
    hasRawData_[h] = true;
    const TrackerAnchor& anchor = anchors_[h];
    const bool tracker = anchor.spatialOn && anchor.valid;
    QVector3D offset;
    if (!tracker && hasRawData_[kLeft] && hasRawData_[kRight]) {
        offset.setX(h == kLeft ? -kRawHandShiftM : kRawHandShiftM);
    }
    HandBackOrientation handBack;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        handBack = handBack_[h];
    }
    // Starts from the quarter turn as the default. A valid tracker takes precedence over it, and
    // otherwise an enabled, valid and finite hand-back orientation does.
    float q[4] = {kQuarterTurnX[0], kQuarterTurnX[1], kQuarterTurnX[2], kQuarterTurnX[3]};
    if (tracker) {
        std::copy(anchor.trackerRotation.begin(), anchor.trackerRotation.end(), q);
    } else if (handBack.enabled && handBack.valid && finite(handBack)) {
        q[0] = handBack.w;
        q[1] = handBack.x;
        q[2] = handBack.y;
        q[3] = handBack.z;
    }
    // Used only with a tracker; without one, positions turn about the hand's own shift.
    const QVector3D pivot = s.channelValid[kForearmChannel]
                                ? QVector3D(s.channelPos[kForearmChannel][0], s.channelPos[kForearmChannel][1],
                                            s.channelPos[kForearmChannel][2])
                                : kDefaultPivot;
    for (int c = 0; c < kSnapshotChannels; ++c) {
        RawChannel& cached = raw_[h][c];
        ChannelTrail& trail = trails_[h][c];
        if (!s.channelValid[c]) {
            cached.valid = false;
            // Clearing the trail keeps its line from bridging the gap when the channel returns.
            trail.clear();
            continue;
        }
        const QVector3D p = offset + QVector3D(s.channelPos[c][0], s.channelPos[c][1], s.channelPos[c][2]);
        cached.positionM = tracker ? rotateAboutPivot(p, pivot, toVector3D(anchor.trackerPos), q)
                                   : rotateAboutPivot(p, offset, offset, q);
        // The cached position already includes the hand rotation q, but the quaternion is stored
        // as received. drawSensorShells multiplies q in when it builds a shell's orientation.
        std::copy(std::begin(s.channelQuat[c]), std::end(s.channelQuat[c]), cached.quat.begin());
        cached.valid = true;
        if (options_.showTrajectory) {
            // gl_ is null before the GL setup and after its release, while frames can still
            // arrive; the trail then follows the sensor position.
            const SensorMesh* shell = gl_ ? (c == 0 ? &gl_->redFingerShell : &gl_->fingerShell) : nullptr;
            if (options_.rawStyle == QLatin1String("sensor") && shell && shell->loaded) {
                QMatrix4x4 m;
                m.translate(cached.positionM);
                m.rotate(QQuaternion(q[0], q[1], q[2], q[3]) *
                         QQuaternion(cached.quat[0], cached.quat[1], cached.quat[2], cached.quat[3]));
                // Uses the same product as drawSensorShells, so the trail runs through the centre
                // of the drawn shell instead of the sensor's own point.
                trail.push((m * shellOffset()).map(toVector3D(shell->center)), nowMs);
            } else {
                trail.push(cached.positionM, nowMs);
            }
        }
    }
}

// Gathers spheres and axes from the cached channels and draws each kind as one batch. If the lit
// instance program did not link, the spheres are drawn one at a time with drawSphere.
void HandRenderer::drawRawMarkers(const QMatrix4x4& mvp, const QVector3D& cameraPos)
{
    HandRendererGl& g = *gl_;
    InstanceBatch spheres;
    InstanceBatch axes;
    for (int h = kLeft; h <= kRight; ++h) {
        for (int c = 0; c < kSnapshotChannels; ++c) {
            const RawChannel& channel = raw_[h][c];
            if (!channel.valid) {
                continue;
            }
            QMatrix4x4 at;
            at.translate(channel.positionM);
            // The sphere takes the matrix while it is a pure translation, so the scale added below
            // shrinks only the axes.
            spheres.append(at, kChannelColors[c][0], kChannelColors[c][1], kChannelColors[c][2]);
            at.rotate(QQuaternion(channel.quat[0], channel.quat[1], channel.quat[2], channel.quat[3]));
            at.scale(kRawAxesScale);
            axes.append(at, 1.0f, 1.0f, 1.0f);
        }
    }
    if (spheres.count() > 0 && g.instanceLitProgram.isLinked()) {
        spheres.draw(*this, mvp, cameraPos, 0, g.sphere.first, g.sphere.count, 1.0f);
        // The batch uses another program, so the colour state is restored for the draws that
        // follow.
        bindColorProgram(mvp);
    } else {
        for (int h = kLeft; h <= kRight; ++h) {
            for (int c = 0; c < kSnapshotChannels; ++c) {
                if (raw_[h][c].valid) {
                    drawSphere(mvp, raw_[h][c].positionM, kUnitSphereRadiusM, kChannelColors[c][0],
                               kChannelColors[c][1], kChannelColors[c][2]);
                }
            }
        }
    }
    drawAxesInstances(mvp, &axes.record(0), axes.count());
}

// Draws a hand shell for each hand that has sent data and a finger shell for each valid channel.
// paint calls ensureSensorModels first, since shells that are not loaded are skipped here. The
// mesh program is optional, and without it nothing is drawn.
void HandRenderer::drawSensorShells(const QMatrix4x4& mvp, const QVector3D& cameraPos)
{
    HandRendererGl& g = *gl_;
    if (!g.meshProgram.isLinked()) {
        return;
    }
    const bool flat = options_.light == QLatin1String("flat");
    QOpenGLShaderProgram& p = g.meshProgram;
    p.bind();
    p.setUniformValue("uCamPos", cameraPos);
    p.setUniformValue("uLightGain", 1.0f);
    p.setUniformValue("uSensorShell", 1);
    p.setUniformValue("uMetal", flat ? 0.0f : 0.08f);
    p.setUniformValue("uRough", flat ? 0.92f : 0.48f);
    p.setUniformValue("uSteelMix", 0.0f);
    // Copied under the lock, so that the mutex is not held during the GL calls.
    HandBackOrientation handBack[2];
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        handBack[kLeft] = handBack_[kLeft];
        handBack[kRight] = handBack_[kRight];
    }
    InstanceBatch axes;
    for (int h = kLeft; h <= kRight; ++h) {
        if (!hasRawData_[h]) {
            continue;
        }
        const TrackerAnchor& anchor = anchors_[h];
        // Repeats the placement rules of ingestRawFrameAt: tracker first, then hand-back
        // orientation, then the quarter turn. The two must change together, or the hand shell
        // would drift away from its channels.
        QVector3D base;
        QQuaternion q = QQuaternion::fromAxisAndAngle(1.0f, 0.0f, 0.0f, 90.0f);
        if (anchor.spatialOn && anchor.valid) {
            base = toVector3D(anchor.trackerPos);
            q = QQuaternion(anchor.trackerRotation[0], anchor.trackerRotation[1], anchor.trackerRotation[2],
                            anchor.trackerRotation[3]);
        } else {
            if (hasRawData_[kLeft] && hasRawData_[kRight]) {
                base.setX(h == kLeft ? -kRawHandShiftM : kRawHandShiftM);
            }
            const HandBackOrientation& o = handBack[h];
            if (o.enabled && o.valid && finite(o)) {
                q = QQuaternion(o.w, o.x, o.y, o.z);
            }
        }
        if (g.handShell.loaded) {
            QMatrix4x4 m;
            // A vertex passes through these steps from the last to the first: mirrored in X,
            // turned -90° about X, shifted, turned half round Y, then rotated by q and moved to
            // base.
            m.translate(base);
            m.rotate(q);
            m.rotate(180.0f, 0.0f, 1.0f, 0.0f);
            m.translate(0.0f, -0.02f, 0.0163f);
            m.rotate(-90.0f, 1.0f, 0.0f, 0.0f);
            // Mirroring reverses the triangles' winding, so these faces would be treated as back
            // faces if culling were on; paint turns it off.
            m.scale(-1.0f, 1.0f, 1.0f);
            p.setUniformValue("uModel", m);
            g.handShell.draw(&p, mvp * m, flat);
        }
        for (int c = 0; c < kSnapshotChannels; ++c) {
            const RawChannel& channel = raw_[h][c];
            SensorMesh& shell = c == 0 ? g.redFingerShell : g.fingerShell;
            if (!channel.valid || !shell.loaded) {
                continue;
            }
            // The hand rotation goes on the left, so the sensor's own rotation applies first and
            // the hand's second.
            const QQuaternion qc = q * QQuaternion(channel.quat[0], channel.quat[1], channel.quat[2], channel.quat[3]);
            QMatrix4x4 m;
            // positionM already holds the hand's shift and rotation from ingestRawFrameAt, so
            // neither is applied to it again.
            m.translate(channel.positionM);
            m.rotate(qc);
            m = m * shellOffset();
            p.setUniformValue("uModel", m);
            shell.draw(&p, mvp * m, flat);
            QMatrix4x4 at;
            // The axes sit at the shell's displayed centre but take the sensor's orientation,
            // without the extra quarter turn in shellOffset.
            at.translate(m.map(toVector3D(shell.center)));
            at.rotate(qc);
            at.scale(kRawAxesScale);
            axes.append(at, 1.0f, 1.0f, 1.0f);
        }
    }
    // The axes are held back until the shells are done, because drawing them switches programs.
    p.release();
    drawAxesInstances(mvp, &axes.record(0), axes.count());
}

// Draws each channel's recent path as one coloured line. The colour program must already be bound;
// only its uniforms are set here.
void HandRenderer::drawTrails(const QMatrix4x4& mvp, std::int64_t nowMs)
{
    HandRendererGl& g = *gl_;
    // Sized for one full trail. kCapacity must not exceed the 256 vertices that the dynamic buffer
    // holds.
    std::array<float, ChannelTrail::kCapacity * kColoredVertexFloats> vertices;
    g.dynamicVao.bind();
    g.dynamicVbo.bind();
    g.colorProgram.setUniformValue(g.colorMvp, mvp);
    g.colorProgram.setUniformValue(g.colorColor, QVector3D(1.0f, 1.0f, 1.0f));
    for (int h = kLeft; h <= kRight; ++h) {
        for (int c = 0; c < kSnapshotChannels; ++c) {
            ChannelTrail& trail = trails_[h][c];
            // Old points are dropped before the count is tested, so a channel that gets no new
            // frames still fades out.
            trail.ageOut(nowMs);
            // A line strip needs at least two points.
            if (trail.count < 2) {
                continue;
            }
            for (int i = 0; i < trail.count; ++i) {
                const QVector3D& p = trail.at(i);
                float* v = vertices.data() + i * kColoredVertexFloats;
                v[0] = p.x();
                v[1] = p.y();
                v[2] = p.z();
                // The colour fills floats 3 to 5, which is byte 12 in the layout set by
                // coloredLayout.
                std::copy(kChannelColors[c].begin(), kChannelColors[c].end(), v + 3);
            }
            // Every trail reuses the start of the same buffer. GL runs commands in order, so the
            // previous draw still sees its own vertices.
            g.dynamicVbo.write(0, vertices.data(), trail.count * kColoredStrideBytes);
            g.f.glDrawArrays(GL_LINE_STRIP, 0, trail.count);
        }
    }
    g.dynamicVbo.release();
    g.dynamicVao.release();
}

}  // namespace tav
