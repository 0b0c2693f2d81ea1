#pragma once

#include "core/hand_frame_snapshot.h"

#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace tav {

// What every recorder shares: the bounded frame queue that glove threads fill, the writer
// thread, and the start/stop flags. The glove threads only copy a snapshot in; the writer
// takes frames one at a time and never holds the lock while converting or writing.
class RecordingPipeline {
public:
    static constexpr std::size_t kMaxQueuedFrames = 2048;
    static constexpr std::chrono::milliseconds kWriterWait{500};

    RecordingPipeline() = default;
    RecordingPipeline(const RecordingPipeline&) = delete;
    RecordingPipeline& operator=(const RecordingPipeline&) = delete;

    enum class Start { AlreadyRunning, NoStorageRoot, Started };

    // Claims the single recording slot; false when a recording is already running.
    bool tryClaim() { return !running_.exchange(true); }
    bool isRunning() const { return running_; }

    // Claims the slot, empties the queue, clears the flags and the drop count, and runs loop
    // on a new writer thread that deletes itself when done. Nothing starts without a root.
    Start start(const QString& storageRoot, std::function<void()> loop);
    // GUI thread, once the writer's end has arrived: the slot is free again.
    void finish();

    // Glove threads: queue a copy while active; a full queue drops its oldest frame.
    void push(const HandFrameSnapshot& snapshot);
    // Writer: the oldest queued frame, if any.
    bool take(HandFrameSnapshot* out);
    // Writer: stop was asked and every queued frame has been taken.
    bool finished();
    // Writer: waits until a frame arrives, stop is asked or the bounded wait passes.
    void waitForWork();

    void setActive(bool active) { active_ = active; }
    bool isActive() const { return active_; }
    // Stops accepting frames and tells the writer to finish what is queued.
    void requestStop();
    std::uint64_t droppedFrames() const { return dropped_; }

    // requestStop, then waits for the end of the recording (running cleared) and the
    // writer thread, each at most timeoutMs.
    void shutdown(int timeoutMs);

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<HandFrameSnapshot> queue_;
    QPointer<QThread> writer_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> active_{false};
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace tav
