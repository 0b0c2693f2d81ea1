#pragma once

#include "update/firmware/boot_reply_parser.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

namespace tav::fw {
class SerialIo;
}

// Timing and counts of one upgrade run.
namespace upgrade_engine {
constexpr int kSendWaitMs = 2000;
constexpr int kByteWaitMs = 100;
constexpr int kSleepStepMs = 20;
constexpr int kPollSliceMs = 5;
constexpr int kIdlePollMs = 1;
constexpr int kSampleKeepBytes = 96;
constexpr int kSampleShowBytes = 48;
constexpr int kCrcQueries = 10;
constexpr int kCrcQueryGapMs = 20;
constexpr int kCrcReplyWaitMs = 2000;
constexpr int kNodeSelectFrames = 3;
constexpr int kMainSelectFrames = 5;
constexpr int kSelectGapMs = 20;
constexpr int kReselectPauseMs = 120;
constexpr int kReopenTimeoutMs = 3000;
constexpr int kPortBackPollMs = 50;
constexpr int kPortBackSettleMs = 150;
}  // namespace upgrade_engine

// One firmware upgrade of the glove's main controller or of one sensor node
// over a borrowed transport. Runs on the caller's thread from start to end;
// the only state another thread touches is the caller's cancel flag.
class SerialUpgradeEngine {
public:
    struct Options {
        int baudRate = 921600;
        QString firmwarePath;
        quint32 imageCrc = 0;
        qint64 imageSize = 0;
        qint64 appOffset = 0;
        int targetMode = 0;  // 0: main controller; 10 + n: sensor node n through passthrough
        bool compactFrames = false;
    };
    struct Callbacks {
        std::function<void(int)> progress;
        std::function<void(const QString&)> log;
        std::function<void(const QString&)> appVersion;
    };

    SerialUpgradeEngine(const Options& options, tav::fw::SerialIo& io, Callbacks&& callbacks,
                        const std::atomic<bool>* cancel);

private:
    friend class SerialUpgradeEngineTestPeer;
    using Predicate = std::function<bool()>;

    void log(const QString& line) const;
    bool isMainController() const { return options_.targetMode < 1; }

    bool isStopped() const;
    bool sleepChecked(int totalMs, int stepMs = upgrade_engine::kSleepStepMs) const;
    bool isPortLost() const;
    // A closed port or empty bytes, logged.
    bool checkSendable(const QByteArray& bytes) const;
    bool sendFrame(const QByteArray& bytes);
    bool sendBytewise(const QByteArray& bytes, int gapMs);
    bool pumpReplies(const Predicate& predicate);
    bool waitFor(const Predicate& predicate, int timeoutMs);
    bool waitForOkAck(int timeoutMs);
    bool waitForProgramAck(unsigned offset, int timeoutMs);
    bool waitForCrcAck(int timeoutMs);
    bool selectPassthrough(int target);
    bool exitPassthrough();
    bool reselectPassthrough();
    bool reopenIfLost(const QString& reason);
    bool waitForPortBack();

    Options options_;
    tav::fw::SerialIo& io_;
    Callbacks callbacks_;
    const std::atomic<bool>* cancel_;

    tav::fw::BootReplyParser parser_;
    quint32 ackCode_ = 0;            // from reply 0x0064; 0: none
    qint64 programAckOffset_ = -1;   // from reply 0x753D; -1: none
    quint32 crcReply_ = 0;           // from reply 0x753C; 0: none
    QByteArray sample_;              // first received bytes while sampling, for log lines
    bool sampling_ = false;
};
