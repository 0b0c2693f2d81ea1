#pragma once

// Qt hands work from thread to thread with its own locks (futexes inside a library that is not
// built with ThreadSanitizer), so the sanitizer cannot see that a blocking queued call or a
// finished QThread orders memory, and reports the data handed over as races. The helpers below
// do the hand-off and tell the sanitizer exactly that ordering; in other builds they add nothing.

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAV_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) && !defined(TAV_THREAD_SANITIZER)
#define TAV_THREAD_SANITIZER 1
#endif

#ifdef TAV_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace tav {

// Everything this thread did so far happens before a later sanitizerAcquire(key) elsewhere.
inline void sanitizerRelease([[maybe_unused]] const void* key)
{
#ifdef TAV_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(key));
#endif
}

inline void sanitizerAcquire([[maybe_unused]] const void* key)
{
#ifdef TAV_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(key));
#endif
}

// Runs fn on the thread of context and returns once it has run; false when Qt could not queue
// the call (then fn did not run). Must not be called from the context's own thread.
template <class Fn>
bool invokeBlocking(QObject* context, Fn&& fn)
{
    const char key = 0;  // an address of this call alone
    sanitizerRelease(&key);
    const bool called = QMetaObject::invokeMethod(
        context,
        [&key, &fn] {
            sanitizerAcquire(&key);
            fn();
            sanitizerRelease(&key);
        },
        Qt::BlockingQueuedConnection);
    if (called) {
        sanitizerAcquire(&key);
    }
    return called;
}

// Runs fn later on the thread of context, through its event loop. Qt's event queue orders what
// this thread wrote before the post (fn's captures among it) before the call; the sanitizer is
// told so, for this post alone: the key is the post's own heap copy of fn, so the call does not
// also take the ordering of posts made after it. Qt's slot object, whose reference count lives
// inside Qt, may also be let go last by the posting thread, after the call: fn's captures are
// then destroyed there, so the call is ordered before that too. An empty fn is dropped: it
// would throw on the receiving thread.
inline void invokeQueued(QObject* context, std::function<void()> fn)
{
    if (!fn) {
        return;
    }
    struct DeleteAfterCall {
        void operator()(std::function<void()>* call) const
        {
            sanitizerAcquire(call);
            delete call;
        }
    };
    std::unique_ptr<std::function<void()>, DeleteAfterCall> call(new std::function<void()>(std::move(fn)));
    sanitizerRelease(call.get());
    QMetaObject::invokeMethod(
        context,
        [call = std::move(call)] {
            sanitizerAcquire(call.get());
            (*call)();
            sanitizerRelease(call.get());
        },
        Qt::QueuedConnection);
}

// Call once before the thread starts and after the caller's own handlers of QThread::finished:
// then what the thread did up to its end happens before waitForThread returning true.
inline void orderThreadEndBeforeWait([[maybe_unused]] QThread* thread)
{
#ifdef TAV_THREAD_SANITIZER
    QObject::connect(thread, &QThread::finished, thread, [thread] { sanitizerRelease(thread); }, Qt::DirectConnection);
#endif
}

inline bool waitForThread(QThread* thread, QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever))
{
    if (!thread->wait(deadline)) {
        return false;
    }
    sanitizerAcquire(thread);
    return true;
}

}  // namespace tav
