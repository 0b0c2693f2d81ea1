#pragma once

#include "output/export_frame.h"

#include <QtGlobal>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

class QHostAddress;
class QUdpSocket;

namespace tav {

// Byte layouts of the hand ("MINF", "SHNF") and body datagrams. Builders write into fixed
// buffers and allocate nothing, so the sender thread can build per frame and per route.

constexpr std::size_t kMinfV2Bytes = 240;
constexpr std::size_t kMinfV3Bytes = 384;
constexpr std::size_t kShnfWristBytes = 612;    // 21 joint records
constexpr std::size_t kShnfForearmBytes = 640;  // 22 joint records
constexpr std::size_t kBodyDatagramBytes = 1860;
constexpr std::size_t kMaxHandDatagramBytes = kShnfForearmBytes;
constexpr int kBodyJoints = 64;

// Route modes with their own hand datagram; every other mode gets "MINF" version 2.
constexpr int kRouteModeShnfWrist = 1;
constexpr int kRouteModeShnfForearm = 3;
constexpr int kRouteModeMinfV3 = 4;

using HandDatagramBuffer = std::array<std::uint8_t, kMaxHandDatagramBytes>;
using BodyDatagramBuffer = std::array<std::uint8_t, kBodyDatagramBytes>;

// The body frame the output holds between body-IK steps.
struct BodyDatagramFrame {
    std::uint64_t timeNs = 0;  // wall-clock milliseconds x 1,000,000
    float jointPosM[kBodyJoints][3]{};
    float jointQuat[kBodyJoints][4]{};  // w, x, y, z
    std::uint8_t controllerButtons[2]{};  // left, right
    float values13and14[4]{};  // left 13, left 14, right 13, right 14
    std::uint8_t statusBytes[8]{};
    float values15and16[4]{};  // left 15, left 16, right 15, right 16
};

// Writes the hand datagram of a route mode (any mode but 1, 3 and 4 is "MINF" version 2) and
// returns its size; 0 when the mode sends nothing for this frame (no joints for "SHNF").
// resampled marks a datagram built on the pacing tick.
std::size_t buildHandDatagram(const ExportHandFrame& frame, bool resampled, int mode, std::uint64_t timeNs,
                              HandDatagramBuffer& out);

// Writes the body datagram, CRC included.
void buildBodyDatagram(const BodyDatagramFrame& body, BodyDatagramBuffer& out);

// Sends one datagram while the socket is bound; true, and the counter (if any) raised by one,
// only when the whole datagram was written.
bool sendCountedDatagram(QUdpSocket* socket, const std::uint8_t* data, std::size_t size, const QHostAddress& address,
                         quint16 port, std::atomic<std::uint64_t>* counter);

}  // namespace tav
