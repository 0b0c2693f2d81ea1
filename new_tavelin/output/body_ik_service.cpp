/*
 * Feeds tracker poses and hand joints to the kst::mocap library and reads the resulting body back.
 * ensureApi() must succeed first: it creates the library object, sets its headset mode and builds
 * the joint table. Until then, and again after releaseApi(), update() and readMotionJoints() fail
 * with an error text. update() sends one set of inputs, fetches the motion frame and copies it
 * into the table rows, while readMotionJoints() fetches a frame of its own for the caller's
 * arrays. The table has its own row order; the arrays follow the frame's joint numbers.
 */
#include "output/body_ik_service.h"

#include "output/tracker_texts.h"

#include "trackmocap/mocap_pico_api.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <exception>

namespace tav {
namespace {

// A frame's body is 8 bytes of time, then 64 records of seven 4-byte floats, so joint 2 starts at
// byte 8 + 2 * 28 = 64.
constexpr std::size_t kFrameTimeBytes = 8;
constexpr std::size_t kFrameJointBytes = 28;
constexpr int kTrackerFloatsCopied = 10;

// Indexed by joint number in the motion frame, as is kDisplayNames, so both lists must keep the
// same order. A missing entry would still compile and leave a null pointer at the end.
constexpr const char* kJointNames[kMotionFrameJoints] = {
    "Head", "Neck", "Chest", "Spine1", "Spine2", "Waist", "LeftCollar", "LeftShoulder", "LeftElbow", "LeftWrist",
    "LeftHand", "LeftHip", "LeftKnee", "LeftAnkle", "LeftFoot", "LeftThumbNear", "LeftThumbMid", "LeftThumbFar",
    "LeftThumbEnd", "LeftIndexNear", "LeftIndexMid", "LeftIndexFar", "LeftIndexEnd", "LeftMiddleNear",
    "LeftMiddleMid", "LeftMiddleFar", "LeftMiddleEnd", "LeftRingNear", "LeftRingMid", "LeftRingFar", "LeftRingEnd",
    "LeftPinkyNear", "LeftPinkyMid", "LeftPinkyFar", "LeftPinkyEnd", "RightCollar", "RightShoulder", "RightElbow",
    "RightWrist", "RightHand", "RightHip", "RightKnee", "RightAnkle", "RightFoot", "RightThumbNear",
    "RightThumbMid", "RightThumbFar", "RightThumbEnd", "RightIndexNear", "RightIndexMid", "RightIndexFar",
    "RightIndexEnd", "RightMiddleNear", "RightMiddleMid", "RightMiddleFar", "RightMiddleEnd", "RightRingNear",
    "RightRingMid", "RightRingFar", "RightRingEnd", "RightPinkyNear", "RightPinkyMid", "RightPinkyFar",
    "RightPinkyEnd"};

constexpr const char* kDisplayNames[kMotionFrameJoints] = {
    QT_TRANSLATE_NOOP("Tavelin", "头"), QT_TRANSLATE_NOOP("Tavelin", "颈"), QT_TRANSLATE_NOOP("Tavelin", "胸"),
    QT_TRANSLATE_NOOP("Tavelin", "脊柱1"), QT_TRANSLATE_NOOP("Tavelin", "脊柱2"), QT_TRANSLATE_NOOP("Tavelin", "腰"),
    QT_TRANSLATE_NOOP("Tavelin", "左锁骨"), QT_TRANSLATE_NOOP("Tavelin", "左肩"), QT_TRANSLATE_NOOP("Tavelin", "左肘"),
    QT_TRANSLATE_NOOP("Tavelin", "左腕"), QT_TRANSLATE_NOOP("Tavelin", "左手掌"), QT_TRANSLATE_NOOP("Tavelin", "左髋"),
    QT_TRANSLATE_NOOP("Tavelin", "左膝"), QT_TRANSLATE_NOOP("Tavelin", "左踝"), QT_TRANSLATE_NOOP("Tavelin", "左脚"),
    QT_TRANSLATE_NOOP("Tavelin", "左拇指近"), QT_TRANSLATE_NOOP("Tavelin", "左拇指中"),
    QT_TRANSLATE_NOOP("Tavelin", "左拇指远"), QT_TRANSLATE_NOOP("Tavelin", "左拇指端"),
    QT_TRANSLATE_NOOP("Tavelin", "左食指近"), QT_TRANSLATE_NOOP("Tavelin", "左食指中"),
    QT_TRANSLATE_NOOP("Tavelin", "左食指远"), QT_TRANSLATE_NOOP("Tavelin", "左食指端"),
    QT_TRANSLATE_NOOP("Tavelin", "左中指近"), QT_TRANSLATE_NOOP("Tavelin", "左中指中"),
    QT_TRANSLATE_NOOP("Tavelin", "左中指远"), QT_TRANSLATE_NOOP("Tavelin", "左中指端"),
    QT_TRANSLATE_NOOP("Tavelin", "左无名近"), QT_TRANSLATE_NOOP("Tavelin", "左无名中"),
    QT_TRANSLATE_NOOP("Tavelin", "左无名远"), QT_TRANSLATE_NOOP("Tavelin", "左无名端"),
    QT_TRANSLATE_NOOP("Tavelin", "左小指近"), QT_TRANSLATE_NOOP("Tavelin", "左小指中"),
    QT_TRANSLATE_NOOP("Tavelin", "左小指远"), QT_TRANSLATE_NOOP("Tavelin", "左小指端"),
    QT_TRANSLATE_NOOP("Tavelin", "右锁骨"), QT_TRANSLATE_NOOP("Tavelin", "右肩"), QT_TRANSLATE_NOOP("Tavelin", "右肘"),
    QT_TRANSLATE_NOOP("Tavelin", "右腕"), QT_TRANSLATE_NOOP("Tavelin", "右手掌"), QT_TRANSLATE_NOOP("Tavelin", "右髋"),
    QT_TRANSLATE_NOOP("Tavelin", "右膝"), QT_TRANSLATE_NOOP("Tavelin", "右踝"), QT_TRANSLATE_NOOP("Tavelin", "右脚"),
    QT_TRANSLATE_NOOP("Tavelin", "右拇指近"), QT_TRANSLATE_NOOP("Tavelin", "右拇指中"),
    QT_TRANSLATE_NOOP("Tavelin", "右拇指远"), QT_TRANSLATE_NOOP("Tavelin", "右拇指端"),
    QT_TRANSLATE_NOOP("Tavelin", "右食指近"), QT_TRANSLATE_NOOP("Tavelin", "右食指中"),
    QT_TRANSLATE_NOOP("Tavelin", "右食指远"), QT_TRANSLATE_NOOP("Tavelin", "右食指端"),
    QT_TRANSLATE_NOOP("Tavelin", "右中指近"), QT_TRANSLATE_NOOP("Tavelin", "右中指中"),
    QT_TRANSLATE_NOOP("Tavelin", "右中指远"), QT_TRANSLATE_NOOP("Tavelin", "右中指端"),
    QT_TRANSLATE_NOOP("Tavelin", "右无名近"), QT_TRANSLATE_NOOP("Tavelin", "右无名中"),
    QT_TRANSLATE_NOOP("Tavelin", "右无名远"), QT_TRANSLATE_NOOP("Tavelin", "右无名端"),
    QT_TRANSLATE_NOOP("Tavelin", "右小指近"), QT_TRANSLATE_NOOP("Tavelin", "右小指中"),
    QT_TRANSLATE_NOOP("Tavelin", "右小指远"), QT_TRANSLATE_NOOP("Tavelin", "右小指端")};

constexpr int kLeftWrist = 9;
constexpr int kRightWrist = 38;
// Each finger takes four consecutive numbers from near to end, so five fingers fill 20: 15 to 34
// on the left, 44 to 63 on the right.
constexpr int kLeftFingersFirst = 15;
constexpr int kRightFingersFirst = 44;
constexpr int kFingerJoints = 20;

// Joint indices in table order: torso and head, arms, legs, left then right fingers.
constexpr int kRowOrder[] = {2, 1, 0, 3, 4, 5, 6, 7, 8, 9, 35, 36, 37, 38, 11, 12, 13, 14, 40, 41, 42, 43};
// 22 listed joints plus 2 * 20 finger joints make 62 rows; joints 10 and 39, LeftHand and
// RightHand, have none.
static_assert(std::size(kRowOrder) + 2 * kFingerJoints == kBodyIkJointRows);

// Returns the parent's joint number, not its row; -1 marks the chest, the root of the tree. The
// switch covers head, torso and the first joint of each limb.
int parentJoint(int joint)
{
    switch (joint) {
    case 2: return -1;
    case 1: case 3: case 6: case 35: return 2;
    case 0: return 1;
    case 4: return 3;
    case 5: return 4;
    case 11: case 40: return 5;
    default: break;
    }
    if (joint >= kLeftFingersFirst && joint < kLeftFingersFirst + kFingerJoints) {
        // The first joint of each finger hangs from the wrist: 19 gives (19 - 15) % 4 = 0 and so
        // 9, while 20 gives 1 and so 19.
        return (joint - kLeftFingersFirst) % 4 == 0 ? kLeftWrist : joint - 1;
    }
    if (joint >= kRightFingersFirst && joint < kRightFingersFirst + kFingerJoints) {
        return (joint - kRightFingersFirst) % 4 == 0 ? kRightWrist : joint - 1;
    }
    return joint - 1;  // the rest of each limb hangs from the joint before it
}

// Joint k of a motion frame: position x, y, z then w, x, y, z.
void frameJoint(const kst::protocol::MocapFrame& frame, int k, float out[7])
{
    std::memcpy(out, frame.body + kFrameTimeBytes + kFrameJointBytes * std::size_t(k), kFrameJointBytes);
}

bool allJointsZero(const kst::protocol::MocapFrame& frame)
{
    // The time field is skipped, so that a non-zero time can't make an empty body look solved.
    const std::uint8_t* joints = frame.body + kFrameTimeBytes;
    for (std::size_t i = 0; i < kMotionFrameJoints * kFrameJointBytes; ++i) {
        if (joints[i] != 0) {
            return false;
        }
    }
    return true;
}

bool setError(QString* error, TrackerText text)
{
    if (error) {
        *error = trackerText(text);
    }
    return false;
}

void sendHand(kst::mocap::MocapPicoApi& api, bool left, const HandJointPoses& hand)
{
    kst::protocol::TavelinPayload payload{};
    static_assert(sizeof(payload.joints) == sizeof(hand.joints));
    std::memcpy(payload.joints, hand.joints, sizeof(hand.joints));
    left ? api.set_left_tavelin_frame(payload) : api.set_right_tavelin_frame(payload);
}

}  // namespace

QString bodyJointName(int joint)
{
    return joint >= 0 && joint < kMotionFrameJoints ? QString::fromLatin1(kJointNames[joint]) : QStringLiteral("NONE");
}

QString bodyJointDisplayName(int joint)
{
    const char* source = joint >= 0 && joint < kMotionFrameJoints ? kDisplayNames[joint]
                                                                   : QT_TRANSLATE_NOOP("Tavelin", "未知");
    return QCoreApplication::translate("Tavelin", source);
}

BodyIkService::BodyIkService(QObject* parent) : QObject(parent) {}

// Defined here because the header only forward-declares MocapPicoApi, and deleting it through the
// unique_ptr needs the full type.
BodyIkService::~BodyIkService() { releaseApi(); }

bool BodyIkService::ensureApi(QString* error)
{
    if (configured_ && api_) {
        return true;
    }
    if (!api_) {
        // If construction throws, api_ stays null and configured_ false, so the next call simply
        // tries again.
        try {
            api_ = std::make_unique<kst::mocap::MocapPicoApi>();
        } catch (const std::exception& e) {
            if (error) {
                *error = trackerText(TrackerText::BodyIkCreateFailed).arg(QString::fromUtf8(e.what()));
            }
            return false;
        } catch (...) {
            if (error) {
                *error = trackerText(TrackerText::BodyIkCreateFailed).arg(QStringLiteral("unknown"));
            }
            return false;
        }
    }
    api_->set_hmd_in_head(!halfBodyMode_);
    configured_ = true;
    rebuildJointTable();
    return true;
}

bool BodyIkService::update(const PicoJointTable& trackers, bool leftValid, const HandJointPoses& left, bool rightValid,
                           const HandJointPoses& right, QString* error)
{
    if (!configured_ || !api_) {
        return setError(error, TrackerText::BodyIkNotConfigured);
    }
    kst::protocol::TrackerPayload payload{};
    payload.timeMs = 0;  // the library stamps it
    for (int k = 0; k < pico::kJointRecords; ++k) {
        std::memcpy(payload.entries[k], trackers.joints[k], kTrackerFloatsCopied * sizeof(float));
    }
    // All inputs go in before the frame is fetched. A hand flagged invalid is skipped, so this
    // call sends the library nothing for it.
    api_->set_tracker_pose(payload);
    if (leftValid) {
        sendHand(*api_, true, left);
    }
    if (rightValid) {
        sendHand(*api_, false, right);
    }
    const kst::protocol::MocapFrame frame = api_->get_motion_frame();
    if (joints_.isEmpty()) {
        rebuildJointTable();
    }
    // Non-const access detaches the QVector from copies a caller took of joints(), so those keep
    // the older pose. There is no all-zero check as in readMotionJoints(), so before the first
    // solve the rows can hold zeros although update() returns true.
    for (BodyIkJoint& row : joints_) {
        if (row.joint >= 0 && row.joint < kMotionFrameJoints) {
            float j[7];
            frameJoint(frame, row.joint, j);
            std::memcpy(row.positionM, j, sizeof row.positionM);
            std::memcpy(row.orientation, j + 3, sizeof row.orientation);
        }
    }
    return true;
}

bool BodyIkService::readMotionJoints(float* positions, float* orientations, QString* error)
{
    // Null arrays are reported like a missing library object. On failure the arrays stay
    // untouched.
    if (!configured_ || !api_ || !positions || !orientations) {
        return setError(error, TrackerText::BodyIkNotConfigured);
    }
    const kst::protocol::MocapFrame frame = api_->get_motion_frame();
    // Before its first solve the library hands out an all-zero body, which must not be streamed.
    if (allJointsZero(frame)) {
        return setError(error, TrackerText::BodyIkNoResult);
    }
    for (int k = 0; k < kMotionFrameJoints; ++k) {
        float j[7];
        frameJoint(frame, k, j);
        // Indexed by joint number, so joints 10 and 39 are included here, and the caller must
        // provide 192 and 256 floats.
        std::memcpy(positions + 3 * k, j, 3 * sizeof(float));
        std::memcpy(orientations + 4 * k, j + 3, 4 * sizeof(float));
    }
    return true;
}

void BodyIkService::releaseApi()
{
    // Pointers obtained from api() are invalid from here on, and joints() is empty until the next
    // ensureApi(). The half-body mode and the forearm hints are kept.
    api_.reset();
    configured_ = false;
    joints_.clear();
}

void BodyIkService::rebuildJointTable()
{
    joints_.clear();
    joints_.reserve(kBodyIkJointRows);
    int rowOfJoint[kMotionFrameJoints];
    std::fill(std::begin(rowOfJoint), std::end(rowOfJoint), -1);
    const auto addRow = [&](int joint) {
        BodyIkJoint row;
        row.name = bodyJointName(joint);
        // The text is translated when the row is made; after a language change the rows keep the
        // old one until the table is rebuilt.
        row.displayName = bodyJointDisplayName(joint);
        row.joint = joint;
        rowOfJoint[joint] = int(joints_.size());
        joints_.push_back(row);
    };
    for (int joint : kRowOrder) {
        addRow(joint);
    }
    for (int k = 0; k < kFingerJoints; ++k) {
        addRow(kLeftFingersFirst + k);
    }
    for (int k = 0; k < kFingerJoints; ++k) {
        addRow(kRightFingersFirst + k);
    }
    // parentJoint() gives joint numbers, which this second pass turns into rows once each listed
    // joint has one: joint 44 sits in row 42 and its parent 38 in row 13. No row has joint 10 or
    // 39 as its parent, so the lookup never meets a -1 left by the fill.
    for (BodyIkJoint& row : joints_) {
        const int parent = parentJoint(row.joint);
        row.parent = parent < 0 ? -1 : rowOfJoint[parent];
    }
}

}  // namespace tav
