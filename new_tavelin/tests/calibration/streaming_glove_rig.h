#pragma once

// A right glove simulated on a pseudo-terminal from a synthesiser, streamed by a real glove
// worker in its own thread: the calibration session on a real link.

#include "glove/hand_worker.h"

#include "../core/core_test_support.h"
#include "../glove/worker_feed.h"
#include "synth_factory_params.h"

#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace tav::test {

class StreamingRightGlove {
public:
    explicit StreamingRightGlove(std::shared_ptr<glove_stream::GloveSynth> synth)
        : glove_(std::make_unique<sim::GloveSimulator>(sim::synthGlove(std::move(synth), false)))
    {
        worker_ = new HandWorker(HandId::Right);
        worker_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
        // Both are emitted on the worker's thread.
        QObject::connect(worker_, &HandWorker::streamingStarted, worker_, [this] { streaming_ = true; },
                         Qt::DirectConnection);
        QObject::connect(worker_, &HandWorker::statusMessage, worker_, [this](const QString& line) {
            const std::lock_guard lock(logMutex_);
            workerLog_ += line.toStdString() + '\n';
        }, Qt::DirectConnection);
    }

    ~StreamingRightGlove() { stop(); }

    // True once the worker streams from the simulator; else false with the reason.
    bool start(std::string* error)
    {
        if (!glove_->start(error)) {
            return false;
        }
        thread_.start();
        QMetaObject::invokeMethod(worker_, "start", Qt::QueuedConnection,
                                  Q_ARG(QString, QString::fromStdString(glove_->devicePath())), Q_ARG(int, 921600));
        if (waitFor([this] { return streaming_.load(); }, 30000)) {
            return true;
        }
        const std::lock_guard lock(logMutex_);
        *error = "the worker did not stream:\n" + workerLog_;
        return false;
    }

    void stop()
    {
        if (thread_.isRunning()) {
            QMetaObject::invokeMethod(worker_, "stop", Qt::QueuedConnection);
            waitFor([] { return false; }, 200);
            thread_.quit();
            thread_.wait(35000);
        }
        glove_->stop();
    }

    HandWorker* worker() const { return worker_; }

    // Silences the glove's own stream and returns the packet it would have sent next: the test
    // then feeds the worker packets itself, faster than the glove streams them.
    std::uint32_t silence() { return silenceForFeeding(*glove_, worker_); }

private:
    std::unique_ptr<sim::GloveSimulator> glove_;
    QThread thread_;
    HandWorker* worker_ = nullptr;  // deleted with its thread's end
    std::atomic<bool> streaming_{false};
    std::mutex logMutex_;
    std::string workerLog_;
};

}  // namespace tav::test
