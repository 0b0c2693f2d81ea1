#include "mainwindow/hand_worker_jobs.h"

#include "core/thread_handoff.h"
#include "glove/hand_worker.h"

#include <QCoreApplication>
#include <QThread>

namespace tav {
namespace {

// Answers once: with the work's reply when it ran on the worker's thread, otherwise (the
// queued call was discarded, or the worker was moved off its ended thread) with stopped.
struct PendingJob {
    std::shared_ptr<ReplyMailbox> mailbox;
    WorkerJob work;
    std::function<void()> stopped;
    QThread* workerThread = nullptr;
    bool answered = false;

    void run(HandWorker* worker)
    {
        answered = true;
        if (QThread::currentThread() != workerThread || worker->thread() != workerThread) {
            mailbox->post(std::move(stopped));
            return;
        }
        mailbox->post(work(*worker));
    }

    ~PendingJob()
    {
        if (!answered && stopped) {
            mailbox->post(std::move(stopped));
        }
    }
};

}  // namespace

void ReplyMailbox::post(std::function<void()> reply)
{
    if (!reply) {
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    if (receiver_) {
        invokeQueued(receiver_, std::move(reply));
    }
}

void ReplyMailbox::close()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    receiver_ = nullptr;
}

void queueWorkerJob(HandWorker* worker, const std::shared_ptr<ReplyMailbox>& mailbox, WorkerJob work,
                    std::function<void()> stopped)
{
    QThread* thread = worker->thread();
    if (!thread || thread == QCoreApplication::instance()->thread() || !thread->isRunning()) {
        mailbox->post(std::move(stopped));  // its thread has ended: the worker is on its way out
        return;
    }
    auto job = std::make_shared<PendingJob>();
    job->mailbox = mailbox;
    job->work = std::move(work);
    job->stopped = std::move(stopped);
    job->workerThread = thread;
    invokeQueued(worker, [job, worker] { job->run(worker); });
}

}  // namespace tav
