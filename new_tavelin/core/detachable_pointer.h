#pragma once

#include <atomic>
#include <thread>

namespace tav {

// A pointer that other threads call through while one thread may replace it, such as the view
// that worker and visualisation threads drive and the GUI thread destroys. A caller holds a Use
// for the whole call; replace() returns only once no call through the old pointer is running,
// so the old object may be destroyed right after. Callers never wait; replace() does.
template <class T>
class DetachablePointer {
public:
    class Use {
    public:
        explicit Use(const DetachablePointer& owner) : users_(owner.users_)
        {
            // Store-then-load on both sides (here the count, then the pointer; in replace() the
            // pointer, then the count): only sequentially consistent order on all four keeps
            // both loads from missing the other side's store, so either replace() sees this use
            // or this use sees the new pointer.
            users_.fetch_add(1, std::memory_order_seq_cst);
            pointer_ = owner.pointer_.load(std::memory_order_seq_cst);
        }
        ~Use() { users_.fetch_sub(1, std::memory_order_release); }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        T* get() const { return pointer_; }
        T* operator->() const { return pointer_; }
        explicit operator bool() const { return pointer_ != nullptr; }

    private:
        std::atomic<int>& users_;
        T* pointer_ = nullptr;
    };

    Use use() const { return Use(*this); }
    // Whether a pointer is set, for a check that makes no call.
    bool isSet() const { return pointer_.load(std::memory_order_acquire) != nullptr; }

    // Never from inside a Use on the same thread.
    void replace(T* pointer)
    {
        pointer_.store(pointer, std::memory_order_seq_cst);
        while (users_.load(std::memory_order_seq_cst) != 0) {
            std::this_thread::yield();
        }
    }

private:
    std::atomic<T*> pointer_{nullptr};
    mutable std::atomic<int> users_{0};
};

}  // namespace tav
