#include "core/thread_handoff.h"
#include "core_test_support.h"

#include <QThread>

#include <gtest/gtest.h>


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

}  // namespace
}  // namespace tav
