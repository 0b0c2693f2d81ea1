#pragma once

#include "glove/serial_io.h"
#include "simulated_clock.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace tav::fw::test {

// A scripted SerialIo on simulated time. Writes are logged with their time;
// scripted replies arrive a chosen delay after the write that triggers them;
// waits advance the clock to the next arrival instead of sleeping.
class FakeSerialIo final : public SerialIo {
public:
    struct WriteRecord {
        qint64 atMs = 0;
        QByteArray bytes;
    };
    // Bytes to deliver in answer to one write (empty: no answer).
    using Responder = std::function<QByteArray(const QByteArray& written)>;

    explicit FakeSerialIo(SimulatedClock& clock, QString name = QStringLiteral("ttyFAKE0"));

    // One-shot replies, tried in order: the first unused entry whose prefix the
    // written bytes start with answers after delayMs.
    void script(const QByteArray& writtenPrefix, const QByteArray& reply, int delayMs = 0);
    // Asked for every write that no script entry answered.
    void setResponder(Responder responder, int delayMs = 0);
    // Bytes that arrive afterMs from now, unasked.
    void deliver(const QByteArray& bytes, int afterMs = 0);

    void setOpen(bool open);
    void setPresent(bool present);
    void setAborted(bool aborted);
    // reopen succeeds afterMs into its wait (never when negative); the port is then open and present.
    void setReopenAfterMs(int afterMs);
    // Every write fails with -1 (a port error).
    void setWritesFail(bool fail);

    std::vector<WriteRecord> writes() const;
    int clearCount() const;
    int reopenCount() const;

    bool isOpen() override;
    qint64 write(const char* data, qint64 length) override;
    bool waitForBytesWritten(int ms) override;
    bool waitForReadyRead(int ms) override;
    qint64 bytesAvailable() override;
    QByteArray readAll() override;
    bool clear(int directions) override;
    bool flush() override;
    QString errorString() override;
    QString portName() override;
    bool isPresent() override;
    bool isLost() override;
    bool reopen(int ms) override;
    bool isAborted() override;

private:
    struct Arrival {
        qint64 atMs;
        QByteArray bytes;
    };
    struct ScriptEntry {
        QByteArray prefix;
        QByteArray reply;
        int delayMs;
        bool used;
    };
    void schedule(QByteArray bytes, qint64 atMs);
    // Moves arrivals that are due into the input; caller holds mutex_.
    void takeDue();

    SimulatedClock& clock_;
    const QString name_;
    mutable std::mutex mutex_;
    QByteArray input_;
    std::deque<Arrival> arrivals_;  // ordered by time
    std::vector<ScriptEntry> script_;
    Responder responder_;
    int responderDelayMs_ = 0;
    std::vector<WriteRecord> writes_;
    bool open_ = true;
    bool present_ = true;
    bool aborted_ = false;
    bool writesFail_ = false;
    int reopenAfterMs_ = -1;
    int clears_ = 0;
    int reopens_ = 0;
};

}  // namespace tav::fw::test
