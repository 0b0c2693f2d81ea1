/*
 * Builds checksummed binary frames, writes them and text commands to the serial port, and collects
 * the matching reply. A request drains stale input, writes its frame and then polls the port,
 * feeding the chunks to a scanner until it yields a frame or time runs out. Failures come back as
 * an empty array with a user text in the optional error. The checksum tables are computed at
 * compile time and shared by all callers.
 */
#include "glove/glove_command_protocol.h"

#include "glove/glove_texts.h"
#include "glove/reply_frame_scanner.h"
#include "platform/serial_port.h"

#include <QElapsedTimer>
#include <QLocale>

#include <array>
#include <cstring>

namespace tav {
namespace {

constexpr int kPollMs = 5;

// Sync bytes, command and length make a six-byte header, with both numbers low byte first. Command
// 0x0001 with 24 payload bytes starts 55 AA 01 00 18 00. The length field has 16 bits, so a
// payload must stay below 65536 bytes.
QByteArray buildFrame(char sync0, char sync1, std::uint16_t command, const QByteArray& payload)
{
    QByteArray frame;
    frame.reserve(payload.size() + ReplyFrameScanner::kFrameOverheadBytes);
    const auto length = static_cast<std::uint16_t>(payload.size());
    frame.append(sync0).append(sync1);
    frame.append(static_cast<char>(command & 0xFF)).append(static_cast<char>(command >> 8));
    frame.append(static_cast<char>(length & 0xFF)).append(static_cast<char>(length >> 8));
    frame.append(payload);
    // The checksum covers the sync bytes and header as well as the payload, so it has to be taken
    // before its own four bytes are appended.
    const std::uint32_t crc = gloveCrc32(reinterpret_cast<const std::uint8_t*>(frame.constData()),
                                         static_cast<std::size_t>(frame.size()), kGloveCrcSeed);
    for (int shift = 0; shift < 32; shift += 8) {
        frame.append(static_cast<char>((crc >> shift) & 0xFF));
    }
    return frame;
}

QString hexCode(std::uint16_t code)
{
    return QStringLiteral("%1").arg(code, 4, 16, QLatin1Char('0'));
}

void setError(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
}

}  // namespace

namespace {

// Slicing-by-16 tables of the reflected polynomial: the body datagram and firmware images
// checksum kilobytes per call, which a bitwise loop makes too slow for the sender thread.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 16>;

constexpr CrcTables makeCrcTables()
{
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1U) ? (crc >> 1) ^ 0xEDB88320U : crc >> 1;
        }
        t[0][i] = crc;
    }
    for (std::size_t k = 1; k < t.size(); ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            // Table k holds the effect of a byte that is followed by k zero bytes, found by
            // pushing the entry of table k - 1 through one more zero byte.
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFU];
        }
    }
    return t;
}

constexpr CrcTables kCrcTables = makeCrcTables();

std::uint32_t readLe32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

// The raw register is returned, so a long buffer can be checksummed in pieces by passing each
// result as the next seed.
std::uint32_t gloveCrc32(const std::uint8_t* data, std::size_t length, std::uint32_t seed)
{
    const CrcTables& t = kCrcTables;
    std::uint32_t crc = seed;
    for (; length >= 16; data += 16, length -= 16) {
        // The running checksum overlaps just the first four bytes of a block. The first byte has
        // 15 more behind it, hence table 15; the last has none and uses table 0.
        const std::uint32_t w0 = readLe32(data) ^ crc;
        const std::uint32_t w1 = readLe32(data + 4);
        const std::uint32_t w2 = readLe32(data + 8);
        const std::uint32_t w3 = readLe32(data + 12);
        crc = t[15][w0 & 0xFFU] ^ t[14][(w0 >> 8) & 0xFFU] ^ t[13][(w0 >> 16) & 0xFFU] ^ t[12][w0 >> 24] ^
              t[11][w1 & 0xFFU] ^ t[10][(w1 >> 8) & 0xFFU] ^ t[9][(w1 >> 16) & 0xFFU] ^ t[8][w1 >> 24] ^
              t[7][w2 & 0xFFU] ^ t[6][(w2 >> 8) & 0xFFU] ^ t[5][(w2 >> 16) & 0xFFU] ^ t[4][w2 >> 24] ^
              t[3][w3 & 0xFFU] ^ t[2][(w3 >> 8) & 0xFFU] ^ t[1][(w3 >> 16) & 0xFFU] ^ t[0][w3 >> 24];
    }
    // Up to 15 leftover bytes go through one at a time.
    for (; length > 0; ++data, --length) {
        crc = (crc >> 8) ^ t[0][(crc ^ *data) & 0xFFU];
    }
    return crc;
}

