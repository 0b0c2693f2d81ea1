#include "glove/qext_serial_io.h"

#include "glove/serial_port_list.h"
#include "platform/serial_port.h"

#include <QDeadlineTimer>
#include <QThread>

namespace tav::fw {

bool QextSerialIo::isOpen()
{
    return port_ && port_->isOpen();
}

qint64 QextSerialIo::write(const char* data, qint64 length)
{
    if (!isOpen() || !data || length <= 0) {
        return length > 0 ? -1 : 0;
    }
    qint64 done = 0;
    while (done < length) {
        if (isAborted()) {
            return -1;
        }
        const qint64 written = port_->write(data + done, length - done);
        // A write that takes nothing is a failure too: the device would see a
        // truncated frame and the job would wait for a reply that cannot come.
        if (written <= 0) {
            return -1;
        }
        done += written;
    }
    return length;
}

bool QextSerialIo::waitForBytesWritten(int)
{
    return isOpen();
}

bool QextSerialIo::waitForReadyRead(int ms)
{
    if (!isOpen()) {
        return false;
    }
    const QDeadlineTimer deadline(ms);
    for (;;) {
        if (bytesAvailable() > 0) {
            return true;
        }
        if (isAborted()) {
            return false;
        }
        if (deadline.hasExpired()) {
            return bytesAvailable() > 0;
        }
        // At most one poll period; returns early when a byte arrives. A port in
        // error returns at once, so the period is slept out to avoid spinning.
        const QDeadlineTimer poll(kPollMs);
        if (!port_->waitForReadyRead(kPollMs) && !poll.hasExpired()) {
            QThread::msleep(kPollMs);
        }
    }
}

qint64 QextSerialIo::bytesAvailable()
{
    if (!isOpen()) {
        return 0;
    }
    const qint64 count = port_->bytesAvailable();
    return count < 0 ? 0 : count;
}

QByteArray QextSerialIo::readAll()
{
    const qint64 count = bytesAvailable();
    return count > 0 ? port_->read(count) : QByteArray();
}

bool QextSerialIo::clear(int directions)
{
    if (!isOpen()) {
        return false;
    }
    if (directions & kClearInput) {
        for (int i = 0; i < kMaxClearReads && bytesAvailable() > 0; ++i) {
            readAll();
        }
    }
    return true;
}

bool QextSerialIo::flush()
{
    return isOpen();
}

QString QextSerialIo::errorString()
{
    return port_ ? port_->errorString() : QStringLiteral("serial port missing");
}

QString QextSerialIo::portName()
{
    return port_ ? port_->portName() : QString();
}

bool QextSerialIo::isPresent()
{
    return port_ && isSerialPortListed(port_->portName());
}

bool QextSerialIo::isLost()
{
    // A re-plugged device may be listed again under its old name while the
    // handle still points at the one that went away.
    return !(isOpen() && isPresent()) || port_->deviceGone();
}

bool QextSerialIo::reopen(int ms)
{
    if (!port_) {
        return false;
    }
    const QString name = port_->portName();
    const qint32 baudRate = port_->baudRate();
    port_->close();
    const QDeadlineTimer deadline(ms);
    while (!isAborted()) {
        if (isPresent() && port_->open(name, baudRate)) {
            return true;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        // The pause between attempts still ends at once on abort.
        const QDeadlineTimer retryAt(kReopenRetryMs);
        while (!retryAt.hasExpired() && !isAborted()) {
            QThread::msleep(kPollMs);
        }
    }
    return false;
}

bool QextSerialIo::isAborted()
{
    return abort_ && abort_->load() != 0;
}

}  // namespace tav::fw
