#pragma once

#include "core_application.h"
#include "glove/glove_command_protocol.h"
#include "output/pico_udp_source.h"
#include "support/synthetic_arm.h"
#include "support/tracker_scene.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <cstring>
#include <vector>

namespace tav::test {

using fw::test::ensureCoreApplication;
using fw::test::waitUntil;

// A PICO datagram: records[k][f] is float f of record k (30 or 32 records of 19 floats).
struct PicoRecords {
    float values[32][19]{};
    bool controllers = true;
    std::uint32_t crcSeed = kGloveCrcSeed;
};

inline QByteArray picoDatagram(const PicoRecords& r)
{
    const std::size_t size = r.controllers ? pico::kControllerDatagramBytes : pico::kBodyDatagramBytes;
    QByteArray bytes(int(size), '\0');
    auto* d = reinterpret_cast<std::uint8_t*>(bytes.data());
    d[0] = 0xAA;
    d[1] = 0x55;
    const int records = r.controllers ? 32 : 30;
    for (int k = 0; k < records; ++k) {
        std::memcpy(d + 10 + 76 * k, r.values[k], 76);
    }
    const std::uint32_t crc = gloveCrc32(d, size - 4, r.crcSeed);
    std::memcpy(d + size - 4, &crc, 4);
    return bytes;
}

// Identity poses with both tracking flags set; controllers untouched.
inline PicoRecords standingRecords()
{
    PicoRecords r;
    for (int k = 0; k < pico::kJointRecords; ++k) {
        float* rec = r.values[k];
        rec[6] = 1.0f;
        rec[7] = 1.0f;
        rec[8] = 1.0f;
    }
    return r;
}

// The body the tracker tests stream: a standing scene with both wrists reaching, as PICO joints.
inline PicoJointTable syntheticPicoBody(int frame)
{
    auto scene = kst::mocap::testing::TrackerScene::standing();
    const auto left = kst::mocap::testing::reachingArm(0, frame / 90.0);
    const auto right = kst::mocap::testing::reachingArm(1, frame / 90.0);
    scene.placeWristTrackers(left.wrist.positionM, left.wrist.orientation, right.wrist.positionM,
                             right.wrist.orientation);
    const kst::protocol::TrackerPayload payload = scene.encode();
    PicoJointTable table;
    for (int k = 0; k < pico::kJointRecords; ++k) {
        std::memcpy(table.joints[k], payload.entries[k], sizeof table.joints[k]);
    }
    return table;
}

// A port nobody listens on now.
inline quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

inline void sendTo(QUdpSocket& from, quint16 port, const QByteArray& datagram)
{
    from.writeDatagram(datagram, QHostAddress::LocalHost, port);
}

}  // namespace tav::test
