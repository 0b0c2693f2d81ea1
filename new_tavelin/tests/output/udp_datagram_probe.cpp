// Sends one datagram of every kind to 127.0.0.1:<port> and prints, as JSON, the frame
// values they were built from, for a reader written in Python to check field by field.

#include "output/udp_datagrams.h"

#include "output/frame_resampling.h"
#include "output_fixtures.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <cstdio>
#include <cstdlib>

namespace {

// Writes one JSON member. Nine significant digits let a float be read back to the same value, and
// `last` drops the comma that JSON forbids before the closing brace.
void printFloats(const char* name, const float* v, int n, bool last = false)
{
    std::printf("\"%s\": [", name);
    for (int i = 0; i < n; ++i) {
        std::printf("%.9g%s", double(v[i]), i + 1 < n ? ", " : "");
    }
    std::printf("]%s\n", last ? "" : ",");
}

}  // namespace

// Sends before it prints, so a failed bind or send returns 1 with nothing on stdout and the reader
// never gets half a JSON object.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: udp_datagram_probe <port>\n");
        return 2;
    }
    const quint16 port = quint16(std::atoi(argv[1]));
    tav::HandFrameSnapshot s = tav::test::liveHandSnapshot(tav::HandId::Left, 4242);
    const tav::ExportHandFrame frame = tav::makeForearmExportFrame(s, 1);

    tav::BodyDatagramFrame body;
    body.timeNs = 1765000000456ull * 1000000ull;
    for (int j = 0; j < tav::kBodyJoints; ++j) {
        body.jointPosM[j][0] = 0.5f + 0.01f * float(j);
        body.jointQuat[j][0] = 1.0f;
    }
    body.controllerButtons[0] = 2;
    body.values13and14[3] = 0.75f;
    body.statusBytes[6] = 77;
    body.values15and16[0] = -2.5f;

    QUdpSocket socket;
    // Port 0 lets the system pick one. The bind must come first, because sendCountedDatagram
    // refuses an unbound socket.
    if (!socket.bind(QHostAddress::AnyIPv4, 0)) {
        return 1;
    }
    // Gives sizes 240, 384, 612 and 640 in this order. Modes 1 and 3 build only because the
    // snapshot has valid IK and forearm data.
    const struct {
        int mode;
        bool resampled;
    } kSends[] = {{0, false}, {4, false}, {1, true}, {3, false}};
    for (const auto& send : kSends) {
        tav::HandDatagramBuffer buf;
        const std::size_t n = tav::buildHandDatagram(frame, send.resampled, send.mode, 987654321012345ull, buf);
        if (!tav::sendCountedDatagram(&socket, buf.data(), n, QHostAddress::LocalHost, port, nullptr)) {
            return 1;
        }
    }
    tav::BodyDatagramBuffer bodyBuf;
    tav::buildBodyDatagram(body, bodyBuf);
    if (!tav::sendCountedDatagram(&socket, bodyBuf.data(), bodyBuf.size(), QHostAddress::LocalHost, port, nullptr)) {
        return 1;
    }

    std::printf("{\n\"frame_counter\": %d,\n", frame.frameCounter);
    printFloats("channel_pos_mm", &frame.channelPosMm[0][0], 18);
    printFloats("channel_quat", &frame.channelQuat[0][0], 24);
    printFloats("channel_acc", &frame.channelAccMps2[0][0], 18);
    printFloats("channel_gyro", &frame.channelGyroRadS[0][0], 18);
    printFloats("source_acc", frame.sourceAccMps2, 3);
    printFloats("source_gyro", frame.sourceGyroRadS, 3);
    // Reads 21 joints as one run of floats, which holds only while a joint is exactly three
    // position floats followed by four quaternion floats.
    printFloats("wrist_joints", &frame.wristJoints[0].pos[0], 21 * 7);
    printFloats("forearm_joints", &frame.forearmJoints[0].pos[0], 22 * 7, true);
    std::printf("}\n");
    return 0;
}
