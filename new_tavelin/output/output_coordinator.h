#pragma once

#include "core/hand_frame_snapshot.h"
#include "core/udp_route.h"
#include "output/export_frame.h"
#include "output/frame_resampling.h"
#include "output/udp_datagrams.h"
#include "platform/pacing_timer.h"

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

class QThread;
class QUdpSocket;

namespace tav {

class HandFrameStore;
class CsvRecordService;
class BvhRecordService;

// The output hub. Routes at up to 120 Hz get one hand datagram per arriving frame; faster
// routes and body routes get datagrams on a paced tick, the hands resampled a little in the
// past from the frame store. All sending happens on a sender thread of its own; the glove
// threads only copy frames into a fixed ring. Also owns and feeds both recorders.
class OutputCoordinator : public QObject {
    Q_OBJECT

public:
    static constexpr int kRingSlots = 16;
    static constexpr int kHistoryEntries = 3;
    static constexpr int kMaxPerFrameRateHz = 120;  // above it a route is sent on the tick
    static constexpr int kMinSendRateHz = 120;
    static constexpr int kBodyMode = 2;
    static constexpr std::int64_t kResampleDelayNs = 5'000'000;
    static constexpr std::int64_t kStaleHandNs = 100'000'000;
    static constexpr std::int64_t kMaxExtrapolationNs = 5'000'000;
    static constexpr std::int64_t kMaxInterpolationGapNs = 40'000'000;
    static constexpr std::uint64_t kMaxPairSpanUs = 12'500;
    static constexpr int kRecorderShutdownMs = 3000;
    static constexpr unsigned long kThreadStopWaitMs = 5000;

    // clock: the pacing time source; null for the steady clock.
    explicit OutputCoordinator(QObject* parent = nullptr, PacingClock* clock = nullptr);
    ~OutputCoordinator() override;

    // Set by the owner before frames flow; both must outlive the coordinator.
    void setFrameStore(const HandFrameStore* store) { store_.store(store); }
    void setPlaybackFlag(const std::atomic<bool>* flag) { playbackFlag_.store(flag); }

    void setRoutes(const UdpRoute (&routes)[kUdpRouteCount]);
    void setUdpSendEnabled(bool enabled);
    void setExportCoordFrame(int coordFrame);
    void setTimestampPairing(bool enabled);
    // Starts (true) or stops (false) the recorder of the current format; no effect when unchanged.
    void setRecordingEnabled(bool enabled);
    // 0 CSV, 1 BVH; taken at the next start.
    void setRecordFormat(int format) { recordFormat_ = format; }
    void setStorageDirectory(const QString& dir);
    bool isRecording() const;
    qint64 recordedFrameCount() const;

    // Glove worker threads.
    void pushHandFrame(const HandFrameSnapshot& snapshot);
    void forwardToRecorders(const HandFrameSnapshot& snapshot);

    // GUI thread. Ignored when any pointer is null. Counts: 64 x 3 positions, 64 x 4
    // orientations, 2 button bytes, 4 floats, 8 status bytes, 4 floats.
    void setBodyFrame(const float* positions, const float* orientations, quint64 timeNs,
                      const uchar* controllerButtons, const float* values13and14, const quint64* statusBytes,
                      const float* values15and16);
    void clearBodyFrame();
    // Forgets histories, pairing, queued frames and the body frame; returns when the sender
    // thread has done so.
    void resetStreams();

    std::array<quint64, kUdpRouteCount> routePacketCounts() const;
    std::uint64_t datagramsSent() const { return datagramsSent_.load(std::memory_order_relaxed); }
    // Datagrams not sent because the socket was unbound or the write came up short.
    std::uint64_t sendFailures() const { return sendFailures_.load(std::memory_order_relaxed); }
    std::uint64_t framesQueued() const { return framesQueued_.load(std::memory_order_relaxed); }
    std::uint64_t framesDropped() const { return framesDropped_.load(std::memory_order_relaxed); }

