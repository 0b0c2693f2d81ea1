/*
 * Checks BodyIkService from its joint table to the datagram that carries its result. The calls
 * have an order: ensureApi() comes first, update() feeds a PICO joint table and two hands, and
 * readMotionJoints() succeeds once the library has solved a body; releaseApi() takes the service
 * back to the unconfigured state. The main test feeds synthetic frames, puts parsed controller
 * values beside the solved joints, sends the packed body over loopback and reads single fields
 * back by byte offset.
 */
#include "output/body_ik_service.h"
#include "output/pico_udp_source.h"
#include "output/udp_datagrams.h"
#include "tracker_test_support.h"

#include "trackmocap/mocap_pico_api.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace tav {
namespace {

HandJointPoses syntheticHand(float spreadM)
{
    HandJointPoses hand;
    for (int j = 0; j < 22; ++j) {
        hand.joints[j].positionM[0] = spreadM * float(j);
        hand.joints[j].orientationWxyz[0] = 1.0f;
    }
    return hand;
}

int rowOf(const BodyIkService& s, const char* name)
{
    for (int i = 0; i < s.joints().size(); ++i) {
        if (s.joints().at(i).name == QLatin1String(name)) {
            return i;
        }
    }
    // Not -1, since that is the parent value of the root row; a misspelt name can then not pass
    // for "has no parent".
    return -2;
}

TEST(BodyIkService, JointTableOrderParentsAndNames)
{
    test::ensureCoreApplication();
    BodyIkService service;
    ASSERT_TRUE(service.ensureApi(nullptr));
    const auto& rows = service.joints();
    // Two fewer than the 64 joints, because LeftHand and RightHand have no row. Row and joint
    // numbers therefore drift apart: the last row, 61, holds joint 63.
    ASSERT_EQ(rows.size(), 62);
    EXPECT_EQ(rows.at(0).name, QStringLiteral("Chest"));
    EXPECT_EQ(rows.at(0).parent, -1);
    struct Case {
        const char* joint;
        const char* parent;
    } const cases[] = {{"Head", "Neck"},          {"Neck", "Chest"},           {"Waist", "Spine2"},
                       {"LeftThumbNear", "LeftWrist"}, {"LeftThumbMid", "LeftThumbNear"}, {"RightPinkyNear", "RightWrist"},
                       {"RightCollar", "Chest"},  {"LeftHip", "Waist"},        {"RightFoot", "RightAnkle"}};
    for (const Case& c : cases) {
        // A parent is given as a row index, not as a joint number, so both sides go through
        // rowOf().
        EXPECT_EQ(rows.at(rowOf(service, c.joint)).parent, rowOf(service, c.parent)) << c.joint;
    }
    EXPECT_EQ(rowOf(service, "LeftWrist"), 9);
    EXPECT_EQ(rowOf(service, "LeftHand"), -2);
    EXPECT_EQ(rowOf(service, "RightHand"), -2);
    EXPECT_EQ(rows.at(rowOf(service, "LeftThumbNear")).displayName, QStringLiteral("左拇指近"));
    EXPECT_EQ(rows.at(61).displayName, QStringLiteral("右小指端"));
    EXPECT_EQ(rows.at(61).joint, 63);
    // 64 is one past the last joint and -1 lies before the first; both lookups answer out-of-range
    // numbers with a fixed text.
    EXPECT_EQ(bodyJointName(64), QStringLiteral("NONE"));
    EXPECT_EQ(bodyJointDisplayName(-1), QStringLiteral("未知"));
}

TEST(BodyIkService, LifecycleCreatesTheApiOnceAndReportsWhenReleased)
{
    test::ensureCoreApplication();
    BodyIkService service;
    float pos[64 * 3] = {};
    float rot[64 * 4] = {};
    QString error;
    // Without an API the update has to fail with its own message, even though an empty table and
    // two invalid hands are passed.
    EXPECT_FALSE(service.update(PicoJointTable{}, false, {}, false, {}, &error));
    EXPECT_EQ(error, QStringLiteral("body IK 未配置"));
    ASSERT_TRUE(service.ensureApi(&error));
    auto* api = service.api();
    // A second call has to keep the existing API. Creating another would drop the state solved so
    // far and leave earlier pointers stale.
    ASSERT_TRUE(service.ensureApi(&error));
    EXPECT_EQ(service.api(), api);
    // Nothing solved yet: the library's all-zero body is not handed out.
    error.clear();
    EXPECT_FALSE(service.readMotionJoints(pos, rot, &error));
    EXPECT_EQ(error, QStringLiteral("body IK 尚无结果"));
    // After the release the joint table is empty as well, and reading reports the unconfigured
    // text again rather than the one for a missing result.
    service.releaseApi();
    EXPECT_EQ(service.api(), nullptr);
    EXPECT_TRUE(service.joints().isEmpty());
    EXPECT_FALSE(service.readMotionJoints(pos, rot, &error));
    EXPECT_EQ(error, QStringLiteral("body IK 未配置"));
}

// Runs the body step until the library has chosen its wrist trackers and solved.
bool solveSyntheticBody(BodyIkService& service, float* pos, float* rot)
{
    const HandJointPoses left = syntheticHand(0.01f), right = syntheticHand(-0.01f);
    // The 40 frames are an upper limit: the loop ends at the first frame that gives a readable
    // result. A refused update ends it at once as a failure.
    for (int frame = 0; frame < 40; ++frame) {
        if (!service.update(test::syntheticPicoBody(frame), true, left, true, right, nullptr)) {
            return false;
        }
        if (service.readMotionJoints(pos, rot, nullptr)) {
            return true;
        }
    }
    return false;
}

TEST(BodyIkService, SyntheticPicoBodyAndHandsGiveA64JointBodyStreamedOnTheBodyRoute)
{
    test::ensureCoreApplication();
    BodyIkService service;
    ASSERT_TRUE(service.ensureApi(nullptr));
    BodyDatagramFrame body;
    ASSERT_TRUE(solveSyntheticBody(service, &body.jointPosM[0][0], &body.jointQuat[0][0]));
    // A joint the solver left unset would have a zero quaternion and length 0, so the unit length
    // also shows that each of the 64 joints was filled, those without a row included.
    for (int k = 0; k < 64; ++k) {
        const float* q = body.jointQuat[k];
        EXPECT_NEAR(std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]), 1.0, 1e-3) << k;
    }
    // For the left wrist the row and the joint number are both 9, so the table and the raw output
    // can be compared directly.
    const int leftWristRow = 9;
    EXPECT_FLOAT_EQ(service.joints().at(leftWristRow).positionM[0], body.jointPosM[9][0]);

    // The PICO controller states go beside the joints, as the body route carries them.
    test::PicoRecords records = test::standingRecords();
    // Record 30 is the left controller and 31 the right. Value 7 at 1.0 sets button bit 1, read
    // back below as 0x02, and value 18 of record 24 becomes the first status byte, 55.
    records.values[30][7] = 1.0f;
    records.values[30][13] = 0.5f;
    records.values[31][16] = -0.75f;
    records.values[24][18] = 55.0f;
    PicoFrame pico;
    const QByteArray datagram = test::picoDatagram(records);
    ASSERT_TRUE(parsePicoDatagram(reinterpret_cast<const std::uint8_t*>(datagram.constData()), 2446, &pico));
    // Milliseconds times a million give nanoseconds: 1.7e18, which still fits in 64 unsigned bits.
    body.timeNs = 1'700'000'000'000ull * 1'000'000ull;
    // The values are interleaved by side: index 0 and 1 are the left controller's pair, 2 and 3
    // the right one's. Right value 16 thus lands in values15and16[3].
    for (int side = 0; side < 2; ++side) {
        body.controllerButtons[side] = pico.controllers[side].buttons;
        body.values13and14[2 * side] = pico.controllers[side].value13;
        body.values13and14[2 * side + 1] = pico.controllers[side].value14;
        body.values15and16[2 * side] = pico.controllers[side].value15;
        body.values15and16[2 * side + 1] = pico.controllers[side].value16;
    }
    std::memcpy(body.statusBytes, pico.statusBytes, 8);

    QUdpSocket receiver;
    // Port 0 lets the system choose a free port, so parallel runs do not collide; localPort()
    // gives the sender the chosen one.
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
    QUdpSocket out;
    ASSERT_TRUE(out.bind(QHostAddress::LocalHost, 0));
    BodyDatagramBuffer bytes;
    buildBodyDatagram(body, bytes);
    std::atomic<std::uint64_t> sent{0};
    ASSERT_TRUE(sendCountedDatagram(&out, bytes.data(), bytes.size(), QHostAddress::LocalHost, receiver.localPort(), &sent));
    ASSERT_TRUE(test::waitUntil([&] { return receiver.hasPendingDatagrams(); }));
    const QByteArray got = receiver.receiveDatagram().data();
    ASSERT_EQ(got.size(), 1860);
    const auto* d = reinterpret_cast<const std::uint8_t*>(got.constData());
    std::uint32_t crc;
    std::memcpy(&crc, d + 1856, 4);
    // The last 4 bytes hold the checksum of the 1856 bytes before them, computed with seed 1.
    EXPECT_EQ(crc, gloveCrc32(d, 1856, 1));
    // Joints start at byte 14 and take 28 bytes each, three position and four rotation floats. 14
    // + 64 * 28 = 1806, so the left buttons follow directly after the last joint.
    EXPECT_EQ(d[1806], 0x02);
    float f;
    std::memcpy(&f, d + 1807, 4);
    EXPECT_FLOAT_EQ(f, 0.5f);
    EXPECT_EQ(d[1824], 55);
    std::memcpy(&f, d + 1844, 4);
    EXPECT_FLOAT_EQ(f, -0.75f);
    float wristX;
    // Joint 9 begins at 14 + 28 * 9 = 266, and its first float is the x position.
    std::memcpy(&wristX, d + 14 + 28 * 9, 4);
    EXPECT_FLOAT_EQ(wristX, body.jointPosM[9][0]);
}

TEST(BodyIkService, BothHandsInvalidStillFeedsTheTrackers)
{
    test::ensureCoreApplication();
    BodyIkService service;
    ASSERT_TRUE(service.ensureApi(nullptr));
    // The API is released and created again first, so the frames also show that a second instance
    // accepts input.
    service.releaseApi();
    ASSERT_TRUE(service.ensureApi(nullptr));
    for (int frame = 0; frame < 40; ++frame) {
        ASSERT_TRUE(service.update(test::syntheticPicoBody(frame), false, {}, false, {}, nullptr));
    }
    EXPECT_EQ(service.joints().size(), 62);
    // Row 0 is the chest. The squared length is enough here: an unsolved zero quaternion would
    // give 0 instead of 1.
    const float* q = service.joints().at(0).orientation;
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-3);
}

}  // namespace
}  // namespace tav
