#pragma once

// A signal spy for signals emitted on a worker thread. QSignalSpy appends on the emitting thread
// while the test reads its list on its own thread, with no lock between them; this one records
// under a lock and hands out copies. Reads mirror QSignalSpy's.

#include <QList>
#include <QObject>
#include <QTest>
#include <QVariant>

#include <memory>
#include <mutex>
#include <type_traits>

namespace tav::test {

class ThreadSignalSpy {
public:
    template <class Sender, class Owner, class... Args>
    ThreadSignalSpy(const Sender* sender, void (Owner::*signal)(Args...))
        : records_(std::make_shared<Records>())
    {
        // The slot owns the records too: an emission still running when the spy goes keeps them alive.
        connection_ = QObject::connect(
            sender, signal,
            [records = records_](Args... args) {
                QList<QVariant> call{QVariant::fromValue(std::decay_t<Args>(args))...};
                const std::lock_guard<std::mutex> lock(records->mutex);
                records->calls.append(std::move(call));
            });
    }
    ~ThreadSignalSpy() { QObject::disconnect(connection_); }
    ThreadSignalSpy(const ThreadSignalSpy&) = delete;
    ThreadSignalSpy& operator=(const ThreadSignalSpy&) = delete;

    qsizetype size() const
    {
        const std::lock_guard<std::mutex> lock(records_->mutex);
        return records_->calls.size();
    }
    bool isEmpty() const { return size() == 0; }
    QList<QVariant> at(qsizetype i) const
    {
        const std::lock_guard<std::mutex> lock(records_->mutex);
        return records_->calls.at(i);
    }
    QList<QVariant> first() const { return at(0); }
    QList<QVariant> takeLast()
    {
        const std::lock_guard<std::mutex> lock(records_->mutex);
        return records_->calls.takeLast();
    }
    void clear()
    {
        const std::lock_guard<std::mutex> lock(records_->mutex);
        records_->calls.clear();
    }
    // As QSignalSpy::wait: true once one more emission has come, running this thread's events meanwhile.
    bool wait(int timeoutMs)
    {
        const qsizetype before = size();
        return QTest::qWaitFor([&] { return size() > before; }, timeoutMs);
    }

private:
    struct Records {
        mutable std::mutex mutex;
        QList<QList<QVariant>> calls;
    };
    std::shared_ptr<Records> records_;
    QMetaObject::Connection connection_;
};

}  // namespace tav::test
