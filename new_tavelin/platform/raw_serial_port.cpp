/*
 * Opens a serial device, sets it to raw 8N1 and reads from it with a timeout, using the system
 * calls directly. The usual order is devicePath, open, configure, then read; open, configure and
 * purgeInput return 0 or an errno value. The descriptor is the state these calls share, and -1
 * means closed. A failed configure leaves the port open until close, the next open or the
 * destructor.
 */
#include "platform/raw_serial_port.h"

#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tav {
namespace {

// Leaves speed unset for a rate outside the list, which configure turns into EINVAL.
bool speedFor(int baudRate, speed_t* speed)
{
    switch (baudRate) {
    case 9600: *speed = B9600; return true;
    case 115200: *speed = B115200; return true;
    case 921600: *speed = B921600; return true;
    case 1500000: *speed = B1500000; return true;
    default: return false;
    }
}

}  // namespace

RawSerialPort::~RawSerialPort()
{
    close();
}

QString RawSerialPort::devicePath(const QString& portText)
{
    // The serial device names the system lists: ttyS0, ttyUSB0, ttyACM0, rfcomm0, ...
    static const QRegularExpression bareName(QStringLiteral("^(tty[A-Za-z]*|rfcomm|ircomm|tnt)[0-9]+$"));
    if (bareName.match(portText).hasMatch()) {
        return QStringLiteral("/dev/") + portText;
    }
    const QLatin1String devPrefix("/dev/");
    // Accepts only a path below /dev/. An embedded null would cut the path short once it is passed
    // as a C string.
    if (!portText.startsWith(devPrefix) || portText.size() == devPrefix.size() || portText.contains(QChar(0))) {
        return {};
    }
    const QStringList segments = portText.mid(devPrefix.size()).split(QLatin1Char('/'));
    for (const QString& segment : segments) {
        // Rejects empty, "." and ".." segments: "/dev/../etc/x" or "/dev//ttyS0" gives an empty
        // result, "/dev/serial/by-id/x" passes.
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")) {
            return {};
        }
    }
    return portText;
}

bool RawSerialPort::samePort(const QString& a, const QString& b)
{
    const QString pathA = devicePath(a);
    // "ttyUSB0" and "/dev/ttyUSB0" match, while texts that give no device path are compared as
    // typed.
    return pathA.isEmpty() ? a == b : pathA == devicePath(b);
}

int RawSerialPort::open(const QString& devicePath)
{
    close();
    const QByteArray path = devicePath.toLocal8Bit();
    // Non-blocking so the open does not wait for a carrier; reads wait in poll().
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    fd_ = fd;
    return 0;
}

int RawSerialPort::configure(int baudRate)
{
    speed_t speed{};
    if (!speedFor(baudRate, &speed)) {
        return EINVAL;
    }
    termios options{};
    // TIOCEXCL makes further opens of this terminal fail with EBUSY for ordinary processes.
    if (::tcgetattr(fd_, &options) != 0 || ::ioctl(fd_, TIOCEXCL) != 0) {
        return errno;
    }
    ::cfmakeraw(&options);
    // Clearing HUPCL keeps the last close from dropping the modem lines; CLOCAL below ignores the
    // carrier.
    options.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    options.c_cflag |= CS8 | CREAD | CLOCAL;
    options.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    // With both at 0 a read returns at once with whatever is there, so the waiting is left to
    // poll().
    options.c_cc[VMIN] = 0;
    options.c_cc[VTIME] = 0;
    if (::cfsetispeed(&options, speed) != 0 || ::cfsetospeed(&options, speed) != 0) {
        return errno;
    }
    if (::tcsetattr(fd_, TCSANOW, &options) != 0) {
        return errno;
    }
    // Devices without modem lines (pseudo-terminals) refuse this; nothing to lower there.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd_, TIOCMBIC, &lines);
    return 0;
}

int RawSerialPort::purgeInput()
{
    return ::tcflush(fd_, TCIFLUSH) == 0 ? 0 : errno;
}

RawSerialPort::ReadResult RawSerialPort::read(char* buffer, std::size_t capacity, int timeoutMs)
{
    ReadResult result;
    pollfd waiter{fd_, POLLIN, 0};
    const int ready = ::poll(&waiter, 1, timeoutMs);
    if (ready < 0) {
        // A signal counts as an empty read, as a timeout does; the caller simply reads again.
        if (errno == EINTR) {
            return result;
        }
        result.outcome = ReadResult::Outcome::Lost;
        return result;
    }
    if (ready == 0) {
        return result;
    }
    if ((waiter.revents & POLLNVAL) != 0) {
        result.outcome = ReadResult::Outcome::Lost;
        return result;
    }
    // Runs on a hang-up or error event as well, so bytes still queued are delivered before the
    // failure is reported.
    const ssize_t n = ::read(fd_, buffer, capacity);
    if (n > 0) {
        result.bytes = static_cast<std::size_t>(n);
        return result;
    }
    if (n < 0) {
        // Readiness can be gone by the time of the read, which is no error on a non-blocking
        // descriptor.
        if (errno == EAGAIN || errno == EINTR) {
            return result;
        }
        result.outcome = ReadResult::Outcome::ReadFailed;
        result.error = errno;
        return result;
    }
    // Ready but nothing to read: the device hung up. A terminal reports that as EIO.
    result.outcome = ReadResult::Outcome::ReadFailed;
    result.error = EIO;
    return result;
}

void RawSerialPort::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace tav