    CsvRecordService* csvRecorder() const { return csv_; }
    BvhRecordService* bvhRecorder() const { return bvh_; }

signals:
    void statusMessage(QString msg);
    void recordingStarted();
    void recordingFinished(int rowCount);

private:
    friend struct OutputCoordinatorTestAccess;  // tests set the counters the status tick reads

    struct HandHistory {
        std::uint64_t lastSeq = 0;
        std::int64_t lastTakeNs = 0;
        StampedSnapshot entries[kHistoryEntries];
        int writeIndex = 0;
        int count = 0;
    };

    // Sender thread.
    void onThreadStarted();
    void onThreadFinished();
    void drain();
    void tickStep();
    void rearm(int rateHz);
    void runTick();
    void resampleAndRoute(HandHistory& history, std::int64_t nowNs, std::int64_t targetNs);
    void routeFrame(const HandFrameSnapshot& frame, bool tick, bool highRate);
    // Pairing not possible: nothing is sent on the route, the right frame included.
    void sendPaired(const UdpRoute& route, int routeIndex, const ExportHandFrame& right, std::uint64_t timeUs);
    void sendHand(const ExportHandFrame& frame, bool resampled, const UdpRoute& route, int routeIndex,
                  std::uint64_t timeNs);
    void sendBody(const UdpRoute& route, int routeIndex);
    void countSend(bool sent);
    void clearStreams();

    // Runs fn on the sender thread, waking its wait so that nothing waits for a tick.
    template <class Fn>
    void post(Fn&& fn);
    bool onSenderThread() const;
    bool playbackActive() const;

    CsvRecordService* csv_ = nullptr;
    BvhRecordService* bvh_ = nullptr;
    bool recordingEnabled_ = false;
    std::atomic<int> recordFormat_{0};

    std::atomic<const HandFrameStore*> store_{nullptr};
    std::atomic<const std::atomic<bool>*> playbackFlag_{nullptr};

    // Route lock: the route table, the pairing flag and the body frame.
    mutable std::mutex routeMutex_;
    UdpRoute routes_[kUdpRouteCount];
    bool pairing_ = false;
    bool bodyValid_ = false;
    BodyDatagramFrame body_;

    // Written by the owner's thread, read by the sender thread.
    std::atomic<int> sendRateHz_{kMinSendRateHz};
    std::atomic<bool> perFrameRoutes_{true};
    std::atomic<bool> tickRoutes_{false};
    std::atomic<bool> bodyRoutes_{false};
    std::atomic<bool> udpEnabled_{false};
    std::atomic<int> coordFrame_{kCoordFrameExportAxes};

    // Ring lock: the slots, the write index, the count and the drain flag.
    std::mutex ringMutex_;
    HandFrameSnapshot ring_[kRingSlots];
    int ringWrite_ = 0;
    int ringCount_ = 0;
    bool drainScheduled_ = false;

    // Sender thread only.
    HandHistory hands_[2];
    ExportHandFrame prevLeft_;
    ExportHandFrame curLeft_;
    int pairCount_ = 0;
    HandFrameSnapshot drainFrame_;
    HandFrameSnapshot takenFrame_;
    HandFrameSnapshot resampledFrame_;
    ExportHandFrame plainFrame_;
    ExportHandFrame jointFrame_;
    ExportHandFrame forearmFrame_;
    ExportHandFrame pairedLeft_;
    HandDatagramBuffer handBuffer_{};
    BodyDatagramFrame bodyCopy_;
    BodyDatagramBuffer bodyBuffer_{};

    std::array<std::atomic<std::uint64_t>, kUdpRouteCount> routeCounters_{};
    std::atomic<std::uint64_t> datagramsSent_{0};
    std::atomic<std::uint64_t> sendFailures_{0};
    std::atomic<std::uint64_t> framesQueued_{0};
    std::atomic<std::uint64_t> framesDropped_{0};

    QThread* thread_ = nullptr;
    QObject* worker_ = nullptr;
    QUdpSocket* socket_ = nullptr;
    PacingTimer timer_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> armed_{false};
    std::int64_t periodNs_ = 1'000'000'000 / kMinSendRateHz;
    std::int64_t dueNs_ = 0;
};

}  // namespace tav
