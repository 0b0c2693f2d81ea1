#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

namespace tactile::sim {

// A tactile module behind a pseudo-terminal: the session opens path(), the test
// writes the module's bytes into the other side and can pull the plug.
class PtyDevice {
public:
    PtyDevice();
    ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    bool isOpen() const { return master_ >= 0; }
    QString path() const { return path_; }
    // Writes everything; false when the terminal refused part of it.
    bool write(const QByteArray& bytes);
    // Writes the bytes on a thread of its own, in chunks of chunkBytes.
    void writeInBackground(QByteArray bytes, int chunkBytes);
    void waitForWriter();
    // The device disappears: the host's next read fails.
    void unplug();

private:
    int master_ = -1;
    int slave_ = -1;  // held so the terminal stays up while the host reopens it
    QString path_;
    std::thread writer_;
};

}  // namespace tactile::sim
