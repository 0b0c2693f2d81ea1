#pragma once

#include "core/detachable_pointer.h"
#include "core/hand_frame_snapshot.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

class QThread;
class QTimer;

namespace tav {

class HandFrameStore;
class HandVizSink;

using QuatD = std::array<double, 4>;  // w, x, y, z

// Unit quaternion, or the identity when the norm is not finite or below 1e-9.
QuatD normalizeQuatOrIdentity(const QuatD& q);
// Hamilton product a b, normalised as above.
QuatD mulQuatNormalized(const QuatD& a, const QuatD& b);

// Follows every change of a rotation except its turn about z: the back of the hand without
// a heading, until the user captures a reference.
struct HeadingFreeFilter {
    bool initialized = false;
    QuatD previous{1.0, 0.0, 0.0, 0.0};
    QuatD output{1.0, 0.0, 0.0, 0.0};

    QuatD step(const QuatD& sample);
};

// Turns the newest transmitter attitude of each hand into the view's back-of-hand
// orientation: relative to a captured flat pose with a display yaw, heading-free before.
// Drains the frame store on the visualisation thread; requestDrain may come from any thread.
// The state lock and the drain lock are never held together, nor while the view is called.
class VizFramePublisher : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxYawDeg = 180;

    explicit VizFramePublisher(QObject* parent = nullptr);
    ~VizFramePublisher() override;

    // Store and sink are replaced; the drain timer is made once, on the thread given. Returns
    // once no drain or publish runs with the old sink, so it may be destroyed then.
    void attach(const HandFrameStore* store, HandVizSink* sink, QThread* thread);
    // Drains are skipped while *flag is true (playback). Null: never paused.
    void setPauseFlag(const std::atomic<bool>* flag) { pauseFlag_ = flag; }
    void setHidden(bool hidden) { hidden_.store(hidden, std::memory_order_relaxed); }
    void setVisible(bool visible) { visible_.store(visible, std::memory_order_relaxed); }
    bool hidden() const { return hidden_.load(std::memory_order_relaxed); }

    // Any thread: at most one drain start is in flight.
    void requestDrain();

    void setEnabled(bool enabled);
    // Hands: 0 left, any other value right.
    bool hasOrientation(int hand) const;
    bool currentOrientation(int hand, double out[4]) const;
    // The current sample, or the next valid one, becomes the hand's flat reference.
    void resetReference(int hand);
    void setYawOffsetDeg(int hand, int degrees);
    int yawOffsetDeg(int hand) const;
    // Sends the hand's orientation now; a negative frame id means the last one.
    void publishNow(int hand, int frameId);
    void clear();
    void stop();
    void stopTimer();

    // One copied frame: updates the hand's sample and publishes. False without a sink.
    bool consumeFrame(const HandFrameSnapshot& snapshot);
    // Visualisation thread: takes the newest frame of each hand.
    void drainOnce();
    // The drain timer's callback.
    void onDrainTimeout();

    bool drainPending() const;
    std::uint64_t lastSequence(int hand) const { return lastSeq_[slot(hand)].load(std::memory_order_relaxed); }

private:
    static int slot(int hand) { return hand != 0 ? 1 : 0; }
    bool paused() const { return pauseFlag_ && pauseFlag_->load(std::memory_order_relaxed); }
    // With the state lock held.
    bool computeOrientation(int hand, QuatD* out) const;
    bool consumeFrameInto(const HandFrameSnapshot& snapshot, HandVizSink* sink);
    void setDrainPending(bool pending);

    std::atomic<const HandFrameStore*> store_{nullptr};
    DetachablePointer<HandVizSink> sink_;
    QPointer<QTimer> timer_;
    const std::atomic<bool>* pauseFlag_ = nullptr;
    std::atomic<bool> hidden_{false};
    std::atomic<bool> visible_{false};
    mutable std::mutex drainMutex_;
    bool drainPending_ = false;
    std::array<std::atomic<std::uint64_t>, 2> lastSeq_{};

    mutable std::mutex stateMutex_;
    bool enabled_ = false;
    std::array<QuatD, 2> sample_{QuatD{1.0, 0.0, 0.0, 0.0}, QuatD{1.0, 0.0, 0.0, 0.0}};
    std::array<QuatD, 2> reference_{QuatD{1.0, 0.0, 0.0, 0.0}, QuatD{1.0, 0.0, 0.0, 0.0}};
    std::array<bool, 2> hasSample_{};
    std::array<bool, 2> hasReference_{};
    std::array<bool, 2> capturePending_{};
    std::array<std::int32_t, 2> yawOffsetDeg_{};
    std::array<std::int32_t, 2> lastFrameId_{-1, -1};
    std::array<HeadingFreeFilter, 2> headingFree_;
};

}  // namespace tav
