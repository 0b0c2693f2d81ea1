#pragma once

#include <QByteArray>
#include <QSerialPort>
#include <QString>

namespace tav {

// Port error codes as the glove link reports them (the numbering of the serial
// library the glove software was written against); see kPortErrorTable.
namespace port_error {
constexpr int kNone = 0;
constexpr int kInvalidHandle = 1;
constexpr int kTimeout = 4;
constexpr int kReadFailed = 13;
constexpr int kWriteFailed = 14;
constexpr int kNotFound = 15;
constexpr int kPermissionDenied = 16;
constexpr int kBusy = 17;
constexpr int kSystem = 18;  // an operating-system error; systemError() holds its number
}  // namespace port_error

// The glove's serial port. A blocking protocol call may run with or without an
// event loop in its thread, so every wait pulls bytes from the driver itself
// (waitForReadyRead) instead of relying on read notifications.
class SerialPort {
public:
    SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // 8 data bits, no parity, 1 stop bit, no flow control, read and write.
    bool open(const QString& name, qint32 baudRate);
    void close();
    bool isOpen() const;
    // The name as given to the last open, a device path included; kept after close.
    QString portName() const;
    qint32 baudRate() const { return port_.baudRate(); }

    // Bytes ready to read, after taking in what the driver holds; -1 on a port error.
    qint64 bytesAvailable();
    // Waits up to waitMs for bytes; true when some are available.
    bool waitForReadyRead(int waitMs);
    // At most maxBytes; empty with lastError() set when the read failed.
    QByteArray read(qint64 maxBytes);
    // Writes and pushes the bytes to the driver. Returns how many went out
    // (fewer than asked when the driver stopped taking them), or -1 on a port error.
    qint64 write(const char* data, qint64 length);
    bool flush();

    // The open handle hit a device that went away (pulled cable): only a reopen helps.
    bool deviceGone() const;

    // The underlying device, for read notifications (readyRead) in an event loop.
    QSerialPort* device() { return &port_; }

    int lastError() const;     // one of port_error
    int systemError() const;   // errno of the last operating-system failure, 0 if none
    QString errorString() const;

private:
    void takeWaitOutcome();

    QSerialPort port_;
    QString name_;
    int systemError_ = 0;
};

// The port_error code of a serial library error.
int portErrorCode(QSerialPort::SerialPortError error);

}  // namespace tav
