/*
 * Moves byte chunks from a caller to a file through a mutex-guarded queue that a detached thread
 * empties. A start builds a fresh state block, launches the thread and waits for the result of the
 * open; chunks are then queued until a stop is requested or the writer fails. There is no
 * std::thread join: the ended flag and its signal take that role. Both sides hold the state block
 * by shared pointer, so either may finish first.
 */
#include "glove/raw_dump_writer.h"

#include "platform/plain_file.h"

#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tav {

struct RawDumpWriter::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<QByteArray> queue;
    std::int64_t queuedBytes = 0;
    // Cleared by a stop request, and by the writer itself when the file does not open or a write
    // falls short, so that no more data is copied for a file that cannot take it.
    std::atomic<bool> accepting{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<std::int8_t> openState{0};  // 0 unknown, 1 open, -1 failed
    bool ended = false;                      // guarded by mutex
    std::condition_variable endedSignal;
    // Separate from mutex, so that a slow callback does not block enqueue.
    std::mutex callbackMutex;
    SavedCallback onSaved;                   // guarded by callbackMutex
};

namespace {

void runWriter(const std::shared_ptr<RawDumpWriter::State>& state, const QString& path, const QByteArray& nativePath);

}  // namespace

RawDumpWriter::RawDumpWriter() = default;

RawDumpWriter::~RawDumpWriter()
{
    stopAndJoin();
}

bool RawDumpWriter::start(const QString& path, SavedCallback onSaved)
{
    // Ends an earlier writer first, because the new state block replaces this object's only
    // pointer to the old one.
    stopAndJoin();
    state_ = std::make_shared<State>();
    state_->onSaved = std::move(onSaved);
    state_->accepting = true;
    // Detached because destroying a joinable std::thread would terminate the program, and a writer
    // that misses its time-out has to be let go.
    std::thread(runWriter, state_, path, QFile::encodeName(path)).detach();
    haveThread_ = true;
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->wake.wait_for(lock, std::chrono::milliseconds(kOpenWaitMs),
                          [&] { return state_->openState.load() != 0 || state_->stopRequested.load(); });
    const bool open = state_->openState.load() == 1;
    lock.unlock();
    if (!open) {
        stopAndJoin();
    }
    return open;
}

void RawDumpWriter::enqueue(const char* data, qint64 length)
{
    const std::shared_ptr<State> state = state_;
    if (!state || length <= 0 || !state->accepting.load()) {
        return;
    }
    QByteArray chunk(data, length);
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->queuedBytes += chunk.size();
        state->queue.push_back(std::move(chunk));
        // The newest chunk is already in the queue, so one that alone exceeds the limit is dropped
        // too, and the queue ends up empty.
        while (state->queuedBytes > kMaxQueuedBytes && !state->queue.empty()) {
            state->queuedBytes -= state->queue.front().size();
            state->queue.pop_front();
        }
    }
    state->wake.notify_one();
}

void RawDumpWriter::requestStop()
{
    if (!state_) {
        return;
    }
    state_->accepting = false;
    state_->stopRequested = true;
    state_->wake.notify_all();
}

bool RawDumpWriter::stopAndJoin(int joinMs)
{
    requestStop();
    if (!haveThread_) {
        return true;
    }
    std::unique_lock<std::mutex> lock(state_->mutex);
    const bool ended = state_->endedSignal.wait_for(lock, std::chrono::milliseconds(joinMs),
                                                    [&] { return state_->ended; });
    if (ended) {
        state_->queue.clear();
        state_->queuedBytes = 0;
        lock.unlock();
    } else {
        lock.unlock();
        // Given up: it keeps the shared state alive until it ends, but tells no one.
        std::lock_guard<std::mutex> callbackLock(state_->callbackMutex);
        // Holding callbackMutex means a callback already running has returned by now, and none can
        // start afterwards.
        state_->onSaved = nullptr;
    }
    haveThread_ = false;
    state_.reset();
    return ended;
}

bool RawDumpWriter::running() const
{
    return haveThread_;
}

std::int64_t RawDumpWriter::queuedBytes() const
{
    if (!state_) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->queuedBytes;
}

namespace {

// The file goes through PlainFile: an abandoned writer may still be ending while the program
// exits, and a Qt object in this thread would leave clean-up that runs into Qt's own.
void runWriter(const std::shared_ptr<RawDumpWriter::State>& state, const QString& path, const QByteArray& nativePath)
{
    PlainFile file;
    const bool open = file.openForWriting(nativePath);
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Set under the mutex so that start cannot test the old value, miss the notification and
        // sleep until its time-out.
        state->openState = open ? 1 : -1;
    }
    state->wake.notify_all();
    bool complete = open;
    if (open) {
        // Chunks are gathered and written at most every kFlushMs, or once this much waits.
        constexpr qint64 kGatherBytes = 16 * 1024;
        QByteArray gathered;
        QElapsedTimer sinceFlush;
        sinceFlush.start();
        std::unique_lock<std::mutex> lock(state->mutex);
        for (;;) {
            // The wait is limited so that gathered bytes reach the file even when no further chunk
            // comes: the loop then goes on with an empty chunk and gets to the flush test below.
            state->wake.wait_for(lock, std::chrono::milliseconds(RawDumpWriter::kWakeMs),
                                 [&] { return !state->queue.empty() || state->stopRequested.load(); });
            QByteArray chunk;
            bool last = false;
            if (!state->queue.empty()) {
                chunk = std::move(state->queue.front());
                state->queue.pop_front();
                state->queuedBytes -= chunk.size();
            } else {
                // The end is considered only with an empty queue, so chunks queued before the stop
                // are still taken, one per pass.
                last = state->stopRequested.load() && !state->accepting.load();
            }
            // Gathering and writing run unlocked, so enqueue does not wait for the disk.
            lock.unlock();
            gathered += chunk;
            if (last || gathered.size() >= kGatherBytes || sinceFlush.elapsed() >= RawDumpWriter::kFlushMs) {
                // A short write (a full disk) ends the dump; what was written stays.
                const bool written = file.writeAll(gathered.constData(), gathered.size());
                gathered.clear();
                sinceFlush.restart();
                if (!written) {
                    state->accepting = false;
                    complete = false;
                    last = true;
                }
            }
            lock.lock();
            if (last) {
                break;
            }
        }
        lock.unlock();
        // The close stands first in the expression so that it runs even when complete is already
        // false.
        complete = file.close() && complete;
        std::lock_guard<std::mutex> callbackLock(state->callbackMutex);
        if (state->onSaved) {
            state->onSaved(path, complete);
        }
    } else {
        state->accepting = false;
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Set after the callback, so when stopAndJoin sees it, onSaved has already returned.
        state->ended = true;
    }
    state->endedSignal.notify_all();
}

}  // namespace

}  // namespace tav
