/*
 * Checks port name sorting, port listing and the QextSerialIo wrapper, first with no open port and
 * then on the simulated glove's terminal. The wrapper is built on a pointer to a SerialPort and a
 * pointer to an atomic abort flag, so a test changes its behaviour from outside while it is in
 * use. The terminal tests also swap in a port lister, whose names decide whether the device counts
 * as present. Each of them calls startGlove first, and TearDown removes the lister again.
 */
#include "glove/glove_command_protocol.h"
#include "glove/qext_serial_io.h"
#include "glove/serial_port_list.h"
#include "simulated_glove_fixture.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tav::fw {
namespace {

TEST(SerialPortList, NamesSortNaturally)
{
    QStringList names = {QStringLiteral("ttyUSB10"), QStringLiteral("ttyACM0"), QStringLiteral("ttyUSB2"),
                         QStringLiteral("COM10"), QStringLiteral("COM2"), QStringLiteral("COM1")};
    // Digit runs must compare as numbers: a plain string sort would put COM10 before COM2 and
    // ttyUSB10 before ttyUSB2.
    sortComPortNames(names.begin(), names.end());
    EXPECT_EQ(names, QStringList({"COM1", "COM2", "COM10", "ttyACM0", "ttyUSB2", "ttyUSB10"}));
}

TEST(SerialPortList, ExplicitDevicePathsAreListedOnlyWhenTheyExist)
{
    // Four colon-separated entries, of which one name may survive: /dev/null exists and is given
    // twice but must be listed once, the second path doesn't exist, and ttyRelative isn't an
    // absolute path.
    qputenv("TAV_EXTRA_SERIAL_PORTS", "/dev/null:/dev/no-such-glove:ttyRelative:/dev/null");
    const QStringList names = listSerialPorts();
    qunsetenv("TAV_EXTRA_SERIAL_PORTS");
    EXPECT_EQ(names.count("/dev/null"), 1);
    EXPECT_FALSE(names.contains("/dev/no-such-glove"));
    EXPECT_FALSE(names.contains("ttyRelative"));
}

TEST(QextSerialIo, WithoutAnOpenPortEveryOperationFails)
{
    SerialPort closedPort;
    std::atomic<std::uint8_t> abort{0};
    QextSerialIo missing(nullptr, nullptr);
    QextSerialIo closed(&closedPort, &abort);
    // A null port and a port that was never opened must answer alike. Writing zero bytes returns 0
    // even here, while five bytes, or a null buffer, give -1.
    for (QextSerialIo* io : {&missing, &closed}) {
        EXPECT_FALSE(io->isOpen());
        EXPECT_EQ(io->write("hello", 0), 0);
        EXPECT_EQ(io->write("hello", 5), -1);
        EXPECT_EQ(io->write(nullptr, 5), -1);
        EXPECT_FALSE(io->waitForBytesWritten(100));
        EXPECT_FALSE(io->waitForReadyRead(100));
        EXPECT_EQ(io->bytesAvailable(), 0);
        EXPECT_TRUE(io->readAll().isEmpty());
        EXPECT_FALSE(io->clear(kClearInput));
        EXPECT_FALSE(io->flush());
        EXPECT_FALSE(io->isPresent());
        EXPECT_TRUE(io->isLost());
        EXPECT_FALSE(io->isAborted());
    }
    EXPECT_EQ(missing.errorString(), QStringLiteral("serial port missing"));
    EXPECT_TRUE(missing.portName().isEmpty());
    EXPECT_FALSE(missing.reopen(100));
    // The flag is read at the time of the call, so a value stored after construction still counts.
    // With a null flag, as in missing, the answer stays false.
    abort = 1;
    EXPECT_TRUE(closed.isAborted());
}

class QextSerialIoOnPty : public test::SimulatedGloveTest {
protected:
    void TearDown() override
    {
        // The lister is set through a free function and not held by the fixture, so names left in
        // place would reach later tests.
        setSerialPortListerForTesting({});
        test::SimulatedGloveTest::TearDown();
    }
    void listOnly(const QStringList& names)
    {
        // The names are captured by value because the lister is called after this function has
        // returned.
        setSerialPortListerForTesting([names] { return names; });
    }
    std::atomic<std::uint8_t> abort{0};
};

TEST_F(QextSerialIoOnPty, PresenceFollowsTheListedNames)
{
    startGlove();
    QextSerialIo io(&port, &abort);
    const QString path = QString::fromStdString(glove->devicePath());
    struct Case {
        const char* name;
        QStringList listed;
        bool present;
    } const cases[] = {
        {"listed", {QStringLiteral("ttyS0"), path}, true},
        {"listed with blanks and the device prefix", {QStringLiteral("  \\\\.\\") + path + QStringLiteral(" ")}, true},
        {"not listed", {QStringLiteral("ttyS0")}, false},
        {"names differ in case", {path.toUpper()}, false},
        {"empty list", {}, false},
    };
    for (const Case& c : cases) {
        listOnly(c.listed);
        EXPECT_EQ(io.isPresent(), c.present) << c.name;
        EXPECT_EQ(io.isLost(), !c.present) << c.name;
    }
}

TEST_F(QextSerialIoOnPty, AbortEndsAWaitAtOnce)
{
    startGlove();
    glove->setSilent(true);
    QextSerialIo io(&port, &abort);
    // The silent glove sends nothing that could end the wait, so a return well before the 60 s
    // limit must come from the flag, set after about 50 ms.
    std::thread aborter([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        abort = 1;
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(io.waitForReadyRead(60000));
    EXPECT_LT(clock.elapsed(), 5000);
    aborter.join();
    EXPECT_EQ(io.write("x", 1), -1);
    // The glove's path is listed, so absence can't explain the failure: the flag, still 1, makes
    // reopen give up.
    listOnly({QString::fromStdString(glove->devicePath())});
    EXPECT_FALSE(io.reopen(60000));
}

TEST_F(QextSerialIoOnPty, ReopenGivesUpWhenThePortNeverReturns)
{
    startGlove();
    QextSerialIo io(&port, &abort);
    // With no names listed the port never seems to come back, so reopen has to use up its 600 ms.
    // It leaves the port closed but keeps its name.
    listOnly({});
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(io.reopen(600));
    EXPECT_GE(clock.elapsed(), 600);
    EXPECT_FALSE(io.isOpen());
    EXPECT_EQ(io.portName(), QString::fromStdString(glove->devicePath()));
}

TEST_F(QextSerialIoOnPty, ClearDropsStaleInputAndReadsCollectAReply)
{
    startGlove();
    QextSerialIo io(&port, &abort);
    const QByteArray frame = buildHostFrame(glove_command::kDeviceInfoQuery, QByteArray(24, '\0'));
    ASSERT_EQ(io.write(frame.constData(), frame.size()), frame.size());
    ASSERT_TRUE(io.waitForReadyRead(2000));
    // waitForReadyRead can return on the first bytes of the reply. The pause lets the rest arrive,
    // or a late tail would land after clear and spoil both the count and the next reply.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(io.clear(kClearInput));
    EXPECT_EQ(io.bytesAvailable(), 0);

    ASSERT_EQ(io.write(frame.constData(), frame.size()), frame.size());
    QByteArray reply;
    // A reply may come in pieces, so they are joined until ten bytes are there, or until 2 s pass
    // without data. A leftover from the first reply would show up as a wrong start.
    while (reply.size() < 10 && io.waitForReadyRead(2000)) {
        reply += io.readAll();
    }
    EXPECT_TRUE(reply.startsWith(QByteArray("\xAA\x55\xFF\x00", 4)));
}

}  // namespace
}  // namespace tav::fw
