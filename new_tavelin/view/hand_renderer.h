#pragma once

#include "core/hand_frame_snapshot.h"
#include "view/body_avatar.h"
#include "view/body_joint_set.h"
#include "view/channel_trail.h"
#include "view/display_filter.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <QMatrix4x4>
#include <QVector3D>

namespace tav {

class InstanceBatch;
struct DisplayParams;
struct InstanceRecord;

// A hand's back-of-hand orientation as the publisher hands it over.
struct HandBackOrientation {
    bool enabled = false;
    bool valid = false;
    float w = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f;
};

// Where a tracker places a hand; positions in metres in the view's frame.
struct TrackerAnchor {
    bool spatialOn = false;
    bool valid = false;
    bool fallback = false;  // draw the wrist and offset markers
    std::array<float, 3> trackerPos{};
    std::array<float, 4> trackerRotation{1.0f, 0.0f, 0.0f, 0.0f};
    std::array<float, 3> wristPos{};
    std::array<float, 3> offsetPos{};
};

// A raw sensor channel as last ingested: view-space position, quaternion as received.
struct RawChannel {
    QVector3D positionM;
    std::array<float, 4> quat{};
    bool valid = false;
};

struct ViewOptions {
    QString page = QStringLiteral("glb");  // "raw", "body", else a hand-model page
    QString rawStyle = QStringLiteral("sensor");
    QString handStyle = QStringLiteral("mesh");
    QString light = QStringLiteral("lit");
    float stretchWeight = 0.8f;
    bool showAxes = true;
    bool showGrid = true;
    bool showTrajectory = false;
    bool showRealCoilPoints = false;
    bool showTxAxes = false;
    bool relativeToForearm = false;
    bool forearmFollow = false;  // only ever set together with relativeToForearm
};

struct OrbitCamera {
    float yaw = 0.0f;  // radians
    float pitch = 0.0f;
    float zoom = 1.0f;  // distance factor
    std::array<float, 3> panOffsetM{};
};

struct HandRendererGl;
struct SkinMaterial;
struct SkinnedGpuModel;
struct SkinnedModel;

// The 3D view's drawing engine, held by the GL window: view state, display filters, and the
// OpenGL programs and meshes of one context. GUI thread only, except setHandBackOrientation.
class HandRenderer {
public:
    static constexpr float kMinZoom = 0.65f;
    static constexpr float kMaxZoom = 5.0f;
    static constexpr float kMinFingerScale = 0.7f;
    static constexpr float kMaxFingerScale = 1.3f;
    static constexpr float kFilterGapS = 0.12f;  // a longer gap restarts the filters
    static constexpr int kLeft = 0;
    static constexpr int kRight = 1;

    HandRenderer();
    ~HandRenderer();
    HandRenderer(const HandRenderer&) = delete;
    HandRenderer& operator=(const HandRenderer&) = delete;

    // --- state set through the view ---
    void setViewOptions(const QString& page, bool showAxes, bool showGrid, bool showTrajectory,
                        const QString& rawStyle, const QString& handStyle, double stretchWeight, const QString& light,
                        bool showRealCoilPoints);
    // Any thread.
    void setHandBackOrientation(char hand, bool enabled, bool valid, const std::array<float, 4>& rotation);
    void setShowTxAxes(bool show) { options_.showTxAxes = show; }
    void setForearmMode(bool relativeToForearm, bool forearmFollow);
    void setForearmFilterLevel(const QString& level);
    void setBodyFilterLevel(const QString& level);
    void setFingerScale(int finger, float scale);
    void setTrackerPose(char hand, bool spatialOn, bool valid, const std::array<float, 3>& trackerPos,
                        const std::array<float, 4>& trackerRotation, const std::array<float, 3>& wristPos,
                        const std::array<float, 3>& offsetPos, bool fallback);
    // Smooths with the wall clock; setBodyJointsAt takes the time in ms since the epoch.
    void setBodyJoints(bool active, const std::vector<std::array<float, 3>>& positions,
                       const std::vector<int>& parents, const std::vector<QString>& names,
                       const std::vector<std::array<float, 4>>& rotations);
    void setBodyJointsAt(std::int64_t nowMs, bool active, const std::vector<std::array<float, 3>>& positions,
                         const std::vector<int>& parents, const std::vector<QString>& names,
                         const std::vector<std::array<float, 4>>& rotations);
    void storeBodyJoints(bool active, const std::vector<std::array<float, 3>>& positions,
                         const std::vector<int>& parents, const std::vector<QString>& names,
                         const std::vector<std::array<float, 4>>& rotations);

