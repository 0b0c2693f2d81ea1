#pragma once

#include "core/hand_joint_poses.h"
#include "output/pico_udp_source.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

namespace kst::mocap {
class MocapPicoApi;
}

namespace tav {

constexpr int kBodyIkJointRows = 62;
constexpr int kMotionFrameJoints = 64;

// One row of the body joint table.
struct BodyIkJoint {
    QString name;
    QString displayName;
    int joint = 0;    // index in the motion frame
    int parent = -1;  // row of the parent joint
    float positionM[3]{};
    float orientation[4]{1.0f, 0.0f, 0.0f, 0.0f};  // w, x, y, z
};

// Name of a motion-frame joint ("NONE" outside 0..63) and its translated display name.
QString bodyJointName(int joint);
QString bodyJointDisplayName(int joint);

// The application's user of the tracker arm IK library: PICO joints and both hands in, the
// 64-joint body out. GUI thread only.
class BodyIkService : public QObject {
    Q_OBJECT

public:
    explicit BodyIkService(QObject* parent = nullptr);
    ~BodyIkService() override;

    bool ensureApi(QString* error);
    bool update(const PicoJointTable& trackers, bool leftValid, const HandJointPoses& left, bool rightValid,
                const HandJointPoses& right, QString* error);
    // positions 64 x 3 (m), orientations 64 x 4 (w, x, y, z). False also while the library has
    // not solved a body yet (its frame is all zero then).
    bool readMotionJoints(float* positions, float* orientations, QString* error);
    void releaseApi();

    void setForearmHint(bool left, bool hint) { forearmHint_[left ? 0 : 1] = hint; }
    bool forearmHint(bool left) const { return forearmHint_[left ? 0 : 1]; }
    // Stored only; the controller passes a change to an existing api itself.
    void setHalfBodyMode(bool halfBody) { halfBodyMode_ = halfBody; }
    bool halfBodyMode() const { return halfBodyMode_; }
    kst::mocap::MocapPicoApi* api() const { return api_.get(); }
    const QVector<BodyIkJoint>& joints() const { return joints_; }

private:
    void rebuildJointTable();

    std::unique_ptr<kst::mocap::MocapPicoApi> api_;
    bool configured_ = false;
    QVector<BodyIkJoint> joints_;
    bool forearmHint_[2] = {false, false};
    bool halfBodyMode_ = false;
};

}  // namespace tav
