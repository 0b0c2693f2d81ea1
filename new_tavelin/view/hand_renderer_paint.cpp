/*
 * Paints one frame: paint clears the target, sets up the camera, draws the grid and axes, then the
 * body, the raw channels or the hands depending on the page, and finishes with markers and trails.
 * For a hand, handDisplayParams picks the display transform and placeHandJoints applies the
 * forearm inverse and then that transform, so the hand drawers receive joints ready to show.
 * drawSphere and the overlays rely on the colour program and the primitive vertex array being
 * bound, and paint binds them again after steps such as the skinned hand. The shared hand-back
 * orientations are copied under mutex_ before drawing starts.
 */
#include "core/app_paths.h"
#include "core/quat_math.h"
#include "view/hand_drawing.h"
#include "view/hand_placement.h"
#include "view/hand_renderer.h"
#include "view/hand_renderer_gl.h"
#include "view/render_geometry.h"

#include <QDateTime>
#include <QMatrix4x4>
#include <QQuaternion>

#include <cmath>

namespace tav {
namespace {

constexpr float kClearGrey = 48.0f / 255.0f;
constexpr float kFovDeg = 45.0f;
constexpr float kNearM = 0.001f;
constexpr float kFarM = 40.0f;
constexpr float kAxesPointSize = 6.5f;
constexpr float kForearmStubRadiusM = 0.0016f;
constexpr float kForearmStubLengthM = 0.08f;
constexpr float kForearmStub[3] = {136 / 255.0f, 153 / 255.0f, 170 / 255.0f};
constexpr float kCoilPointRadiusM = 0.005f;
constexpr float kModelCoil[3] = {0 / 255.0f, 230 / 255.0f, 180 / 255.0f};
constexpr float kCoilTarget[3] = {255 / 255.0f, 140 / 255.0f, 42 / 255.0f};
constexpr float kCoilAxesLengthM = 0.0224f;
// Must stay within the 64 records that the instance buffer can hold, since drawCoilPoints sends
// all its axes in one draw.
constexpr int kMaxDiagnosticAxes = 32;
constexpr float kTrackerMarkerRadiusM = 0.008f;
constexpr float kTrackerWrist[3] = {255 / 255.0f, 204 / 255.0f, 68 / 255.0f};
constexpr float kTrackerOffset[3] = {68 / 255.0f, 224 / 255.0f, 255 / 255.0f};

QVector3D vec(const float p[3]) { return {p[0], p[1], p[2]}; }

std::array<float, 4> quat(const float q[4]) { return {q[0], q[1], q[2], q[3]}; }

QVector3D rotate(const std::array<float, 4>& q, const QVector3D& v)
{
    return rotateByQuaternion(q[0], q[1], q[2], q[3], v);
}

}  // namespace

// Tells the chooser whether both hands have ever had a skeleton, so hasSkeleton_ must be updated
// before this is called, as paint does. The hand-back orientation comes in as a copy, so no lock
// is taken here.
DisplayParams HandRenderer::handDisplayParams(int hand, const HandBackOrientation& handBack) const
{
    return chooseDisplayParams(hand, anchors_[hand], handBack, hasSkeleton_[kLeft] && hasSkeleton_[kRight],
                               options_.relativeToForearm);
}

// The filter is called even when the relative mode is off or the pose is invalid, with its flag
// false. In one frame both placeHandJoints and drawCoilPoints may call this for the same hand, so
// the filter can see the same hostTimeNs twice.
std::array<float, 4> HandRenderer::forearmInverseFor(int hand, const HandFrameSnapshot& s)
{
    const bool relative = options_.relativeToForearm;
    const std::array<float, 4> smoothed =
        filterForearmRotation(hand, relative && s.forearmPoseValid, quat(s.forearmQuat), s.hostTimeNs);
    return forearmInverse(relative, s.forearmPoseValid, smoothed);
}

// The forearm inverse turns the joints about the wrist first, and the display transform follows;
// swapping them would turn joints that are already placed for display. out receives 21 joints.
void HandRenderer::placeHandJoints(int hand, const HandFrameSnapshot& s, const DisplayParams& params,
                                   QVector3D out[21])
{
    QVector3D joints[kHandJoints];
    for (int i = 0; i < kHandJoints; ++i) {
        joints[i] = vec(s.skeletonPos[i]);
    }
    const std::array<float, 4> inv = forearmInverseFor(hand, s);
    // Input and output are the same array, so the rotation has to work in place.
    rotateJointsAboutWrist(joints, inv.data(), joints);
    displayJoints(joints, params, out);
}

void HandRenderer::drawSphere(const QMatrix4x4& mvp, const QVector3D& centre, float radiusM, float r, float g,
                              float b)
{
    HandRendererGl& gl = *gl_;
    QMatrix4x4 model;
    model.translate(centre);
    // The mesh already has the radius kUnitSphereRadiusM, so the scale is a ratio: twice that
    // radius gives a scale of 2.
    model.scale(radiusM / kUnitSphereRadiusM);
    gl.colorProgram.setUniformValue(gl.colorMvp, mvp * model);
    gl.colorProgram.setUniformValue(gl.colorColor, QVector3D(r, g, b));
    gl.f.glDrawArrays(GL_TRIANGLES, gl.sphere.first, gl.sphere.count);
    // Uniforms persist in the program, so the plain mvp and white are put back for the next draw.
    gl.colorProgram.setUniformValue(gl.colorMvp, mvp);
    gl.colorProgram.setUniformValue(gl.colorColor, QVector3D(1.0f, 1.0f, 1.0f));
}

// Adds the forearm stub, the wrist orientation arrows and the coil root axes to a hand already
// drawn. joints are in display space, while the positions in the snapshot are not and must pass
// through displayPoint here.
void HandRenderer::drawHandOverlays(const HandFrameSnapshot& s, const DisplayParams& params,
                                    const QVector3D joints[21], const QMatrix4x4& mvp)
{
    HandRendererGl& g = *gl_;
    if (options_.relativeToForearm) {
        // Runs from the wrist 80 mm down.
        QMatrix4x4 model;
        // The cylinder is centred on its origin, so a shift of half its length, 40 mm, puts its
        // upper end at the wrist.
        model.translate(joints[0] + QVector3D(0.0f, 0.0f, -kForearmStubLengthM * 0.5f));
        // Each call multiplies on the right, so a vertex is scaled first, while the cylinder's
        // length still lies along Y, and then turned so that the length runs along Z.
        model.rotate(90.0f, 1.0f, 0.0f, 0.0f);
        model.scale(kForearmStubRadiusM, kForearmStubLengthM, kForearmStubRadiusM);
        g.colorProgram.setUniformValue(g.colorMvp, mvp * model);
        g.colorProgram.setUniformValue(g.colorColor, QVector3D(kForearmStub[0], kForearmStub[1], kForearmStub[2]));
        g.f.glDrawArrays(GL_TRIANGLES, g.cylinder.first, g.cylinder.count);
        g.colorProgram.setUniformValue(g.colorMvp, mvp);
        g.colorProgram.setUniformValue(g.colorColor, QVector3D(1.0f, 1.0f, 1.0f));
    }
    if (params.useOrientation && !params.useTracker) {
        QMatrix4x4 model;
        model.translate(joints[0]);
        model.rotate(QQuaternion(params.q[0], params.q[1], params.q[2], params.q[3]).normalized());
        InstanceRecord record;
        // QMatrix4x4 stores its data column by column, which is the order bindInstanceAttributes
        // reads.
        std::copy(model.constData(), model.constData() + 16, record.matrix);
        record.r = record.g = record.b = 1.0f;
        drawAxesInstances(mvp, &record, 1);
    }
    if (options_.showTxAxes && s.coilRootValid) {
        // displayPoint takes the wrist as it stands in the snapshot, not the displayed joints[0].
        const QVector3D wrist = vec(s.skeletonPos[0]);
        const QVector3D root = vec(s.coilRootPos);
        const std::array<float, 4> q = quat(s.coilRootQuat);
        const QVector3D origin = displayPoint(root, params, wrist);
        // Zeroing the record leaves the fourth element of the three axis columns at 0, which marks
        // them as directions; only the origin column gets a 1.
        InstanceRecord record{};
        const QVector3D axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (int i = 0; i < 3; ++i) {
            // Transforming an axis tip and subtracting the transformed origin cancels any shift
            // and leaves the displayed direction. If the origin maps to (0.1, 0, 0) and the X tip
            // to (0.1, 1, 0), the column is (0, 1, 0).
            const QVector3D column = displayPoint(root + rotate(q, axes[i]), params, wrist) - origin;
            record.matrix[4 * i + 0] = column.x();
            record.matrix[4 * i + 1] = column.y();
            record.matrix[4 * i + 2] = column.z();
        }
        record.matrix[12] = origin.x();
        record.matrix[13] = origin.y();
        record.matrix[14] = origin.z();
        record.matrix[15] = 1.0f;
        record.r = record.g = record.b = 1.0f;
        drawAxesInstances(mvp, &record, 1);
    }
}

// Packs the coil points into an array shaped like a hand's joints, so that they go through the
// same rotation and display steps as the skeleton and line up with it.
void HandRenderer::drawCoilPoints(const HandFrameSnapshot* snapshots[2], const HandBackOrientation handBack[2],
                                  const QMatrix4x4& mvp)
{
    InstanceRecord axes[kMaxDiagnosticAxes];
    int axesCount = 0;
    for (int h = kLeft; h <= kRight; ++h) {
        const HandFrameSnapshot& s = *snapshots[h];
        if (!s.trackPointsValid) {
            continue;
        }
        DisplayParams params = handDisplayParams(h, handBack[h]);
        // Normalizes a local copy of the quaternion: (2, 0, 0, 0) has n2 = 4 and becomes (1, 0, 0,
        // 0). One with almost no length cannot be normalized without dividing by nearly zero, so
        // orientation is switched off instead.
        const float n2 = params.q[0] * params.q[0] + params.q[1] * params.q[1] + params.q[2] * params.q[2] +
                         params.q[3] * params.q[3];
        if (n2 < 1e-12f) {
            params.useOrientation = false;
        } else {
            const float n = std::sqrt(n2);
            for (float& c : params.q) {
                c /= n;
            }
        }
        const QVector3D wrist = vec(s.skeletonPos[0]);
        QVector3D points[kHandJoints];
        points[0] = wrist;
        // Slot 0 is the wrist, model coils start at 1 and targets at 6. The two groups stay apart
        // only while there are at most five fingers.
        for (int d = 0; d < kSnapshotFingers; ++d) {
            points[1 + d] = vec(s.modelCoilPos[d]);
            points[6 + d] = vec(s.coilTargetPos[d]);
        }
        const std::array<float, 4> inv = forearmInverseFor(h, s);
        rotateJointsAboutWrist(points, inv.data(), points);
        QVector3D shown[kHandJoints];
        displayJoints(points, params, shown);
        // Applies the forearm inverse to position and orientation itself and leaves the display
        // step to makeOrientationAxes. Axes beyond the array's end are dropped, and a slot is used
        // again when makeOrientationAxes returns false.
        auto addAxes = [&](const float position[3], const float orientation[4]) {
            if (axesCount >= kMaxDiagnosticAxes) {
                return;
            }
            const QVector3D p = wrist + rotate(inv, vec(position) - wrist);
            const std::array<float, 4> q = hamiltonProduct(inv, quat(orientation));
            if (makeOrientationAxes(&axes[axesCount], p, q.data(), params, wrist, kCoilAxesLengthM)) {
                ++axesCount;
            }
        };
        for (int d = 0; d < kSnapshotFingers; ++d) {
            drawSphere(mvp, shown[1 + d], kCoilPointRadiusM, kModelCoil[0], kModelCoil[1], kModelCoil[2]);
            addAxes(s.modelCoilPos[d], s.modelCoilQuat[d]);
            // An invalid target was transformed along with the rest but is not drawn.
            if (s.coilTargetValid[d]) {
                drawSphere(mvp, shown[6 + d], kCoilPointRadiusM, kCoilTarget[0], kCoilTarget[1], kCoilTarget[2]);
                addAxes(s.coilTargetPos[d], s.coilTargetQuat[d]);
            }
        }
    }
    // The axes of both hands are collected and drawn once at the end, since each call switches
    // programs and the spheres above need the colour program.
    drawAxesInstances(mvp, axes, axesCount);
}

// Needs the GL context current and the target framebuffer bound. A zero height is turned away
// before it reaches the division for the aspect ratio.
void HandRenderer::paint(int width, int height, const HandFrameSnapshot& left, const HandFrameSnapshot& right)
{
    if (!isInitialized() || width <= 0 || height <= 0) {
        return;
    }
    HandBackOrientation handBack[2];
    {
        // The lock is held only for the copy, and the hands and coil points of this frame then use
        // the same orientations.
        const std::lock_guard<std::mutex> lock(mutex_);
        handBack[kLeft] = handBack_[kLeft];
        handBack[kRight] = handBack_[kRight];
    }
    // Once set, these flags are not cleared here, so a frame without a valid skeleton does not
    // change the layout chosen for two hands.
    hasSkeleton_[kLeft] = hasSkeleton_[kLeft] || left.ikValid;
    hasSkeleton_[kRight] = hasSkeleton_[kRight] || right.ikValid;

    HandRendererGl& g = *gl_;
    QOpenGLFunctions_3_3_Core& f = g.f;
    // GL state outlives a frame and can be changed by others using the context, so what this pass
    // depends on is set again.
    f.glDisable(GL_MULTISAMPLE);
    f.glDisable(GL_BLEND);
    f.glDisable(GL_CULL_FACE);
    f.glViewport(0, 0, width, height);
    f.glEnable(GL_DEPTH_TEST);
    f.glClearColor(kClearGrey, kClearGrey, kClearGrey, 1.0f);
    f.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const bool isRaw = options_.page == QLatin1String("raw");
    const bool isBody = options_.page == QLatin1String("body");

    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    QVector3D target;
    QVector3D direction;
    float distance = 0.0f;
    cameraPose(aspect, &target, &direction, &distance);
    // direction points from the target to the camera: target (0, 0, 0), direction (0, -1, 0) and
    // distance 0.5 put the eye at (0, -0.5, 0).
    const QVector3D eye = target + direction * distance;
    QMatrix4x4 projection;
    projection.perspective(kFovDeg, aspect, kNearM, kFarM);
    QMatrix4x4 view;
    view.lookAt(eye, target, QVector3D(0.0f, 0.0f, 1.0f));
    const QMatrix4x4 mvp = projection * view;

    if (options_.showGrid) {
        f.glEnable(GL_BLEND);
        f.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // With depth writes off, the blended grid cannot hide anything drawn after it. They must
        // come back on below, because glClear obeys the depth mask too and the next frame's depth
        // clear would have no effect.
        f.glDepthMask(GL_FALSE);
        g.gridProgram.bind();
        g.gridProgram.setUniformValue(g.gridMvp, mvp);
        g.gridVao.bind();
        f.glDrawArrays(GL_LINES, 0, g.gridVertexCount);
        g.gridVao.release();
        f.glDepthMask(GL_TRUE);
        f.glDisable(GL_BLEND);
    }

    bindColorProgram(mvp);
    g.colorProgram.setUniformValue(g.colorPointSize, kAxesPointSize);
    if (options_.showAxes) {
        f.glDrawArrays(GL_LINES, g.axesLines.first, g.axesLines.count);
        f.glDrawArrays(GL_TRIANGLES, g.axesTriangles.first, g.axesTriangles.count);
    }

    if (isBody && body_.active) {
        QMatrix4x4 bodyMatrix;  // glTF's Y up into the view's Z up
        // The turn maps (x, y, z) to (x, -z, y), so the model's up vector (0, 1, 0) becomes (0, 0,
        // 1).
        bodyMatrix.rotate(90.0f, 1.0f, 0.0f, 0.0f);
        const QMatrix4x4 bodyMvp = mvp * bodyMatrix;
        // The model is requested only for a model hand style, and the sticks are drawn when it is
        // not available.
        if (isModelHandStyle(options_.handStyle) && ensureBodyModel()) {
            // The eye is taken back through the inverse matrix, so the avatar gets the camera
            // position in its own coordinates.
            drawBodyAvatar(bodyMvp, bodyMatrix.inverted().map(eye));
        } else {
            drawBodySticks(bodyMvp);
        }
        bindColorProgram(mvp);
    }

    const HandFrameSnapshot* snapshots[2] = {&left, &right};
    // Without sensor shells the raw page shows every channel as a marker.
    if (isRaw && options_.rawStyle == QLatin1String("sensor") && ensureSensorModels()) {
        // Unbinding the shared vertex array first keeps attribute changes made for the shells out
        // of it.
        g.primitiveVao.release();
        g.colorProgram.release();
        drawSensorShells(mvp, eye);
        bindColorProgram(mvp);
    } else if (isRaw) {
        drawRawMarkers(mvp, eye);
    }
    if (!isRaw && !isBody) {
        for (int h = kLeft; h <= kRight; ++h) {
            const HandFrameSnapshot& s = *snapshots[h];
            if (!s.ikValid) {
                continue;
            }
            const DisplayParams params = handDisplayParams(h, handBack[h]);
            QVector3D joints[kHandJoints];
            placeHandJoints(h, s, params, joints);
            if (isModelHandStyle(options_.handStyle)) {
                const SkinnedGpuModel& slot = g.handSlots[std::size_t(h)];
                // The model is bound again when the slot is empty or holds another style. That may
                // fail, so uploaded is tested once more below and the hand falls through to the
                // plainer drawers.
                if (!slot.uploaded || slot.style != options_.handStyle) {
                    bindHandModel(h);
                }
            }
            if (isModelHandStyle(options_.handStyle) && g.handSlots[std::size_t(h)].uploaded) {
                drawSkinnedHand(mvp, eye, h, joints);
                bindColorProgram(mvp);
            } else if (options_.handStyle == QLatin1String("capsule")) {
                drawCapsuleHand(mvp, eye, joints);
            } else {
                drawDebugRig(mvp, eye, joints);
            }
            drawHandOverlays(s, params, joints, mvp);
        }
    }
    if (!isRaw && options_.showRealCoilPoints) {
        drawCoilPoints(snapshots, handBack, mvp);
    }
    for (const TrackerAnchor& anchor : anchors_) {
        if (anchor.spatialOn && anchor.valid && anchor.fallback) {
            drawSphere(mvp, vec(anchor.wristPos.data()), kTrackerMarkerRadiusM, kTrackerWrist[0], kTrackerWrist[1],
                       kTrackerWrist[2]);
            drawSphere(mvp, vec(anchor.offsetPos.data()), kTrackerMarkerRadiusM, kTrackerOffset[0],
                       kTrackerOffset[1], kTrackerOffset[2]);
        }
    }
    // drawTrails binds its own vertex array but still draws with the colour program, so that is
    // released only after the trails.
    g.primitiveVao.release();
    if (isRaw && options_.showTrajectory) {
        drawTrails(mvp, QDateTime::currentMSecsSinceEpoch());
    }
    g.colorProgram.release();
}

}  // namespace tav
