// Linked into every executable of the ThreadSanitizer build. Qt starts child processes with
// clone(CLONE_VM | CLONE_VFORK). Clang 14's clone interceptor runs its after-fork child hook
// inside such a child, which shares the parent's memory and so the parent's thread state; the
// parent's own after-fork hook then finds that state taken and the runtime aborts ("CHECK failed:
// ... !thr->slot"). This strong definition replaces the runtime's weak `clone` and hands a
// vfork-style start to the interceptor as a plain fork that still waits for the exec, which is
// what the runtime itself does for vfork(). Threads (CLONE_VM without CLONE_VFORK) pass unchanged.
#include <sched.h>

#include <cstdarg>

extern "C" int __interceptor_clone(int (*fn)(void*), void* stack, int flags, void* arg, int* parentTid, void* tls,
                                   int* childTid);

// Exported, so Qt's call binds here rather than to the runtime.
extern "C" __attribute__((visibility("default"))) int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    // As glibc's clone, read the optional arguments whether or not the flags use them.
    va_list optional;
    va_start(optional, arg);
    int* parentTid = va_arg(optional, int*);
    void* tls = va_arg(optional, void*);
    int* childTid = va_arg(optional, int*);
    va_end(optional);
    if ((flags & CLONE_VFORK) != 0) {
        flags &= ~CLONE_VM;
    }
    return __interceptor_clone(fn, stack, flags, arg, parentTid, tls, childTid);
}
