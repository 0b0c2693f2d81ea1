#pragma once

#include "tactile/serial_reader.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

namespace tactile {

// What both tactile sessions share: a status record guarded by a mutex, written by a
// reader thread of its own and copied out by the GUI thread. Session::run(QString) is
// the reader's body; Status has state and portName and defaults to Disconnected.
// A session is neither copied nor moved: the thread holds its address.
template <typename Session, typename Status>
class ReaderSession {
public:
    ReaderSession() = default;
    ReaderSession(const ReaderSession&) = delete;
    ReaderSession& operator=(const ReaderSession&) = delete;

    // Restarts from the default status on port; returns at once.
    void start(const QString& port)
    {
        stop();
        {
            std::lock_guard lock(mutex_);
            status_ = Status{};
            status_.portName = port;
            status_.state = SessionState::Connecting;
        }
        stopRequested_.exchange(false);
        reader_ = std::thread([this, port] { static_cast<Session*>(this)->run(port); });
    }

    // Ends the reader (within one 25 ms read time-out plus one chunk) and resets the
    // status. Never from the reader thread.
    void stop()
    {
        stopRequested_.exchange(true);
        if (reader_.joinable()) {
            reader_.join();
            reader_ = std::thread();
        }
        std::lock_guard lock(mutex_);
        status_ = Status{};
    }

    Status status() const
    {
        std::lock_guard lock(mutex_);
        return status_;
    }

protected:
    ~ReaderSession() = default;  // the session's destructor stops the reader first

    // The hooks every run starts from: state Connected, and failures through fail.
    ReaderHooks baseHooks()
    {
        ReaderHooks hooks;
        hooks.fail = [this](const QString& text) { static_cast<Session*>(this)->fail(text); };
        hooks.connected = [this] {
            std::lock_guard lock(mutex_);
            status_.state = SessionState::Connected;
        };
        return hooks;
    }

    mutable std::mutex mutex_;
    Status status_;
    std::atomic<bool> stopRequested_{false};

private:
    std::thread reader_;
};

}  // namespace tactile
