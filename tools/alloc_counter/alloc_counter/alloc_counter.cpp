#include "alloc_counter/alloc_counter.h"

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAV_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAV_SANITIZER_ALLOCATOR 1
#endif
#endif

#ifdef TAV_SANITIZER_ALLOCATOR
#include <sanitizer/allocator_interface.h>
#endif

namespace {
std::atomic<long> gAllocations{0};
std::atomic<unsigned long long> gBytes{0};

void record(std::size_t bytes)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    gBytes.fetch_add(bytes, std::memory_order_relaxed);
}
}

#ifdef TAV_SANITIZER_ALLOCATOR

// A sanitizer owns malloc and aborts when a program replaces it; its allocator calls this
// hook for every malloc, calloc, realloc and operator new instead.
namespace {
void countAllocation(const volatile void*, std::size_t bytes)
{
    record(bytes);
}

void ignoreFree(const volatile void*) {}

// Installed before main, while the program has one thread, as the hook interface requires.
[[maybe_unused]] const int gHooksInstalled = __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreFree);
}  // namespace

#else

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

void* malloc(std::size_t size)
{
    record(size);
    return __libc_malloc(size);
}

void* calloc(std::size_t items, std::size_t size)
{
    record(items * size);
    return __libc_calloc(items, size);
}

void* realloc(void* p, std::size_t size)
{
    record(size);
    return __libc_realloc(p, size);
}
}

#endif

namespace tav::testing {

AllocationCounter::AllocationCounter() : start_(gAllocations.load()), startBytes_(gBytes.load()) {}

long AllocationCounter::count() const { return gAllocations.load() - start_; }

unsigned long long AllocationCounter::bytes() const { return gBytes.load() - startBytes_; }

} // namespace tav::testing
