// Runs the output coordinator with two per-frame routes to 127.0.0.1:<port> (forearm joints
// with left/right pairing, and "MINF" version 3), pushes two left frames and one right frame
// from a glove thread and prints, as JSON, what they held, for a reader written in Python.

#include "output/output_coordinator.h"

#include "output_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

void printJoints(const char* name, const tav::ExportHandFrame& f, bool last = false)
{
    std::printf("\"%s\": [", name);
    for (int j = 0; j < tav::kExportForearmJoints; ++j) {
        const tav::ExportJoint& r = f.forearmJoints[j];
        for (int k = 0; k < 7; ++k) {
            const float v = k < 3 ? r.pos[k] : r.quat[k - 3];
            std::printf("%.9g%s", double(v), j + 1 < tav::kExportForearmJoints || k < 6 ? ", " : "");
        }
    }
    std::printf("]%s\n", last ? "" : ",");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: output_coordinator_probe <port>\n");
        return 2;
    }
    tav::test::ensureCoreApplication();
    const quint16 port = quint16(std::atoi(argv[1]));
    constexpr std::int64_t kLeftUs = 7'000'000;
    tav::HandFrameSnapshot left1 = tav::test::liveHandSnapshot(tav::HandId::Left, 10);
    tav::HandFrameSnapshot left2 = tav::test::liveHandSnapshot(tav::HandId::Left, 11);
    tav::HandFrameSnapshot right = tav::test::liveHandSnapshot(tav::HandId::Right, 50);
    left1.deviceTimeUs = kLeftUs;
    left2.deviceTimeUs = kLeftUs + 8000;
    right.deviceTimeUs = kLeftUs + 4000;  // the midpoint of the two left frames
    left2.skeletonPos[5][1] += 0.02f;

    {
        tav::OutputCoordinator out;
        tav::UdpRoute routes[tav::kUdpRouteCount];
        for (int i = 0; i < 2; ++i) {
            routes[i].enabled = true;
            routes[i].port = port;
        }
        routes[0].mode = 3;
        routes[1].mode = 4;
        out.setRoutes(routes);
        out.setTimestampPairing(true);
        out.setUdpSendEnabled(true);
        out.resetStreams();
        std::thread glove([&] {
            out.pushHandFrame(left1);
            out.pushHandFrame(left2);
            out.pushHandFrame(right);
        });
        glove.join();
        out.resetStreams();
    }

    std::printf("{\n\"left_us\": [%lld, %lld], \"right_us\": %lld,\n", static_cast<long long>(left1.deviceTimeUs),
                static_cast<long long>(left2.deviceTimeUs), static_cast<long long>(right.deviceTimeUs));
    printJoints("left1", tav::makeForearmExportFrame(left1, 1));
    printJoints("left2", tav::makeForearmExportFrame(left2, 1));
    printJoints("right", tav::makeForearmExportFrame(right, 1), true);
    std::printf("}\n");
    return 0;
}
