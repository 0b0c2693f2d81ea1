#pragma once

#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace tav {

class HandWorker;

// Carries replies from worker threads to one receiver on the GUI thread. The receiver closes
// it before it goes away; replies posted after that are dropped, and replies still queued
// are dropped with the receiver, so a late job never touches a deleted window.
class ReplyMailbox {
public:
    explicit ReplyMailbox(QObject* receiver) : receiver_(receiver) {}

    // Any thread.
    void post(std::function<void()> reply);
    // GUI thread, before the receiver is destroyed.
    void close();

private:
    std::mutex mutex_;
    QObject* receiver_;
};

// Runs work on the worker's own thread; the reply it returns is posted back. When the worker
// ends before the work could run (stopped, deleted, or no longer on its thread), stopped is
// posted instead, so every queued job answers exactly once.
using WorkerJob = std::function<std::function<void()>(HandWorker& worker)>;
void queueWorkerJob(HandWorker* worker, const std::shared_ptr<ReplyMailbox>& mailbox, WorkerJob work,
                    std::function<void()> stopped);

}  // namespace tav
