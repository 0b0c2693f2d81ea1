/*
 * Carries snapshots from the producing threads to one writer thread through a bounded queue.
 * running_ holds the recording slot from start() to finish(), active_ decides whether push()
 * accepts frames, and stop_ tells the writer to drain the queue and end. The mutex guards the
 * queue and pairs stop_ with the writer's wait.
 */
#include "output/recording_pipeline.h"

#include <QElapsedTimer>

namespace tav {
namespace {

constexpr int kShutdownPollMs = 5;

}  // namespace

RecordingPipeline::Start RecordingPipeline::start(const QString& storageRoot, std::function<void()> loop)
{
    if (!tryClaim()) {
        return Start::AlreadyRunning;
    }
    if (storageRoot.isEmpty()) {
        // The slot was claimed above, so it has to be given back or no later start could succeed.
        running_ = false;
        return Start::NoStorageRoot;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
    }
    // Reset before the thread runs, since a later reset could wipe the active flag the writer
    // sets.
    stop_ = false;
    active_ = false;
    dropped_ = 0;
    QThread* thread = QThread::create(std::move(loop));
    // writer_ is a QPointer and turns null once the thread object is deleted, hence the null tests
    // in shutdown().
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    writer_ = thread;
    thread->start(QThread::InheritPriority);
    return Start::Started;
}

void RecordingPipeline::finish()
{
    active_ = false;
    stop_ = false;
    running_ = false;
}

void RecordingPipeline::push(const HandFrameSnapshot& snapshot)
{
    if (!active_) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.size() >= kMaxQueuedFrames) {
            queue_.pop_front();
            dropped_.fetch_add(1, std::memory_order_relaxed);
        }
        queue_.push_back(snapshot);
    }
    wake_.notify_one();
}

bool RecordingPipeline::take(HandFrameSnapshot* out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) {
        return false;
    }
    *out = queue_.front();
    queue_.pop_front();
    return true;
}

bool RecordingPipeline::finished()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_ && queue_.empty();
}

void RecordingPipeline::waitForWork()
{
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, kWriterWait, [this] { return stop_ || !queue_.empty(); });
}

void RecordingPipeline::requestStop()
{
    active_ = false;
    {
        // Under the lock, so a writer between its test and its wait cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

// The two waits add up: with 3000 ms, a writer that does not end can hold the caller for about 6
// seconds.
void RecordingPipeline::shutdown(int timeoutMs)
{
    requestStop();
    if (!writer_) {
        return;
    }
    QElapsedTimer timer;
    timer.start();
    // The end of a recording is seen on the GUI thread; when that is the caller, the
    // writer thread ending is the signal instead.
    while (running_ && writer_ && writer_->isRunning() && timer.elapsed() < timeoutMs) {
        QThread::msleep(kShutdownPollMs);
    }
    if (writer_ && writer_->isRunning()) {
        writer_->wait(QDeadlineTimer(timeoutMs));
    }
}

}  // namespace tav
