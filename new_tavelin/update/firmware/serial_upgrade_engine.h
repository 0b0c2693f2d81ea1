#pragma once

#include "update/firmware/boot_reply_parser.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

class QFile;

namespace tav::fw {
class SerialIo;
}

// Timing and counts of one upgrade run.
namespace upgrade_engine {
constexpr int kSyncRoundsBeforeStandby = 8;
constexpr int kEnterFramesPerRound = 3;
constexpr int kHandshakeTokensPerRound = 30;
constexpr int kHandshakeGapMs = 10;
constexpr int kAfterEnterPauseMs = 80;
constexpr int kGetSyncAttempts = 5;
constexpr int kGetSyncAckWaitMs = 1000;
constexpr int kFailedRoundPauseMs = 100;
constexpr int kAfterStreamStopPauseMs = 120;
constexpr int kNodeSelectFrames = 3;
constexpr int kMainSelectFrames = 5;
constexpr int kSelectGapMs = 20;
constexpr int kReselectPauseMs = 120;
constexpr int kUploadAttempts = 3;
constexpr int kAfterEraseCommandMs = 2000;
constexpr int kEraseAckWaitMs = 45000;
constexpr int kAfterEraseAckMs = 300;
constexpr int kChunkBytes = 1024;
constexpr int kAfterChunkMs = 1;
constexpr int kProgramAckWaitMs = 2000;
constexpr int kChunkResends = 100;
constexpr int kCrcQueries = 10;
constexpr int kCrcQueryGapMs = 20;
constexpr int kCrcReplyWaitMs = 2000;
constexpr int kCommitAckWaitMs = 60000;
constexpr int kAfterCommitMs = 3500;
constexpr int kVersionReopenPasses = 10;
constexpr int kVersionReopenRetryMs = 300;
constexpr int kReopenTimeoutMs = 3000;
constexpr int kVersionFirstQueryMs = 30000;
constexpr int kVersionRetryQueryMs = 10000;
constexpr int kVersionRequestIntervalMs = 250;
constexpr int kVersionReadWaitMs = 50;
constexpr int kProgressTickMs = 1000;
constexpr int kBeforeVersionRetryMs = 500;
constexpr int kPortBackPollMs = 50;
constexpr int kPortBackSettleMs = 150;
constexpr int kSyncReopenRetryMs = 300;
constexpr int kSleepStepMs = 20;
constexpr int kSendWaitMs = 2000;
constexpr int kByteWaitMs = 100;
constexpr int kPollSliceMs = 5;
constexpr int kIdlePollMs = 1;
constexpr int kSampleKeepBytes = 96;
constexpr int kSampleShowBytes = 48;
constexpr int kChunkAlignBytes = 16;
constexpr int kUploadProgressStart = 1;
constexpr int kUploadProgressSpan = 79;
constexpr int kCommittedProgress = 80;
constexpr int kVersionProgressMax = 99;
constexpr int kDoneProgress = 100;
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

    // The whole upgrade; true only when the new APP version was read back after
    // the commit (a failed read-back after a good commit is false too: the log
    // says why). One run per engine.
    bool run();

private:
    friend class SerialUpgradeEngineTestPeer;
    using Predicate = std::function<bool()>;

    enum class SyncResult { Synced, ReturnAtOnce, Failed };

    void log(const QString& line) const;
    void progress(int percent) const;
    // Failed: the failure line was logged; ReturnAtOnce: a send failed on a present port.
    SyncResult syncBootloader();
    // One erase, upload, verify and commit; true once committed.
    bool uploadAttempt(QFile& file);
    bool uploadChunks(QFile& file);
    bool readBackVersion();
    void resetReceive();
    bool stopF4a0DataStream();
    bool commitFirmwareAndReboot();
    bool queryAppVersion(int timeoutMs, int* progressCounter);
    bool readAppVersionAfterReboot();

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
    QByteArray versionBuffer_;
    bool standby_ = false;
};
