/*
 * Forwards calls to a SerialUpgradeEngine and keeps no state of its own, so results and side
 * effects are the engine's, and several peers on one engine share them.
 */
#pragma once

#include "update/firmware/serial_upgrade_engine.h"

// Reaches the engine's link operations from tests and benchmarks.
class SerialUpgradeEngineTestPeer {
public:
    // Only a reference is kept: the engine must outlive the peer.
    explicit SerialUpgradeEngineTestPeer(SerialUpgradeEngine& engine) : e_(engine) {}

    bool sleepChecked(int totalMs) const { return e_.sleepChecked(totalMs); }
    bool sendFrame(const QByteArray& bytes) { return e_.sendFrame(bytes); }
    bool sendBytewise(const QByteArray& bytes, int gapMs) { return e_.sendBytewise(bytes, gapMs); }
    bool waitForOkAck(int timeoutMs) { return e_.waitForOkAck(timeoutMs); }
    bool waitForProgramAck(unsigned offset, int timeoutMs) { return e_.waitForProgramAck(offset, timeoutMs); }
    bool waitForCrcAck(int timeoutMs) { return e_.waitForCrcAck(timeoutMs); }
    // The condition never holds, so it cannot end the wait; 1 << 30 is 1073741824, which still
    // fits an int.
    bool waitForever() { return e_.waitFor([] { return false; }, 1 << 30); }
    bool selectPassthrough(int target) { return e_.selectPassthrough(target); }
    bool exitPassthrough() { return e_.exitPassthrough(); }
    bool reselectPassthrough() { return e_.reselectPassthrough(); }
    bool reopenIfLost(const QString& reason) { return e_.reopenIfLost(reason); }
    bool waitForPortBack() { return e_.waitForPortBack(); }
    // Writes the engine's flag directly, with no other engine code run.
    void setSampling(bool on) { e_.sampling_ = on; }
    QByteArray sample() const { return e_.sample_; }

private:
    SerialUpgradeEngine& e_;
};
