/*
 * Covers the PICO input from raw datagram to service state. The first tests build datagrams from
 * records of floats, change one value or byte, and check what parsePicoDatagram() accepts, rounds
 * or replaces. The later ones run a TrackerPoseService on a free loopback port: startPico() waits
 * inside for the first good datagram while events keep running, so a test queues its datagram,
 * stop or source switch on a timer before the call. After the start, rows, joints, freshness and
 * controller states are read from the service.
 */
#include "output/pico_udp_source.h"
#include "output/tracker_pose_service.h"
#include "output/tracker_texts.h"
#include "tracker_test_support.h"

#include <QSignalSpy>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tav {
namespace {

using test::PicoRecords;
using test::picoDatagram;

// Non-finite inputs: in a pose they reject the whole datagram, while in flags, controller values
// and status values they are tolerated.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

bool parse(const QByteArray& bytes, PicoFrame* out)
{
    return parsePicoDatagram(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()), out);
}

TEST(PicoDatagram, AcceptsBothSizesAndRejectsForeignFraming)
{
    PicoRecords r = test::standingRecords();
    r.values[3][9] = 0.25f;
    // The two sizes differ by 152 bytes, the room of two controller records of 19 floats. Of the
    // bad values, those at indices 0 to 6 of a body or tracker record refuse the datagram; a bad
    // tracking flag at index 7 or a bad controller value does not.
    struct Case {
        const char* name;
        std::function<QByteArray(PicoRecords)> make;
        bool accepted;
    } const cases[] = {
        {"2446 bytes", [](PicoRecords p) { return picoDatagram(p); }, true},
        {"2294 bytes", [](PicoRecords p) { p.controllers = false; return picoDatagram(p); }, true},
        {"standard CRC seed", [](PicoRecords p) { p.crcSeed = 0xFFFFFFFFu; return picoDatagram(p); }, false},
        {"one byte short", [](PicoRecords p) { return picoDatagram(p).chopped(1); }, false},
        {"wrong sync", [](PicoRecords p) { QByteArray b = picoDatagram(p); b[1] = 0x56; return b; }, false},
        {"flipped payload bit", [](PicoRecords p) { QByteArray b = picoDatagram(p); b[100] = char(b[100] ^ 1); return b; },
         false},
        {"NaN wrist position", [](PicoRecords p) { p.values[20][1] = kNaN; return picoDatagram(p); }, false},
        {"infinite tracker orientation", [](PicoRecords p) { p.values[29][6] = -kInf; return picoDatagram(p); }, false},
        {"NaN body record orientation", [](PicoRecords p) { p.values[0][3] = kNaN; return picoDatagram(p); }, false},
        {"NaN tracking flag is no pose", [](PicoRecords p) { p.values[24][7] = kNaN; return picoDatagram(p); }, true},
        {"NaN controller value", [](PicoRecords p) { p.values[30][13] = kNaN; return picoDatagram(p); }, true},
    };
    for (const Case& c : cases) {
        PicoFrame frame;
        // The marker must survive a refusal: the parser may not write into the frame before the
        // datagram has passed its checks. On acceptance it is replaced by the 0.25 set above.
        frame.joints.joints[3][9] = -7.0f;
        EXPECT_EQ(parse(c.make(r), &frame), c.accepted) << c.name;
        EXPECT_FLOAT_EQ(frame.joints.joints[3][9], c.accepted ? 0.25f : -7.0f) << c.name;
    }
}

TEST(PicoDatagram, StatusBytesRoundClampAndZeroBadValues)
{
    struct Case {
        float value;
        std::uint8_t expected;
    } const cases[] = {{100.4f, 100}, {99.5f, 100}, {-3.0f, 0}, {kNaN, 0}, {42.49f, 42}, {1e9f, 100}};
    // Rounded to the nearest whole number, then held within 0 to 100: 99.5 goes up to 100, 42.49
    // down to 42, and 1e9 ends at 100. NaN has no nearest number and gives 0.
    for (const Case& c : cases) {
        PicoRecords r = test::standingRecords();
        r.values[24][18] = c.value;
        PicoFrame frame;
        ASSERT_TRUE(parse(picoDatagram(r), &frame));
        EXPECT_EQ(frame.statusBytes[0], c.expected) << c.value;
    }
}

