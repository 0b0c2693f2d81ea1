#pragma once

#include <QString>

#include <cstddef>

namespace tav {

// A serial port read through the operating system directly (termios), for readers
// that own their thread and poll with a short time-out. Exclusive, raw 8N1, no flow
// control, DTR and RTS off. Errors are errno values.
class RawSerialPort {
public:
    RawSerialPort() = default;
    ~RawSerialPort();
    RawSerialPort(const RawSerialPort&) = delete;
    RawSerialPort& operator=(const RawSerialPort&) = delete;

    // The device a port text names: a bare serial device name such as ttyUSB0, ttyACM1
    // or rfcomm0 (under /dev/), or an absolute path under /dev/ without "." or ".."
    // segments. Empty when the text is neither, so nothing is opened for it.
    static QString devicePath(const QString& portText);
    // Whether two port texts name the same device by that rule (case-sensitive).
    static bool samePort(const QString& a, const QString& b);

    // 0 or errno. The port does not become the controlling terminal.
    int open(const QString& devicePath);
    // Takes the port exclusively and sets it up; 0 or errno (ENOTTY for a device that
    // is no terminal, EINVAL for an unsupported rate).
    int configure(int baudRate);
    // Discards input the driver holds. 0 or errno.
    int purgeInput();

    struct ReadResult {
        enum class Outcome { Data, ReadFailed, Lost };
        Outcome outcome = Outcome::Data;
        std::size_t bytes = 0;  // 0 when the time-out passed without data
        int error = 0;          // errno with ReadFailed
    };
    // Waits up to timeoutMs for data, then reads at most capacity bytes. A hang-up is a
    // read failure with EIO; Lost: the port can no longer be waited on.
    ReadResult read(char* buffer, std::size_t capacity, int timeoutMs);

    void close();
    bool isOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace tav
