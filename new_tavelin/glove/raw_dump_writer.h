#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace tav {

// Appends the chunks a worker reads from its port to a file in a thread of its
// own, so a slow disk never delays the stream. Everything the writer thread
// touches lives in a state block it shares, so a writer given up after its
// time-out outlives this object safely.
class RawDumpWriter {
public:
    static constexpr std::int64_t kMaxQueuedBytes = 64LL * 1024 * 1024;
    static constexpr int kOpenWaitMs = 2000;
    static constexpr int kWakeMs = 500;
    static constexpr int kFlushMs = 500;
    static constexpr int kJoinMs = 15000;

    // Called from the writer thread when the file is closed; complete is false
    // after a short write. Never called once the writer was abandoned.
    using SavedCallback = std::function<void(const QString& path, bool complete)>;

    RawDumpWriter();
    ~RawDumpWriter();
    RawDumpWriter(const RawDumpWriter&) = delete;
    RawDumpWriter& operator=(const RawDumpWriter&) = delete;

    // Starts a writer for the path and waits up to kOpenWaitMs for the file to
    // open. False when it did not (the writer is then stopped and joined).
    bool start(const QString& path, SavedCallback onSaved);
    // Copies the chunk into the queue while accepting; drops the oldest chunks
    // beyond kMaxQueuedBytes.
    void enqueue(const char* data, qint64 length);
    // Asks the writer to finish the queue and end; does not wait.
    void requestStop();
    // Requests the stop and waits up to joinMs. False when the writer did not end:
    // it is then abandoned and ends on its own.
    bool stopAndJoin(int joinMs = kJoinMs);

    bool running() const;
    std::int64_t queuedBytes() const;

    struct State;  // shared with the writer thread

private:
    std::shared_ptr<State> state_;
    bool haveThread_ = false;
};

}  // namespace tav
