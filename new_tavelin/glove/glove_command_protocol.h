#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace tav {

class SerialPort;

// AT commands; the glove's answers to them are drained, never parsed.
namespace glove_at {
constexpr char kStopStream[] = "AT+STREAM_MODE=10001\r\n";
constexpr char kStreamMode[] = "AT+STREAM_MODE=10000\r\n";
constexpr char kPcStream[] = "AT+PC_STREAM=YES\r\n";
constexpr char kWake[] = "\r\nAT+PC_STREAM=YES\r\nAT+STREAM_MODE=10000\r\n";
}  // namespace glove_at

// Binary command codes and the codes of their replies.
namespace glove_command {
constexpr std::uint16_t kDeviceInfoQuery = 0x0001;
constexpr std::uint16_t kDeviceInfoReply = 0x00FF;
constexpr std::uint16_t kTxParamHeader = 0x75F8;
constexpr std::uint16_t kTxParamBlock = 0x75F9;
constexpr std::uint16_t kRxParamSetFirst = 0x7616;  // + channel 0..5
constexpr std::uint16_t kVibration = 0x273A;
constexpr std::uint16_t kDeviceTime = 0x2773;
}  // namespace glove_command

// Every glove checksum starts from this seed.
constexpr std::uint32_t kGloveCrcSeed = 1;

// Reflected CRC-32 (polynomial 0xEDB88320) from the given seed, no final XOR.
std::uint32_t gloveCrc32(const std::uint8_t* data, std::size_t length, std::uint32_t seed);

// A frame with sync 55 AA, the shape of everything the host sends.
QByteArray buildHostFrame(std::uint16_t command, const QByteArray& payload);

// A command frame with sync AA 55 (factory transmitter-parameter requests; also
// the shape of every reply).
QByteArray buildFactoryFrame(std::uint16_t command, const QByteArray& payload);

// Writes every byte and flushes. A failed write, or one that leaves bytes
// unwritten, is a failure: the glove would otherwise see a truncated command.
bool writeFrame(SerialPort* port, const char* data, qint64 length);

// Drains the input, then writes one AT command.
bool writeAtCommand(SerialPort* port, const char* text);

// Sends a 55 AA frame and waits for the reply; the whole reply frame, or empty
// with the reason in error.
QByteArray sendCommandAndWait(SerialPort* port, std::uint16_t command, const QByteArray& payload,
                              std::uint16_t expectedReply, int timeoutMs, QString* error);

// Waits for one valid reply frame with the expected code.
QByteArray readReplyFrame(SerialPort* port, std::uint16_t expectedCode, int timeoutMs, QString* error);

// Reads and discards while the port has bytes.
void drainInput(SerialPort* port);

// The port's last error in words.
QString serialErrorText(SerialPort* port);

}  // namespace tav
