#pragma once

// Counts the process's heap allocations and the bytes they ask for (malloc, calloc, realloc;
// operator new and Eigen's buffers end in malloc) from the moment a counter is made. Linking
// this library replaces the C allocation entry points of the test program (under a sanitizer,
// which owns them, it counts through the sanitizer's allocation hook instead), so keep it to
// tests.

namespace tav::testing {

class AllocationCounter {
public:
    AllocationCounter();
    // Allocations since construction, by any thread.
    long count() const;
    // The bytes those allocations asked for, frees not taken off: a bound on how much more
    // memory than at construction was held at any one time since.
    unsigned long long bytes() const;

private:
    long start_;
    unsigned long long startBytes_;
};

} // namespace tav::testing
