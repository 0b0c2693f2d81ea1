/*
 * Turns datagrams from a UDP port into two wrist tracker rows and a frame of joints, controller
 * states and status bytes. bind() opens the port, readPending() drains the socket through
 * accept(), and accept() has parsePicoDatagram() check and decode each datagram before any member
 * changes. The first sender whose datagram parses is kept until close(); datagrams from other
 * addresses are dropped. Each accepted frame replaces the one before, so after a drain only the
 * newest remains.
 */
#include "output/pico_udp_source.h"

#include "core/quat_math.h"
#include "glove/glove_command_protocol.h"
#include "output/tracker_texts.h"

#include <QDateTime>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tav {
namespace {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "datagram fields are read in host byte order");

constexpr int kPoseFloats = 7;  // position x, y, z and orientation x, y, z, w of a record

// Copies with memcpy because a float inside the byte buffer need not be aligned. There is no
// bounds check, so the caller must first match the datagram size to the records it reads.
float recordFloat(const std::uint8_t* data, int record, int index)
{
    float v;
    std::memcpy(&v, data + pico::kFirstRecordOffset + pico::kRecordBytes * std::size_t(record) + 4 * std::size_t(index),
                sizeof v);
    return v;
}

std::uint8_t statusByte(float value)
{
    const float v = std::min(value, pico::kStatusMax);  // NaN stays NaN
    // Negated so that NaN, which fails every comparison, gives 0 just as negatives do; converting
    // NaN to an integer would be undefined.
    if (!(v >= 0.0f)) {
        return 0;
    }
    // Rounds halves up: 2.4 gives 2, 2.5 gives 3.
    return static_cast<std::uint8_t>(std::floor(v + 0.5f));
}

PicoControllerState decodeController(const std::uint8_t* data, int record)
{
    PicoControllerState c;
    // Floats 7 to 12 map to bits 1 to 6; bit 0 is not touched. Float 9 at the threshold sets bit
    // 3, 0x08, while NaN fails the comparison and counts as released.
    for (int bit = 1; bit <= 6; ++bit) {
        if (recordFloat(data, record, 6 + bit) >= pico::kButtonPressed) {
            c.buttons |= std::uint8_t(1u << bit);
        }
    }
    const auto finiteOrZero = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    c.value13 = recordFloat(data, record, 13);
    c.value14 = recordFloat(data, record, 14);
    c.value15 = finiteOrZero(recordFloat(data, record, 15));
    c.value16 = finiteOrZero(recordFloat(data, record, 16));
    return c;
}

// The record number is kept in index, from which close() rebuilds the row.
TrackerEntry idleRow(int record)
{
    TrackerEntry row;
    row.index = record;
    row.serial = QString::number(record);
    row.status = trackerText(TrackerText::PicoNotTracked);
    return row;
}

void fillWristRow(const float* joint, TrackerEntry* row)
{
    row->connected = 1;
    row->tracked = 1;
    row->status = trackerText(TrackerText::PicoTracking);
    for (int a = 0; a < 3; ++a) {
        row->positionMm[a] = double(joint[a]) * 1000.0;
    }
    // The record stores w last, but the row and rollPitchYawDeg() take it first.
    const double x = joint[3], y = joint[4], z = joint[5], w = joint[6];
    row->orientation[0] = w;
    row->orientation[1] = x;
    row->orientation[2] = y;
    row->orientation[3] = z;
    const std::array<double, 3> angles = rollPitchYawDeg(w, x, y, z);
    for (int a = 0; a < 3; ++a) {
        row->anglesDeg[a] = angles[a];
    }
}

}  // namespace