TEST(PicoDatagram, ControllersDecodeButtonsValuesAndScaledStatus)
{
    PicoRecords r = test::standingRecords();
    float* left = r.values[30];
    // Value n sets bit n - 6 when it is at least 0.5. Values 7 and 12 set bits 1 and 6, 0x02 +
    // 0x40 = 0x42, while 0.49 in value 9 leaves bit 3 clear.
    left[7] = 0.5f;   // bit 1
    left[9] = 0.49f;  // not pressed
    left[12] = 1.0f;  // bit 6
    // Values 13 and 14 pass through unchanged, even NaN. In 15 and 16 a non-finite number becomes
    // 0, as the infinity below shows.
    left[13] = kNaN;
    left[14] = -2.5f;
    left[15] = kInf;
    left[16] = 3.0f;
    left[18] = 4.99f;  // x 20 = 99.8
    // 0.02 times 20 is 0.4, which rounds to status 0.
    r.values[31][18] = 0.02f;
    r.values[31][8] = 0.7f;  // right bit 2
    PicoFrame frame;
    ASSERT_TRUE(parse(picoDatagram(r), &frame));
    EXPECT_EQ(frame.controllers[0].buttons, 0x42);
    EXPECT_TRUE(std::isnan(frame.controllers[0].value13));
    EXPECT_FLOAT_EQ(frame.controllers[0].value14, -2.5f);
    EXPECT_FLOAT_EQ(frame.controllers[0].value15, 0.0f);
    EXPECT_FLOAT_EQ(frame.controllers[0].value16, 3.0f);
    EXPECT_EQ(frame.controllers[1].buttons, 0x04);
    EXPECT_EQ(frame.statusBytes[6], 100);
    EXPECT_EQ(frame.statusBytes[7], 0);

    // The same frame is used again on purpose: the short datagram carries no controllers, so
    // buttons and values of the previous one must be cleared rather than kept.
    r.controllers = false;
    ASSERT_TRUE(parse(picoDatagram(r), &frame));
    EXPECT_EQ(frame.controllers[0].buttons, 0);
    EXPECT_FLOAT_EQ(frame.controllers[0].value16, 0.0f);
    EXPECT_EQ(frame.statusBytes[6], 0);
}

class PicoServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureCoreApplication();
        service.setSource(TrackerSource::Pico);
        // Shortens the real wait of startPico() so that failing tests end quickly; the error text
        // still speaks of 3 s.
        service.setPicoWaitCapMs(1000);
        port = test::freeUdpPort();
        // Bound to a fixed address because the service tells senders apart by where a datagram
        // comes from.
        sender.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    }

    // Sends the datagram once the service waits in startPico.
    void sendSoon(const QByteArray& datagram, QUdpSocket* from = nullptr)
    {
        QUdpSocket* s = from ? from : &sender;
        // startPico() does not return while it waits, so the sending has to be queued beforehand.
        // The datagram is captured by value, since the caller's object may be gone after 30 ms.
        QTimer::singleShot(30, [this, s, datagram] { test::sendTo(*s, port, datagram); });
    }

    TrackerPoseService service;
    QUdpSocket sender;
    quint16 port = 0;
};

TEST_F(PicoServiceTest, StartPicoNeedsThePicoSource)
{
    // The fixture had chosen PICO; with Vive as the source the start has to be refused before any
    // waiting.
    service.setSource(TrackerSource::Vive);
    QString error;
    EXPECT_FALSE(service.startPico(port, &error));
    EXPECT_EQ(error, trackerText(TrackerText::PicoNotPicoSource));
}

TEST_F(PicoServiceTest, StartPicoWithoutDataFailsAndCloses)
{
    service.setPicoWaitCapMs(100);
    QSignalSpy log(&service, &TrackerPoseService::logMessage);
    QString error;
    EXPECT_FALSE(service.startPico(port, &error));
    EXPECT_EQ(error, QStringLiteral("3s 内未收到合法 Pico 数据包"));
    // A failed start must leave the socket closed and no rows behind, so that the port is free for
    // another try.
    EXPECT_FALSE(service.isPicoOpen());
    EXPECT_TRUE(service.picoEntries().isEmpty());
    EXPECT_EQ(log.last().at(0).toString(), QStringLiteral("[pico] 连接失败: 3s 内未收到合法 Pico 数据包"));
}

TEST_F(PicoServiceTest, StartPicoWithDataSucceedsAndFillsWristRows)
{
    PicoRecords r = test::standingRecords();
    r.values[20][0] = 0.25f;  // left wrist x (m)
    sendSoon(picoDatagram(r));
    QString error;
    ASSERT_TRUE(service.startPico(port, &error)) << error.toStdString();
    EXPECT_TRUE(service.isPicoReceiving());
    // One datagram was sent and it must count, although it was consumed inside the wait and not by
    // a later poll.
    EXPECT_EQ(service.picoAcceptedCount(), 1u);
    ASSERT_EQ(service.picoEntries().size(), 2);
    const TrackerEntry& left = service.picoEntries().at(0);
    EXPECT_EQ(left.index, 20);
    EXPECT_EQ(left.serial, QStringLiteral("20"));
    EXPECT_EQ(left.status, QStringLiteral("跟踪中"));
    // 0.25 m given as millimetres.
    EXPECT_DOUBLE_EQ(left.positionMm[0], 250.0);
    for (double a : left.anglesDeg) {
        EXPECT_DOUBLE_EQ(a, 0.0);  // quaternion (0, 0, 0, 1)
    }
    PicoJointTable joints;
    ASSERT_TRUE(service.copyPicoJoints(&joints));
    EXPECT_FLOAT_EQ(joints.joints[20][0], 0.25f);
}

