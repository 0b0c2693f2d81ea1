#include "core/thread_handoff.h"
#include "core_test_support.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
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