    // --- camera ---
    void setCamera(float yaw, float pitch, float zoom);
    void resetCamera();
    // dx, dy in logical pixels; the scene follows the mouse.
    void panCamera(int dx, int dy, int width, int height);
    // The orbit camera of the current page: target, unit direction from the target to the eye,
    // distance.
    void cameraPose(float aspect, QVector3D* target, QVector3D* direction, float* distance) const;

    // --- filters ---
    std::array<float, 4> filterForearmRotation(int hand, bool valid, const std::array<float, 4>& q,
                                               std::int64_t timeNs);
    std::array<float, 4> filterBodyRotation(const std::array<float, 4>& q, QuatFilterState* state, float dtS) const;

    // --- frames ---
    // Every new frame of either hand, before paint; ingestRawFrameAt takes the time in ms
    // since the epoch.
    void ingestRawFrame(const HandFrameSnapshot& snapshot);
    void ingestRawFrameAt(std::int64_t nowMs, const HandFrameSnapshot& snapshot);
    // Back to the state after construction, apart from GL objects, options, levels and camera.
    void resetContent();
    // A raw frame or solved skeleton of either hand, or active body joints.
    bool hasContent() const;

    // --- OpenGL (context current) ---
    bool initializeGl();
    void releaseGlResources();
    bool isInitialized() const;
    // One frame into the bound framebuffer; sizes in device pixels.
    void paint(int width, int height, const HandFrameSnapshot& left, const HandFrameSnapshot& right);
    // (Re)loads hand 0 (left) or 1 (right) for the current hand style; false leaves the slot
    // not uploaded and the caller draws a fallback.
    bool bindHandModel(int hand);
    bool uploadSkinnedModel(SkinnedGpuModel& target, const SkinnedModel& source);
    void releaseModels();
    // True when any sensor shell is loaded; the files are read once per context.
    bool ensureSensorModels();
    // The hand's model slot of the current context, or null without one.
    const SkinnedGpuModel* handModelSlot(int hand) const;
    // joints in the space of mvp; the skin program is released afterwards.
    void drawSkinnedHand(const QMatrix4x4& mvp, const QVector3D& cameraPos, int hand, const QVector3D joints[21]);
    void refreshPalmWarp(SkinnedGpuModel& slot, const QVector3D joints[21]);
    // True when the body avatar is loaded and uploaded; a failure is retried on the next call.
    bool ensureBodyModel();
    // mvp of avatar space; the colour program and primitive vertex array stay bound.
    void drawBodySticks(const QMatrix4x4& mvp);
    // Poses the avatar on the held body joints and draws it; the skin program is released.
    void drawBodyAvatar(const QMatrix4x4& mvp, const QVector3D& cameraPos);
    const BodyAvatar& bodyAvatar() const { return avatar_; }
    // The body model of the current context, or null without one.
    const SkinnedGpuModel* bodyModelSlot() const;
    // The axes model once per record (at most 64); leaves the colour program bound.
    void drawAxesInstances(const QMatrix4x4& mvp, const InstanceRecord* records, int count);

    // --- placement (no OpenGL) ---
    // The display parameters of a hand (anchor, two-hand shift, hand-back orientation).
    DisplayParams handDisplayParams(int hand, const HandBackOrientation& handBack) const;
    // The hand's forearm inverse for this frame (forearm-relative mode), through the filter.
    std::array<float, 4> forearmInverseFor(int hand, const HandFrameSnapshot& snapshot);
    // The 21 skeleton joints of a solved hand in view space.
    void placeHandJoints(int hand, const HandFrameSnapshot& snapshot, const DisplayParams& params,
                         QVector3D out[21]);
    // Instances of the capsule hand's finger pass (0 middle, 1 distal phalanx); returns the
    // number of cylinders, which come first.
    int fillFingerCapsules(const QVector3D joints[21], int pass, InstanceBatch* batch) const;

