/*
 * Builds hand snapshots from nothing but a hand and a sequence number, so a repeated call gives
 * the same values and a test can compare decoded bytes with the frame it started from. It also
 * creates the Qt application object when none exists yet.
 */
#pragma once

#include "core/hand_frame_snapshot.h"

#include <QCoreApplication>

#include <cmath>

namespace tav::test {

// Queued calls need an application object; one lives for the whole test run.
inline void ensureCoreApplication()
{
    if (!QCoreApplication::instance()) {
        // QCoreApplication keeps a reference to argc and the argv pointers, so these must outlive
        // the call.
        static int argc = 1;
        static char name[] = "output_tests";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

// A live-looking hand: every channel valid with inertial data, a solved skeleton and a
// measured forearm; every number distinct so that a misplaced field shows.
inline HandFrameSnapshot liveHandSnapshot(HandId hand, int seq)
{
    HandFrameSnapshot s;
    s.hand = hand;
    s.runtimeSeq = seq;
    // The cast widens seq before the multiplication, which would overflow 32 bits from seq 258 on.
    // Seq 17 gives 1141666661 ns.
    s.hostTimeNs = 1000000000LL + std::int64_t{seq} * 8333333;
    s.deviceTimeUs = 5000000LL + std::int64_t{seq} * 8333;
    s.ikValid = 1;
    s.ikStatus = 2;
    s.forearmPoseValid = 1;
    s.sourceImuValid = 1;
    const float phase = 0.01f * float(seq);
    for (int c = 0; c < kSnapshotChannels; ++c) {
        s.channelValid[c] = 1;
        s.imuValid[c] = 1;
        s.channelConfidence[c] = 0.5f + 0.05f * float(c);
        for (int a = 0; a < 3; ++a) {
            s.channelPos[c][a] = 0.01f * float(c + 1) + 0.001f * float(a) + 0.0001f * phase;
            s.imuAccG[c][a] = 0.1f * float(c) - 0.05f * float(a);
            s.imuGyroDps[c][a] = 10.0f * float(c) + float(a);
        }
        s.channelQuat[c][0] = std::cos(phase + 0.1f * float(c));
        s.channelQuat[c][2] = std::sin(phase + 0.1f * float(c));
    }
    for (int a = 0; a < 3; ++a) {
        s.sourceAccG[a] = 0.2f * float(a + 1);
        s.sourceGyroDps[a] = -5.0f * float(a + 1);
    }
    for (int j = 0; j < kSnapshotSkeletonPoints; ++j) {
        s.skeletonPos[j][0] = 0.2f + 0.005f * float(j);
        s.skeletonPos[j][1] = 0.01f * float(j % 4) + 0.0002f * phase;
        // Integer division moves z one step every four points while y cycles through four values:
        // j = 9 gives z = -0.006.
        s.skeletonPos[j][2] = -0.003f * float(j / 4);
        s.skeletonQuat[j][0] = std::cos(phase + 0.05f * float(j));
        s.skeletonQuat[j][1] = std::sin(phase + 0.05f * float(j));
    }
    s.forearmPos[0] = 0.05f;
    s.forearmPos[2] = -0.02f;
    s.forearmQuat[0] = std::cos(0.3f + phase);
    s.forearmQuat[3] = std::sin(0.3f + phase);
    return s;
}

}  // namespace tav::test
