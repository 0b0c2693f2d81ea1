#pragma once

// The solve worker on its own thread, driven as the controller drives it: run slots queued, takes
// notified from this (the GUI) thread, the one finished signal awaited. Each test program names
// the tool that writes its run's capture archives (CALIB_TAKE_WRITER, called with a folder and
// "right").

#include "calibration/calib_solve_worker.h"
#include "core/thread_handoff.h"
#include "thread_signal_spy.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <tuple>

namespace tav {

// The path of one archive of the right hand's run: "open", "fist", "repeated_fist", "thumb",
// "pinch_index" .. "pinch_pinky". The archives are written once per program.
inline QString take(const QString& name)
{
    static QTemporaryDir dir;
    static const bool written =
        QProcess::execute(QStringLiteral(CALIB_TAKE_WRITER), {dir.path(), QStringLiteral("right")}) == 0;
    EXPECT_TRUE(written);
    return dir.path() + QStringLiteral("/right_") + name + QStringLiteral(".npz");
}

// A cap, not a measure: one real solve takes about 13 s in a plain build, about 70 s under the
// address sanitizer and longer still on a loaded machine.
constexpr int kWaitMs = 600000;

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class CalibSolveRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        profile_ = dir_.path() + QStringLiteral("/right_profile.tvp");
        worker_ = new CalibSolveWorker;
        worker_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
        finished_ = std::make_unique<test::ThreadSignalSpy>(worker_, &CalibSolveWorker::finished);
        QObject::connect(worker_, &CalibSolveWorker::progress, worker_,
                         [this](const QString& line) {
                             const std::lock_guard<std::mutex> lock(mutex_);
                             progress_ << line;
                         },
                         Qt::DirectConnection);
        thread_.start();
    }
    void TearDown() override
    {
        thread_.quit();
        thread_.wait();
    }

    void invokeRun(const QStringList& pinch = {})
    {
        const QStringList p = pinch.isEmpty() ? QStringList{QString(), QString(), QString(), QString()} : pinch;
        invokeQueued(worker_, [=] {
            worker_->run(1, take("open"), take("fist"), take("repeated_fist"), take("thumb"), profile_, 0, 0, 0, 0,
                         p[0], p[1], p[2], p[3], 0);
        });
    }
    void invokeRunLive()
    {
        invokeQueued(worker_, [=] { worker_->runLive(1, profile_); });
    }
    void invokeRunPinch()
    {
        invokeQueued(worker_, [=] {
            worker_->runPinch(1, profile_, take("pinch_index"), take("pinch_middle"), take("pinch_ring"),
                              take("pinch_pinky"), 0.0);
        });
    }

    // The one finished signal: (ok, message, written).
    std::tuple<bool, QString, bool> result()
    {
        if (finished_->isEmpty()) {
            finished_->wait(kWaitMs);
        }
        EXPECT_EQ(finished_->size(), 1);
        if (finished_->isEmpty()) {
            return {false, QStringLiteral("no finished signal"), false};
        }
        const QList<QVariant> args = finished_->first();
        return {args[0].toBool(), args[1].toString(), args[2].toBool()};
    }

    // Waits until the run has shown `line` (takes notified earlier would be cleared at its start).
    void awaitProgress(const QString& line)
    {
        for (int waited = 0; waited < kWaitMs && !progressLines().contains(line); waited += 5) {
            QThread::msleep(5);
        }
    }

    QStringList progressLines()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return progress_;
    }

    QTemporaryDir dir_;
    QString profile_;
    QThread thread_;
    CalibSolveWorker* worker_ = nullptr;
    std::unique_ptr<test::ThreadSignalSpy> finished_;
    std::mutex mutex_;
    QStringList progress_;
};

}  // namespace tav
