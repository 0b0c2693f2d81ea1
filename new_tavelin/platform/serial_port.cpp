#include "platform/serial_port.h"

#include <QDeadlineTimer>

#include <cerrno>

#include <poll.h>

namespace tav {
namespace {

// A blocked port (the far side stopped reading) must not hang a command forever.
constexpr int kWriteDrainMs = 1000;

struct PortErrorEntry {
    QSerialPort::SerialPortError qtError;
    int code;
};

// True when the descriptor reports neither an error nor a hang-up right now.
bool descriptorHealthy(int fd)
{
    if (fd < 0) {
        return false;
    }
    pollfd probe{fd, POLLIN, 0};
    return ::poll(&probe, 1, 0) >= 0 && (probe.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

constexpr PortErrorEntry kPortErrorTable[] = {
    {QSerialPort::NoError, port_error::kNone},
    {QSerialPort::DeviceNotFoundError, port_error::kNotFound},
    {QSerialPort::PermissionError, port_error::kPermissionDenied},
    {QSerialPort::OpenError, port_error::kBusy},
    {QSerialPort::NotOpenError, port_error::kInvalidHandle},
    {QSerialPort::WriteError, port_error::kWriteFailed},
    {QSerialPort::ReadError, port_error::kReadFailed},
    {QSerialPort::TimeoutError, port_error::kTimeout},
    {QSerialPort::ResourceError, port_error::kSystem},
    {QSerialPort::UnsupportedOperationError, port_error::kSystem},
    {QSerialPort::UnknownError, port_error::kSystem},
};

}  // namespace

int portErrorCode(QSerialPort::SerialPortError error)
{
    for (const auto& entry : kPortErrorTable) {
        if (entry.qtError == error) {
            return entry.code;
        }
    }
    return port_error::kSystem;
}

SerialPort::SerialPort()
{
    // errno still belongs to the failed call when the library reports it.
    QObject::connect(&port_, &QSerialPort::errorOccurred, [this](QSerialPort::SerialPortError error) {
        // The library's read notifier and our own polling both read: when one finds the bytes
        // already taken, its read returns nothing and the library reports whatever errno an
        // earlier call left: a read error, or for EAGAIN a resource error ("device disappeared"),
        // after which it stops watching the port. Kept, either would fail every later write and
        // read as a lost port. A busy machine makes that race common.
        const bool readFoundNothing = error == QSerialPort::ReadError || error == QSerialPort::ResourceError;
        if (readFoundNothing && descriptorHealthy(static_cast<int>(port_.handle()))) {
            port_.clearError();
            port_.setReadBufferSize(port_.readBufferSize());  // watches the port again
            return;
        }
        if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError) {
            systemError_ = errno;
        }
    });
}

bool SerialPort::open(const QString& name, qint32 baudRate)
{
    close();
    systemError_ = 0;
    port_.clearError();
    name_ = name;
    port_.setPortName(name);
    port_.setBaudRate(baudRate);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    return port_.open(QIODevice::ReadWrite);
}

void SerialPort::close()
{
    if (port_.isOpen()) {
        port_.close();
    }
}

bool SerialPort::isOpen() const
{
    return port_.isOpen();
}

QString SerialPort::portName() const
{
    return name_;
}

void SerialPort::takeWaitOutcome()
{
    // A wait that simply ran out is not a port error.
    if (port_.error() == QSerialPort::TimeoutError) {
        port_.clearError();
    }
}

bool SerialPort::waitForReadyRead(int waitMs)
{
    if (!port_.isOpen()) {
        return false;
    }
    if (port_.bytesAvailable() > 0) {
        return true;
    }
    port_.waitForReadyRead(waitMs);
    takeWaitOutcome();
    return port_.bytesAvailable() > 0;
}

qint64 SerialPort::bytesAvailable()
{
    if (!port_.isOpen()) {
        return -1;
    }
    if (port_.bytesAvailable() == 0) {
        port_.waitForReadyRead(0);
        takeWaitOutcome();
    }
    if (port_.error() != QSerialPort::NoError && port_.bytesAvailable() == 0) {
        return -1;
    }
    return port_.bytesAvailable();
}

QByteArray SerialPort::read(qint64 maxBytes)
{
    return port_.read(maxBytes);
}

qint64 SerialPort::write(const char* data, qint64 length)
{
    if (!port_.isOpen()) {
        return -1;
    }
    const qint64 queued = port_.write(data, length);
    if (queued < 0) {
        return -1;
    }
    QDeadlineTimer deadline(kWriteDrainMs);
    while (port_.bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!port_.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
    }
    takeWaitOutcome();
    const qint64 unsent = port_.bytesToWrite();
    if (unsent > 0) {
        // Never leave the tail of a command queued to go out later on its own.
        port_.clear(QSerialPort::Output);
    }
    if (port_.error() != QSerialPort::NoError) {
        return -1;
    }
    return queued - unsent;
}

bool SerialPort::flush()
{
    port_.flush();
    return port_.error() == QSerialPort::NoError;
}

bool SerialPort::deviceGone() const
{
    return port_.isOpen() &&
           (port_.error() == QSerialPort::ResourceError || port_.error() == QSerialPort::DeviceNotFoundError);
}

int SerialPort::lastError() const
{
    return portErrorCode(port_.error());
}

int SerialPort::systemError() const
{
    return port_.error() == QSerialPort::NoError ? 0 : systemError_;
}

QString SerialPort::errorString() const
{
    return port_.errorString();
}

}  // namespace tav
