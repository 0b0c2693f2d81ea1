/*
 * Checks how the host's serial port behaves when things go wrong: a missing device, a line that
 * takes no more bytes, a device that vanishes, and a read notification that finds nothing. The
 * trouble is produced on pseudo-terminals, either by a simulated glove that disappears or by a
 * terminal filled until writes stall. Each test then follows the failure upwards, from the port's
 * own error state to the command helpers and the texts they return.
 */
#include "glove/glove_command_protocol.h"
#include "glove/glove_texts.h"
#include "glove/vibration_time_commands.h"
#include "platform/serial_port.h"
#include "simulated_glove_fixture.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QSignalSpy>
#include <QSocketNotifier>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace tav {
namespace {

TEST(SerialPortErrors, LibraryErrorsMapToGloveCodes)
{
    struct Case {
        QSerialPort::SerialPortError error;
        int code;
    } const kCases[] = {
        {QSerialPort::NoError, port_error::kNone},
        {QSerialPort::DeviceNotFoundError, port_error::kNotFound},
        {QSerialPort::PermissionError, port_error::kPermissionDenied},
        {QSerialPort::ResourceError, port_error::kSystem},
        {QSerialPort::TimeoutError, port_error::kTimeout},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(portErrorCode(c.error), c.code) << c.error;
    }
}

TEST(SerialPortErrors, MissingDeviceCannotBeOpened)
{
    SerialPort port;
    EXPECT_FALSE(port.open("/dev/tav-no-such-port", 921600));
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.lastError(), port_error::kNotFound);
    // Tells a port that is not open (-1) from an open one with nothing to read (0).
    EXPECT_EQ(port.bytesAvailable(), -1);
}