    // --- reading the state ---
    const ViewOptions& viewOptions() const { return options_; }
    const OrbitCamera& camera() const { return camera_; }
    float fingerScale(int finger) const { return fingerScales_[finger]; }
    const QString& forearmFilterLevel() const { return forearmLevel_; }
    const QString& bodyFilterLevel() const { return bodyLevel_; }
    HandBackOrientation handBackOrientation(int hand) const;
    const TrackerAnchor& trackerAnchor(int hand) const { return anchors_[hand]; }
    const BodyJointSet& bodyJoints() const { return body_; }
    std::size_t bodyFilterStateCount() const { return bodyFilters_.size(); }
    const QuatFilterState& forearmFilterState(int hand) const { return forearmFilters_[hand]; }
    bool hasRawData(int hand) const { return hasRawData_[hand]; }
    bool hasSkeleton(int hand) const { return hasSkeleton_[hand]; }
    const RawChannel& rawChannel(int hand, int channel) const { return raw_[hand][channel]; }
    const ChannelTrail& channelTrail(int hand, int channel) const { return trails_[hand][channel]; }

private:
    friend class InstanceBatch;

    void bindInstanceAttributes();
    void unbindInstanceAttributes();
    void useInstanceLitProgram(const QMatrix4x4& mvp, const QVector3D& cameraPos);
    void bindColorProgram(const QMatrix4x4& mvp);
    void drawSphere(const QMatrix4x4& mvp, const QVector3D& centre, float radiusM, float r, float g, float b);
    void drawHandOverlays(const HandFrameSnapshot& snapshot, const DisplayParams& params,
                          const QVector3D joints[21], const QMatrix4x4& mvp);
    void drawCoilPoints(const HandFrameSnapshot* snapshots[2], const HandBackOrientation handBack[2],
                        const QMatrix4x4& mvp);
    void drawDebugRig(const QMatrix4x4& mvp, const QVector3D& cameraPos, const QVector3D joints[21]);
    void drawCapsuleHand(const QMatrix4x4& mvp, const QVector3D& cameraPos, const QVector3D joints[21]);
    void drawFingerCapsules(const QMatrix4x4& mvp, const QVector3D& cameraPos, const QVector3D joints[21], int pass);
    // Binds the skin program with the palette, draws every uploaded primitive and releases it.
    void drawSkinnedModel(SkinnedGpuModel& model, const QMatrix4x4& mvp, const QVector3D& cameraPos, bool flat,
                          const SkinMaterial& material, const BonePalette& palette, int skinJoints);
    void drawRawMarkers(const QMatrix4x4& mvp, const QVector3D& cameraPos);
    void drawSensorShells(const QMatrix4x4& mvp, const QVector3D& cameraPos);
    // Ages the trails out at nowMs and draws those with two points or more.
    void drawTrails(const QMatrix4x4& mvp, std::int64_t nowMs);
    void resetForearmFilters();
    void clearBodyFilters();

    ViewOptions options_;
    std::array<float, 5> fingerScales_{1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    QString forearmLevel_ = QStringLiteral("medium");
    QString bodyLevel_ = QStringLiteral("medium");
    OrbitCamera camera_;
    std::array<TrackerAnchor, 2> anchors_;
    BodyJointSet body_;
    std::array<bool, 2> hasRawData_{};
    std::array<bool, 2> hasSkeleton_{};
    std::array<std::array<RawChannel, kSnapshotChannels>, 2> raw_{};
    std::array<std::array<ChannelTrail, kSnapshotChannels>, 2> trails_{};
    mutable std::mutex mutex_;  // guards handBack_ only
    std::array<HandBackOrientation, 2> handBack_;
    std::array<QuatFilterState, 2> forearmFilters_;
    std::vector<BodyJointFilterState> bodyFilters_;
    std::int64_t lastBodyUpdateMs_ = 0;
    BodyAvatar avatar_;  // outlives a context: a new one uploads it again without reading the file
    BonePalette bodyPalette_;
    std::unique_ptr<HandRendererGl> gl_;  // the objects of the current context
};

}  // namespace tav
