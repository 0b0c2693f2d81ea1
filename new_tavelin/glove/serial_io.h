#pragma once

#include <QByteArray>
#include <QString>

namespace tav::fw {

// The byte transport that firmware jobs are written against. A job gets one by
// reference for the length of a lease and never owns or deletes it. Every
// blocking operation returns promptly once the lender's abort flag is set.
class SerialIo {
public:
    virtual ~SerialIo() = default;
    virtual bool isOpen() = 0;
    // The length when everything went out, 0 for an empty request, -1 otherwise.
    virtual qint64 write(const char* data, qint64 length) = 0;
    virtual bool waitForBytesWritten(int ms) = 0;
    // True as soon as a byte is available; false at once when aborted.
    virtual bool waitForReadyRead(int ms) = 0;
    virtual qint64 bytesAvailable() = 0;
    virtual QByteArray readAll() = 0;
    // Bit 0 (input) discards waiting input; other bits change nothing.
    virtual bool clear(int directions) = 0;
    virtual bool flush() = 0;
    virtual QString errorString() = 0;
    virtual QString portName() = 0;
    // The port is among those the system lists now.
    virtual bool isPresent() = 0;
    // Not open, no longer listed, or open on a device that went away.
    virtual bool isLost() = 0;
    // Closes, then waits up to ms for the same port to be listed and open again.
    virtual bool reopen(int ms) = 0;
    virtual bool isAborted() = 0;
};

// Directions for clear().
constexpr int kClearInput = 1;

}  // namespace tav::fw
