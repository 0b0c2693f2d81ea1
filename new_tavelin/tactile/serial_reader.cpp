/*
 * Runs one serial session on the calling thread and reports it through the hooks: failures as
 * ready-made text, success once, data as raw chunks. Control goes straight through path check,
 * open, configure and purge, and a failure at one of the first three ends the run before connected
 * is called. After that a loop alternates between the stop flag and a timed read until one of them
 * ends it.
 */
#include "tactile/serial_reader.h"

#include "glove/serial_port_list.h"
#include "platform/raw_serial_port.h"
#include "tactile/tactile_texts.h"

#include <chrono>
#include <vector>

namespace tactile {
namespace {

constexpr std::size_t kReadChunkBytes = 8192;
constexpr int kReadTimeoutMs = 25;

}  // namespace

QStringList listComPorts()
{
    QStringList ports = tav::listSerialPorts();
    tav::sortComPortNames(ports.begin(), ports.end());
    return ports;
}

bool samePort(const QString& a, const QString& b)
{
    return tav::RawSerialPort::samePort(a, b);
}

std::int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void runSerialReader(const QString& port, int baudRate, const QString& unsupportedText,
                     const std::atomic<bool>& stop, const ReaderHooks& hooks)
{
    const QString device = tav::RawSerialPort::devicePath(port);
    if (device.isEmpty()) {
        hooks.fail(text(Text::InvalidPort));
        return;
    }
    tav::RawSerialPort serial;
    if (const int error = serial.open(device); error != 0) {
        hooks.fail(text(Text::CannotOpen).arg(port).arg(error));
        return;
    }
    if (const int error = serial.configure(baudRate); error != 0) {
        serial.close();
        hooks.fail(unsupportedText.arg(error));
        return;
    }
    serial.purgeInput();
    hooks.connected();

    std::vector<char> buffer(kReadChunkBytes);
    // The flag is looked at only between reads, so on a silent line a stop request waits for the
    // running read to time out.
    while (!stop.load()) {
        const auto result = serial.read(buffer.data(), buffer.size(), kReadTimeoutMs);
        if (result.outcome == tav::RawSerialPort::ReadResult::Outcome::ReadFailed) {
            hooks.fail(text(Text::PortDisconnected).arg(result.error));
            break;
        }
        if (result.outcome == tav::RawSerialPort::ReadResult::Outcome::Lost) {
            hooks.fail(text(Text::ConnectionLost));
            break;
        }
        // A time-out without data gives zero bytes and just loops. The buffer is reused by the
        // next read, so a receiver must copy what it keeps.
        if (result.bytes > 0) {
            hooks.chunk(buffer.data(), result.bytes);
        }
    }
    serial.close();
}

}  // namespace tactile
