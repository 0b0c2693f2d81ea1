#include "core/thread_handoff.h"
#include "core_test_support.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace tav {
namespace {

// The data below is plain, not atomic: only the hand-off orders it. Under ThreadSanitizer these
// tests fail (a reported race) unless the helpers tell the sanitizer what Qt orders.

TEST(ThreadHandOff, ABlockingCallSeesTheCallersWritesAndHandsItsOwnBack)
{
    test::ensureCoreApplication();
    QThread thread;
    auto* context = new QObject;
    context->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, context, &QObject::deleteLater);
    thread.start();

    int fromCaller = 0;
    int fromWorker = 0;
    QThread* ranOn = nullptr;
    for (int round = 1; round <= 3; ++round) {
        fromCaller = round;
        ASSERT_TRUE(invokeBlocking(context, [&] {
            ranOn = QThread::currentThread();
            fromWorker = fromCaller * 10;
        }));
        EXPECT_EQ(fromWorker, round * 10) << "returns only once the call has run";
        EXPECT_EQ(ranOn, &thread);
    }
    thread.quit();
    thread.wait();
}

TEST(ThreadHandOff, WhatAThreadWroteAsItEndedIsSeenAfterTheWait)
{
    QThread thread;
    int lastWrite = 0;
    // finished is emitted on the ending thread itself: the last place a worker's code runs there.
    QObject::connect(&thread, &QThread::finished, &thread, [&] { lastWrite = 42; }, Qt::DirectConnection);
    orderThreadEndBeforeWait(&thread);
    thread.start();
    thread.quit();
    // Let the thread end entirely first: a wait that comes later blocks on nothing inside Qt.
    for (int polls = 0; polls < 5000 && !thread.wait(QDeadlineTimer(0)); ++polls) {
        QThread::msleep(1);
    }
    ASSERT_TRUE(waitForThread(&thread, QDeadlineTimer(5000)));
    EXPECT_EQ(lastWrite, 42);
}

// An event dispatcher that can keep a posting thread inside its post until this thread has
// delivered what it posted: Qt calls wakeUp on the posting thread after queuing the event and
// before letting go of its own reference to the call. The hold uses relaxed atomics, so the
// sanitizer sees no ordering from it.
class HoldingDispatcher : public QAbstractEventDispatcher {
public:
    void holdNextPostFrom(QThread* poster) { heldPoster_.store(poster, std::memory_order_relaxed); }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override
    {
        passesStarted_.fetch_add(1, std::memory_order_relaxed);
        QCoreApplication::sendPostedEvents();
        passesEnded_.fetch_add(1, std::memory_order_relaxed);
        std::unique_lock<std::mutex> lock(mutex_);
        if (flags & QEventLoop::WaitForMoreEvents) {
            woken_.wait(lock, [this] { return wakeUps_ > 0; });
        }
        wakeUps_ = 0;
        return true;
    }
    void wakeUp() override
    {
        QThread* poster = QThread::currentThread();
        const bool hold = heldPoster_.compare_exchange_strong(poster, nullptr, std::memory_order_relaxed);
        // Counted before the wake-up: a pass that starts from here on delivers the event queued
        // before this call, and the wake-up makes sure one starts. Counted after it, the thread
        // could have run that pass already and be asleep for good.
        const int pass = passesStarted_.load(std::memory_order_relaxed) + 1;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++wakeUps_;
        }
        woken_.notify_all();
        if (hold) {
            while (passesEnded_.load(std::memory_order_relaxed) < pass) {
                std::this_thread::yield();
            }
        }
    }
    void interrupt() override { wakeUp(); }
    // The thread runs no timers and no socket notifiers.
    void registerSocketNotifier(QSocketNotifier*) override {}
    void unregisterSocketNotifier(QSocketNotifier*) override {}
    void registerTimer(int, qint64, Qt::TimerType, QObject*) override {}
    bool unregisterTimer(int) override { return false; }
    bool unregisterTimers(QObject*) override { return false; }
    QList<TimerInfo> registeredTimers(QObject*) const override { return {}; }
    int remainingTime(int) override { return -1; }

private:
    std::atomic<QThread*> heldPoster_{nullptr};
    std::atomic<int> passesStarted_{0};
    std::atomic<int> passesEnded_{0};
    std::mutex mutex_;
    std::condition_variable woken_;
    int wakeUps_ = 0;
};

// Qt lets go of a queued call on whichever thread drops the last reference to it. When that is
// the posting thread, after the call has run, the call's captures die there: what the call
// wrote into them must be ordered before their destructors.
TEST(ThreadHandOff, AQueuedCallIsOrderedBeforeItsCapturesDieOnThePostingThread)
{
    test::ensureCoreApplication();
    QThread thread;
    auto* dispatcher = new HoldingDispatcher;  // the thread owns it
    thread.setEventDispatcher(dispatcher);
    auto* context = new QObject;
    context->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, context, &QObject::deleteLater);
    thread.start();

    struct Capture {
        int written = 0;
        int* seen = nullptr;
        QThread** diedOn = nullptr;
        ~Capture()
        {
            *seen = written;
            *diedOn = QThread::currentThread();
        }
    };
    int seen = -1;
    QThread* diedOn = nullptr;
    auto capture = std::make_shared<Capture>();
    capture->seen = &seen;
    capture->diedOn = &diedOn;
    dispatcher->holdNextPostFrom(QThread::currentThread());
    invokeQueued(context, [capture = std::move(capture)] { capture->written = 7; });
    EXPECT_EQ(diedOn, QThread::currentThread()) << "the post was to end after the call";
    EXPECT_EQ(seen, 7);
    thread.quit();
    thread.wait();
}

#ifdef TAV_THREAD_SANITIZER
// Posts two calls: the first reads what this thread wrote after posting it and before posting
// the second, which Qt does not order before the read. The first call is posted before the
// thread starts, behind one that holds the thread until the second post is made: both run in the
// thread's first pass over its queue, so the event loop's wake-up for the second post (which
// the sanitizer does see) is not taken in between. Exits the process.
[[noreturn]] void readWhatWasWrittenAfterThePost()
{
    test::ensureCoreApplication();
    QThread thread;
    auto* context = new QObject;
    context->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, context, &QObject::deleteLater);

    // Relaxed: they hold each thread without ordering anything.
    std::atomic<bool> holding{false};
    std::atomic<bool> secondPosted{false};
    const auto waitFor = [](const std::atomic<bool>& flag) {
        while (!flag.load(std::memory_order_relaxed)) {
            std::this_thread::yield();
        }
    };
    int writtenBetween = 0;
    int seen = -1;
    invokeQueued(context, [&] {
        holding.store(true, std::memory_order_relaxed);
        waitFor(secondPosted);
    });
    invokeQueued(context, [&] { seen = writtenBetween; });
    thread.start();
    waitFor(holding);
    writtenBetween = 1;
    invokeQueued(context, [] {});
    secondPosted.store(true, std::memory_order_relaxed);
    invokeBlocking(context, [] {});
    thread.quit();
    thread.wait();
    std::exit(seen); // the read stays: its value leaves as the exit status
}
#endif

// A queued call is ordered after its own post only, not after the posts made later: the
// sanitizer must report the read above, even though a later post was made before the call ran.
TEST(ThreadHandOffDeathTest, AQueuedCallIsNotOrderedAfterALaterPost)
{
#ifdef TAV_THREAD_SANITIZER
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readWhatWasWrittenAfterThePost(), [](int) { return true; }, "ThreadSanitizer: data race");
#else
    GTEST_SKIP() << "shows what the sanitizer is told; nothing to see without it";
#endif
}

}  // namespace
}  // namespace tav
