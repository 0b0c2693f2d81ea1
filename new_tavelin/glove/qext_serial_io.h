#pragma once

#include "glove/serial_io.h"

#include <atomic>
#include <cstdint>

namespace tav {
class SerialPort;
}

namespace tav::fw {

// SerialIo over a borrowed open port and the lender's abort flag (either may be
// null). A value on the stack of the code that runs the job; it never closes or
// deletes the port and must not outlive the lease.
class QextSerialIo final : public SerialIo {
public:
    static constexpr int kPollMs = 1;
    static constexpr int kReopenRetryMs = 200;
    static constexpr int kMaxClearReads = 64;

    QextSerialIo(SerialPort* port, const std::atomic<std::uint8_t>* abortFlag) : port_(port), abort_(abortFlag) {}

    bool isOpen() override;
    qint64 write(const char* data, qint64 length) override;
    bool waitForBytesWritten(int ms) override;
    bool waitForReadyRead(int ms) override;
    qint64 bytesAvailable() override;
    QByteArray readAll() override;
    bool clear(int directions) override;
    bool flush() override;
    QString errorString() override;
    QString portName() override;
    bool isPresent() override;
    bool isLost() override;
    bool reopen(int ms) override;
    bool isAborted() override;

private:
    SerialPort* port_;
    const std::atomic<std::uint8_t>* abort_;
};

}  // namespace tav::fw