QByteArray buildHostFrame(std::uint16_t command, const QByteArray& payload)
{
    return buildFrame('\x55', '\xAA', command, payload);
}

QByteArray buildFactoryFrame(std::uint16_t command, const QByteArray& payload)
{
    return buildFrame('\xAA', '\x55', command, payload);
}

bool writeFrame(SerialPort* port, const char* data, qint64 length)
{
    if (!port || !port->isOpen() || !data || length <= 0) {
        return false;
    }
    // The port keeps pushing until the driver stops taking bytes, so anything
    // short of the whole frame means it stalled: trying again would take nothing.
    return port->write(data, length) == length && port->flush();
}

void drainInput(SerialPort* port)
{
    if (!port) {
        return;
    }
    // A negative count, which signals a port error, also ends the loop.
    while (port->bytesAvailable() > 0) {
        port->read(port->bytesAvailable());
    }
}

bool writeAtCommand(SerialPort* port, const char* text)
{
    if (!port || !port->isOpen()) {
        return false;
    }
    drainInput(port);
    // The length comes from strlen, so the terminating zero is not sent.
    return writeFrame(port, text, static_cast<qint64>(std::strlen(text)));
}

QByteArray sendCommandAndWait(SerialPort* port, std::uint16_t command, const QByteArray& payload,
                              std::uint16_t expectedReply, int timeoutMs, QString* error)
{
    setError(error, {});
    if (!port || !port->isOpen()) {
        setError(error, gloveText(GloveText::PortClosed));
        return {};
    }
    // Old input goes first, since an earlier reply with the same code could be taken for the
    // answer to this command.
    drainInput(port);
    const QByteArray frame = buildHostFrame(command, payload);
    if (!writeFrame(port, frame.constData(), frame.size())) {
        setError(error, gloveText(GloveText::SendFailed).arg(serialErrorText(port)));
        return {};
    }
    return readReplyFrame(port, expectedReply, timeoutMs, error);
}

QByteArray readReplyFrame(SerialPort* port, std::uint16_t expectedCode, int timeoutMs, QString* error)
{
    setError(error, {});
    if (!port || !port->isOpen()) {
        setError(error, gloveText(GloveText::PortClosed));
        return {};
    }
    // One scanner serves the whole wait, so the parts of a frame split across reads reach the same
    // object.
    ReplyFrameScanner scanner(expectedCode);
    QElapsedTimer clock;
    clock.start();
    // The clock is checked between reads. A timeout of zero or less reads nothing and reports no
    // reply.
    while (clock.elapsed() < timeoutMs) {
        if (!port->isOpen()) {
            setError(error, gloveText(GloveText::PortClosed));
            return {};
        }
        const qint64 available = port->bytesAvailable();
        if (available < 0) {
            setError(error, gloveText(GloveText::ReadFailed).arg(serialErrorText(port)));
            return {};
        }
        if (available == 0) {
            port->waitForReadyRead(kPollMs);
            continue;
        }
        const QByteArray chunk = port->read(available);
        // An empty read without a port error is no failure; the loop simply tries again.
        if (chunk.isEmpty() && port->lastError() != port_error::kNone) {
            setError(error, gloveText(GloveText::ReadFailed).arg(serialErrorText(port)));
            return {};
        }
        QByteArray frame = scanner.feed(chunk.constData(), chunk.size());
        if (!frame.isEmpty()) {
            return frame;
        }
    }
    // The most specific finding is reported: a bad checksum before an incomplete frame, and that
    // before silence.
    if (scanner.sawBadChecksum()) {
        setError(error, gloveText(GloveText::BadChecksum).arg(hexCode(expectedCode)));
    } else if (scanner.sawIncomplete()) {
        setError(error, gloveText(GloveText::IncompleteReply).arg(hexCode(expectedCode)));
    } else {
        // Milliseconds become seconds with three significant digits, so 1500 is shown as 1.5.
        setError(error, gloveText(GloveText::NoReply)
                            .arg(QString::number(timeoutMs / 1000.0, 'g', 3), hexCode(expectedCode)));
    }
    return {};
}

QString serialErrorText(SerialPort* port)
{
    if (!port) {
        return {};
    }
    // In an English locale a system error is given by its number; in other cases the port's own
    // wording is used.
    if (QLocale().language() == QLocale::English && port->lastError() == port_error::kSystem) {
        return gloveText(GloveText::SystemErrorCode).arg(port->systemError());
    }
    return port->errorString();
}

}  // namespace tav
