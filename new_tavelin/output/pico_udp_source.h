#pragma once

#include "output/tracker_entry.h"

#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class QUdpSocket;

namespace tav {

namespace pico {
constexpr std::size_t kBodyDatagramBytes = 2294;       // 30 records
constexpr std::size_t kControllerDatagramBytes = 2446;  // 30 records and two controllers
constexpr std::size_t kRecordBytes = 76;                // 19 floats
constexpr std::size_t kFirstRecordOffset = 10;
constexpr int kJointRecords = 30;
constexpr int kJointFloats = 10;
constexpr int kLeftWristRecord = 20;
constexpr int kRightWristRecord = 21;
constexpr int kFirstStatusRecord = 24;
constexpr int kLeftControllerRecord = 30;
constexpr float kButtonPressed = 0.5f;
constexpr float kStatusMax = 100.0f;
constexpr float kControllerStatusScale = 20.0f;
constexpr quint16 kDefaultPort = 16000;
constexpr int kMaxLoggedForeignSenders = 64;
}  // namespace pico

// Floats 0-9 of records 0-29 of the last valid datagram: position (m), quaternion x, y, z, w,
// then the tracking flags.
struct PicoJointTable {
    float joints[pico::kJointRecords][pico::kJointFloats]{};
};
static_assert(sizeof(PicoJointTable) == 1200);

struct PicoControllerState {
    std::uint8_t buttons = 0;  // bits 1-6: floats 7-12 pressed; bits 0 and 7 always 0
    float value13 = 0.0f;      // as received
    float value14 = 0.0f;
    float value15 = 0.0f;      // 0 unless finite
    float value16 = 0.0f;
};

// Everything one valid datagram carries.
struct PicoFrame {
    PicoJointTable joints;
    PicoControllerState controllers[2];  // left, right
    std::uint8_t statusBytes[8]{};
};

// Checks size, sync bytes, CRC and that every pose is finite, and decodes; false leaves out
// untouched.
bool parsePicoDatagram(const std::uint8_t* data, std::size_t size, PicoFrame* out);

// Listens for PICO datagrams on a UDP port; read by polling on the GUI thread.
class PicoUdpSource {
public:
    using WallClockMs = std::function<qint64()>;
    using Log = std::function<void(const QString&)>;

    PicoUdpSource();
    ~PicoUdpSource();

    void setWallClock(WallClockMs clock) { clock_ = std::move(clock); }
    void setLog(Log log) { log_ = std::move(log); }

    bool bind(quint16 port, QString* error);
    void close();
    // Reads every pending datagram; returns the wrist rows.
    QList<TrackerEntry> readPending();

    bool isOpen() const { return open_; }
    bool jointsValid() const { return jointsValid_; }
    quint16 port() const { return port_; }
    qint64 lastDatagramMs() const { return lastMs_; }
    quint64 acceptedCount() const { return accepted_; }
    QString lastError() const { return error_; }
    const PicoFrame& frame() const { return frame_; }
    const QList<TrackerEntry>& rows() const { return rows_; }
    qint64 nowMs() const;
    // Raised by every close, so a caller waiting on the socket can tell it went away.
    quint64 closeCount() const { return closes_; }

private:
    void ensureRows();
    void accept(const QByteArray& datagram, const QHostAddress& sender);

    std::unique_ptr<QUdpSocket> socket_;
    quint16 port_ = pico::kDefaultPort;
    bool open_ = false;
    QString error_;
    PicoFrame frame_;
    bool jointsValid_ = false;
    qint64 lastMs_ = 0;
    quint64 accepted_ = 0;
    quint64 closes_ = 0;
    QList<TrackerEntry> rows_;
    // Only the first valid sender after a bind is listened to; others are logged once each.
    QHostAddress sender_;
    QSet<QString> rejected_;
    WallClockMs clock_;
    Log log_;
};

}  // namespace tav
