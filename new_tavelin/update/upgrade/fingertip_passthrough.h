#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

namespace tav {

namespace fw {
class SerialIo;
}

// Timing of the fingertip jobs' passthrough work.
namespace fingertip_passthrough {
constexpr int kMainModeFrames = 5;
constexpr int kNodeModeFrames = 3;
constexpr int kModeFrameGapMs = 20;
constexpr int kModeSettleMs = 120;
constexpr int kFirstNodeMode = 10;
constexpr int kNodeCount = 6;
constexpr int kVersionTailMs = 800;
constexpr int kStopRounds = 3;
constexpr int kQuietCheckMs = 800;
constexpr int kQuietReadMs = 100;
}  // namespace fingertip_passthrough

// How a fingertip job reaches one sensor module through the main controller:
// stops the controller's stream, selects a module and asks its version. Lives
// on the session thread for one job.
class FingertipPassthrough {
public:
    FingertipPassthrough(fw::SerialIo& io, std::function<void(const QString&)> log);

    // Up to three stop rounds, each confirmed by 800 ms without data; false
    // when data kept coming or the stop flag was set before a round.
    bool stopControllerStream(const std::atomic<bool>& stopFlag);
    // Leaves passthrough, then enters it for module 0..5.
    bool selectTarget(int module);
    // 0 leaves passthrough; 10 + n selects module n.
    bool setMode(int mode);
    // Asks the selected module; each attempt listens windowMs, the last one
    // 800 ms longer. version is emptied first.
    bool queryAppVersion(QString* version, int attempts, int windowMs);
    // Leaves passthrough after work on a selected module.
    void release();

private:
    fw::SerialIo& io_;
    std::function<void(const QString&)> log_;
    QByteArray buffer_;
    int module_ = -1;
};

}  // namespace tav