// Writes to out only after the size, header, checksum and pose checks have passed, so a false
// return leaves it as it was.
bool parsePicoDatagram(const std::uint8_t* data, std::size_t size, PicoFrame* out)
{
    if (!data || !out || (size != pico::kBodyDatagramBytes && size != pico::kControllerDatagramBytes)) {
        return false;
    }
    if (data[0] != 0xAA || data[1] != 0x55) {
        return false;
    }
    // The last four bytes hold the checksum of everything before them, header bytes included.
    std::uint32_t crc;
    std::memcpy(&crc, data + size - 4, sizeof crc);
    if (gloveCrc32(data, size - 4, kGloveCrcSeed) != crc) {
        return false;
    }
    // A pose that is not finite would reach the tracker rows and the body step.
    for (int r = 0; r < pico::kJointRecords; ++r) {
        for (int f = 0; f < kPoseFloats; ++f) {
            if (!std::isfinite(recordFloat(data, r, f))) {
                return false;
            }
        }
    }
    for (int r = 0; r < pico::kJointRecords; ++r) {
        std::memcpy(out->joints.joints[r], data + pico::kFirstRecordOffset + pico::kRecordBytes * std::size_t(r),
                    sizeof out->joints.joints[r]);
    }
    const bool controllers = size == pico::kControllerDatagramBytes;
    // Bytes 6 and 7 come only from controller records, so they stay 0 for the body-only size.
    std::memset(out->statusBytes, 0, sizeof out->statusBytes);
    for (int side = 0; side < 2; ++side) {
        out->controllers[side] =
            controllers ? decodeController(data, pico::kLeftControllerRecord + side) : PicoControllerState{};
    }
    for (int k = 0; k < 6; ++k) {
        out->statusBytes[k] = statusByte(recordFloat(data, pico::kFirstStatusRecord + k, 18));
    }
    if (controllers) {
        for (int side = 0; side < 2; ++side) {
            // Scaled before the call, so clamping and rounding apply to the scaled value.
            out->statusBytes[6 + side] =
                statusByte(recordFloat(data, pico::kLeftControllerRecord + side, 18) * pico::kControllerStatusScale);
        }
    }
    return true;
}

PicoUdpSource::PicoUdpSource() = default;

PicoUdpSource::~PicoUdpSource() = default;

qint64 PicoUdpSource::nowMs() const { return clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch(); }

void PicoUdpSource::ensureRows()
{
    // The order matters: accept() writes the left wrist to row 0 and the right to row 1.
    if (rows_.size() != 2) {
        rows_ = {idleRow(pico::kLeftWristRecord), idleRow(pico::kRightWristRecord)};
    }
}

bool PicoUdpSource::bind(quint16 port, QString* error)
{
    // Any earlier binding is dropped first, so a failed bind leaves the source closed.
    close();
    ensureRows();
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress::AnyIPv4, port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        error_ = trackerText(TrackerText::PicoBindFailed).arg(port).arg(socket->errorString());
        if (error) {
            *error = error_;
        }
        return false;
    }
    socket_ = std::move(socket);
    port_ = port;
    open_ = true;
    error_.clear();
    for (TrackerEntry& row : rows_) {
        row.connected = 1;
        row.status = trackerText(TrackerText::PicoWaiting);
    }
    return true;
}

void PicoUdpSource::close()
{
    if (socket_) {
        socket_->close();
        socket_.reset();
    }
    ++closes_;
    open_ = false;
    jointsValid_ = false;
    frame_ = PicoFrame{};
    lastMs_ = 0;
    // Forgetting the sender lets the next binding settle on a different one.
    sender_.clear();
    rejected_.clear();
    for (TrackerEntry& row : rows_) {
        const int record = row.index;
        row = idleRow(record);
        row.status = trackerText(TrackerText::StatusNotConnected);
    }
}

QList<TrackerEntry> PicoUdpSource::readPending()
{
    ensureRows();
    // Empties the queue on each call; when nothing has arrived, the rows are returned unchanged.
    while (open_ && socket_ && socket_->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_->receiveDatagram(socket_->pendingDatagramSize());
        accept(datagram.data(), datagram.senderAddress());
    }
    return rows_;
}

void PicoUdpSource::accept(const QByteArray& datagram, const QHostAddress& sender)
{
    PicoFrame parsed;
    if (!parsePicoDatagram(reinterpret_cast<const std::uint8_t*>(datagram.constData()), std::size_t(datagram.size()),
                           &parsed)) {
        return;
    }
    // Reached only after a successful parse, so a malformed datagram cannot claim the source. Only
    // the address is compared, not the port, and tolerant conversion treats an IPv4 address and
    // its IPv4-mapped IPv6 form as equal.
    if (sender_.isNull()) {
        sender_ = sender;
    } else if (!sender_.isEqual(sender, QHostAddress::TolerantConversion)) {
        const QString who = sender.toString();
        // Bounded, so a flood of forged senders cannot grow it; beyond the bound they are dropped unlogged.
        if (!rejected_.contains(who) && rejected_.size() < pico::kMaxLoggedForeignSenders) {
            rejected_.insert(who);
            if (log_) {
                log_(trackerText(TrackerText::PicoForeignSender).arg(who, sender_.toString()));
            }
        }
        return;
    }
    frame_ = parsed;
    jointsValid_ = true;
    // Stamped for accepted datagrams only; rejected ones do not refresh the time.
    lastMs_ = nowMs();
    ++accepted_;
    ensureRows();
    fillWristRow(frame_.joints.joints[pico::kLeftWristRecord], &rows_[0]);
    fillWristRow(frame_.joints.joints[pico::kRightWristRecord], &rows_[1]);
    error_.clear();
}

}  // namespace tav