TEST_F(PicoServiceTest, StopInsideTheWaitEndsItCleanly)
{
    // Runs while startPico() is still on the stack, so the wait has to notice that its socket was
    // closed under it and report the stop instead of the missing data.
    QTimer::singleShot(30, [this] { service.stopPico(); });
    QString error;
    EXPECT_FALSE(service.startPico(port, &error));
    EXPECT_EQ(error, trackerText(TrackerText::PicoStoppedWhileWaiting));
    EXPECT_FALSE(service.isPicoOpen());
}

TEST_F(PicoServiceTest, SourceSwitchInsideTheWaitEndsItCleanly)
{
    // Leaving the PICO source closes the socket from inside the wait, just as a stop does.
    QTimer::singleShot(30, [this] { service.setSource(TrackerSource::Vive); });
    QString error;
    EXPECT_FALSE(service.startPico(port, &error));
    EXPECT_FALSE(service.isPicoOpen());
}

TEST_F(PicoServiceTest, FreshnessFollowsTheClockAndEndsWithStop)
{
    qint64 nowMs = 1'000'000;
    service.setWallClock([&nowMs] { return nowMs; });
    sendSoon(picoDatagram(test::standingRecords()));
    ASSERT_TRUE(service.startPico(port, nullptr));
    EXPECT_TRUE(service.isPicoFresh(1000));
    nowMs += 1000;
    // The limit is inclusive: an age of exactly 1000 ms is still fresh, and 1001 ms is not.
    EXPECT_TRUE(service.isPicoFresh(1000));
    nowMs += 1;
    EXPECT_FALSE(service.isPicoFresh(1000));
    // Takes the clock back to the moment of arrival, so the next check can fail because of the
    // stop and not because of age.
    nowMs -= 1001;
    service.stopPico();
    EXPECT_FALSE(service.isPicoFresh(1000));
    PicoJointTable joints;
    EXPECT_FALSE(service.copyPicoJoints(&joints));
}

TEST_F(PicoServiceTest, OnlyTheFirstSenderIsListenedTo)
{
    PicoRecords first = test::standingRecords();
    // The x of joint 0 marks whose datagram was taken: 1 for the first sender, 9 for the other.
    first.values[0][0] = 1.0f;
    sendSoon(picoDatagram(first));
    ASSERT_TRUE(service.startPico(port, nullptr));

    QUdpSocket intruder;
    // A second loopback address makes this a different sender on the same machine.
    ASSERT_TRUE(intruder.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    PicoRecords forged = test::standingRecords();
    forged.values[0][0] = 9.0f;
    QSignalSpy log(&service, &TrackerPoseService::logMessage);
    service.startVivePolling();  // the poll tick reads the socket
    for (int i = 0; i < 3; ++i) {
        intruder.writeDatagram(picoDatagram(forged), QHostAddress::LocalHost, port);
    }
    // Sent after the three foreign datagrams, so a count of 2 shows that the service has worked
    // through to it.
    test::sendTo(sender, port, picoDatagram(first));
    ASSERT_TRUE(test::waitUntil([&] { return service.picoAcceptedCount() == 2; }));
    // The condition is never true, so this just runs events for 60 ms and gives a late foreign
    // datagram the chance to be counted wrongly.
    test::waitUntil([] { return false; }, 60);
    PicoJointTable joints;
    ASSERT_TRUE(service.copyPicoJoints(&joints));
    EXPECT_FLOAT_EQ(joints.joints[0][0], 1.0f);
    EXPECT_EQ(service.picoAcceptedCount(), 2u);
    int foreignLines = 0;
    for (const auto& args : log) {
        foreignLines += args.at(0).toString().contains(QStringLiteral("127.0.0.2")) ? 1 : 0;
    }
    // Three foreign datagrams, one line: a repeated sender must not flood the log.
    EXPECT_EQ(foreignLines, 1);
}

TEST_F(PicoServiceTest, StatusBytesAndControllersReachTheService)
{
    PicoRecords r = test::standingRecords();
    r.values[24][18] = 7.0f;
    r.values[29][18] = 9.0f;
    r.values[31][18] = 1.0f;  // x 20
    r.values[30][7] = 1.0f;
    sendSoon(picoDatagram(r));
    ASSERT_TRUE(service.startPico(port, nullptr));
    quint64 status = 0;
    service.picoStatusBytes(&status);
    // Byte n sits at bit 8 * n. Records 24 to 29 fill bytes 0 to 5 and the controllers bytes 6 and
    // 7: record 29 gives 9 at bit 40, and the right controller's 1.0 * 20 gives 20 at bit 56.
    EXPECT_EQ(status, 7ull | (9ull << 40) | (20ull << 56));
    PicoControllerState c[2];
    service.picoControllers(c);
    EXPECT_EQ(c[0].buttons, 0x02);
}

}  // namespace
}  // namespace tav