// A pseudo-terminal whose far side never reads, its buffer already full.
class StalledTerminal {
public:
    StalledTerminal()
    {
        // A failure here or in the next two calls leaves the path empty, which the test checks
        // before it goes on.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            return;
        }
        path_ = ptsname(master_);
        // A second opening of the same end the host uses, so bytes written here take up the room
        // the host's writes need. Non-blocking, so that a full buffer ends the filling loops
        // rather than hanging them.
        filler_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios raw{};
        tcgetattr(filler_, &raw);
        // Raw mode keeps the terminal from altering or echoing the bytes.
        cfmakeraw(&raw);
        tcsetattr(filler_, TCSANOW, &raw);
    }
    // After the host opened its side: fills what the far side would read.
    void fill()
    {
        const char block[4096] = {};
        while (::write(filler_, block, sizeof block) > 0) {
        }
        // A whole block may be refused while a little room is left; single bytes use up the rest.
        while (::write(filler_, block, 1) > 0) {
        }
    }
    ~StalledTerminal()
    {
        if (filler_ >= 0) {
            ::close(filler_);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    QString path() const { return QString::fromStdString(path_); }

private:
    // -1 marks a descriptor that was not opened, so the destructor skips it.
    int master_ = -1;
    int filler_ = -1;
    std::string path_;
};

using SerialPortOnPty = test::SimulatedGloveTest;

TEST_F(SerialPortOnPty, WriteThatStallsIsAFailure)
{
    StalledTerminal terminal;
    ASSERT_FALSE(terminal.path().isEmpty());
    ASSERT_TRUE(port.open(terminal.path(), 921600));
    terminal.fill();

    // At 64 KiB the frame is far more than any room the terminal might regain.
    const QByteArray frame(64 * 1024, 'x');
    QElapsedTimer clock;
    clock.start();
    // A stalled write may take part of the frame or none; both count as less than its size.
    EXPECT_LT(port.write(frame.constData(), frame.size()), frame.size());
    EXPECT_FALSE(writeFrame(&port, frame.constData(), frame.size()));
    // One bound for both writes together: a stall has to end in a failure, not in an endless wait.
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST_F(SerialPortOnPty, FailedWritesGiveTheSendFailureTexts)
{
    startGlove();
    glove->disappear();
    EXPECT_FALSE(writeAtCommand(&port, glove_at::kStopStream));
    QString error;
    // The send fails first, so the error is the send text and not one about a missing reply.
    EXPECT_TRUE(sendCommandAndWait(&port, 0x0001, QByteArray(24, '\0'), 0x00FF, 100, &error).isEmpty());
    EXPECT_EQ(error, gloveText(GloveText::SendFailed).arg(serialErrorText(&port)));
    VibrationTimeCommands commands;
    // The link state is that of a ready, streaming glove, so the refusal can only come from the
    // write.
    EXPECT_FALSE(commands.sendVibration(&port, {false, true, 0}, {10, 0, 0, 0, 0}, &error));
    EXPECT_EQ(error, gloveText(GloveText::VibrationSendFailed).arg(serialErrorText(&port)));
    EXPECT_FALSE(commands.vibrationActive());
    // Forced, because without an active vibration an unforced stop writes nothing and would
    // succeed.
    EXPECT_FALSE(commands.stopVibration(&port, true));
    EXPECT_FALSE(commands.sendPpsTime(&port, {false, true, 0}, 1));
    // A frame that could not be written uses up no number.
    EXPECT_EQ(commands.timeFrameCounter(), 0);
}

// The library's read notifier delivered after our own read took the bytes: its read finds nothing
// and the library reports the errno an earlier call left, which it takes for a vanished device
// when that was EAGAIN.
void readNotifierFindsNothing(QSerialPort* device, int leftErrno)
{
    for (QSocketNotifier* notifier : device->findChildren<QSocketNotifier*>()) {
        if (notifier->type() == QSocketNotifier::Read) {
            QEvent activation(QEvent::SockAct);
            // Set immediately before the event. sendEvent delivers it synchronously, so the
            // library sees this value before other code can change errno.
            errno = leftErrno;
            QCoreApplication::sendEvent(notifier, &activation);
            return;
        }
    }
    ADD_FAILURE() << "no read notifier";
}

TEST_F(SerialPortOnPty, AReadThatFindsTheBytesTakenIsNoLostPort)
{
    startGlove();
    QSignalSpy errors(port.device(), &QSerialPort::errorOccurred);
    for (const int leftErrno : {EAGAIN, EINTR}) {
        SCOPED_TRACE(leftErrno);
        readNotifierFindsNothing(port.device(), leftErrno);
        // Guards the test itself: without a report from the library, the checks below would pass
        // without proving anything.
        EXPECT_FALSE(errors.isEmpty()) << "the library reported it";
        errors.clear();
        EXPECT_FALSE(port.deviceGone());
        EXPECT_EQ(port.lastError(), port_error::kNone);
        EXPECT_EQ(port.bytesAvailable(), 0);
        // The port is watched again: the glove's answer arrives as a read notification.
        QSignalSpy readyRead(port.device(), &QSerialPort::readyRead);
        const QByteArray query = buildHostFrame(glove_command::kDeviceInfoQuery, QByteArray(24, '\0'));
        ASSERT_TRUE(writeFrame(&port, query.constData(), query.size()));
        EXPECT_TRUE(readyRead.wait(5000));
        EXPECT_GT(port.bytesAvailable(), 0);
        // Empties the port, since the next round again expects zero bytes available.
        port.read(port.bytesAvailable());
    }

    // Once the device is gone, the same report stands.
    glove->disappear();
    readNotifierFindsNothing(port.device(), EAGAIN);
    EXPECT_TRUE(port.deviceGone());
    EXPECT_EQ(port.bytesAvailable(), -1);
}

TEST_F(SerialPortOnPty, VanishedDeviceReportsASystemErrorInEnglish)
{
    startGlove();
    glove->disappear();
    EXPECT_FALSE(writeFrame(&port, "AT", 2));
    EXPECT_EQ(port.lastError(), port_error::kSystem);
    // EIO is what a terminal gives for a write once its other side is closed.
    EXPECT_EQ(port.systemError(), EIO);
    EXPECT_EQ(port.bytesAvailable(), -1);

    // A default-constructed QLocale is a copy of the current default. It is put back at the end
    // because the default is shared by the whole process, later tests included.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English));
    // In English the text is built from the numeric system error; in Chinese it is the port's own
    // error string.
    EXPECT_EQ(serialErrorText(&port), gloveText(GloveText::SystemErrorCode).arg(port.systemError()));
    QLocale::setDefault(QLocale(QLocale::Chinese));
    EXPECT_EQ(serialErrorText(&port), port.errorString());
    QLocale::setDefault(previous);
}

}  // namespace
}  // namespace tav
