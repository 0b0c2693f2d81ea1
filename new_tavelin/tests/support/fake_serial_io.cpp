/*
 * Plays a serial port on simulated time, without sleeping. A write is logged and may schedule a
 * reply in arrivals_, a queue ordered by arrival time; waits move the clock to the next arrival,
 * and due bytes then pass into input_, where reads collect them. One mutex guards the changing
 * state and is not recursive, so the private helpers expect it to be held already. Responders and
 * clock alarms can run while it is held and must not call back into the same port.
 */
#include "fake_serial_io.h"

#include <algorithm>

namespace tav::fw::test {

FakeSerialIo::FakeSerialIo(SimulatedClock& clock, QString name) : clock_(clock), name_(std::move(name)) {}

void FakeSerialIo::script(const QByteArray& writtenPrefix, const QByteArray& reply, int delayMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back({writtenPrefix, reply, delayMs, false});
}

void FakeSerialIo::setResponder(Responder responder, int delayMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
    responderDelayMs_ = delayMs;
}

void FakeSerialIo::deliver(const QByteArray& bytes, int afterMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    schedule(bytes, clock_.nowMs() + afterMs);
}

void FakeSerialIo::schedule(QByteArray bytes, qint64 atMs)
{
    // An empty arrival would let waitForReadyRead report data when there is nothing to read.
    if (bytes.isEmpty()) {
        return;
    }
    // upper_bound puts a new arrival behind those with the same time, so bytes keep their
    // scheduling order: with arrivals at 10 and 20, another at 10 goes between them.
    const auto at = std::upper_bound(arrivals_.begin(), arrivals_.end(), atMs,
                                     [](qint64 time, const Arrival& a) { return time < a.atMs; });
    arrivals_.insert(at, Arrival{atMs, std::move(bytes)});
}

void FakeSerialIo::takeDue()
{
    const qint64 now = clock_.nowMs();
    while (!arrivals_.empty() && arrivals_.front().atMs <= now) {
        input_.append(arrivals_.front().bytes);
        arrivals_.pop_front();
    }
}

void FakeSerialIo::setOpen(bool open)
{
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = open;
}

void FakeSerialIo::setPresent(bool present)
{
    std::lock_guard<std::mutex> lock(mutex_);
    present_ = present;
}

void FakeSerialIo::setAborted(bool aborted)
{
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = aborted;
}

void FakeSerialIo::setReopenAfterMs(int afterMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reopenAfterMs_ = afterMs;
}

void FakeSerialIo::setWritesFail(bool fail)
{
    std::lock_guard<std::mutex> lock(mutex_);
    writesFail_ = fail;
}

std::vector<FakeSerialIo::WriteRecord> FakeSerialIo::writes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

int FakeSerialIo::clearCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return clears_;
}

int FakeSerialIo::reopenCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reopens_;
}

bool FakeSerialIo::isOpen()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

qint64 FakeSerialIo::write(const char* data, qint64 length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_ || !data || length <= 0) {
        return length > 0 ? -1 : 0;
    }
    // A write failing here is not logged and triggers no reply.
    if (aborted_ || writesFail_) {
        return -1;
    }
    const QByteArray bytes(data, static_cast<qsizetype>(length));
    const qint64 now = clock_.nowMs();
    writes_.push_back({now, bytes});
    for (ScriptEntry& entry : script_) {
        if (!entry.used && bytes.startsWith(entry.prefix)) {
            // A matched entry is used up even when its reply is empty; that scripts a silent
            // write, since the responder is not asked either.
            entry.used = true;
            schedule(entry.reply, now + entry.delayMs);
            return length;
        }
    }
    if (responder_) {
        schedule(responder_(bytes), now + responderDelayMs_);
    }
    return length;
}

// isOpen takes the lock itself, so it must not be held here.
bool FakeSerialIo::waitForBytesWritten(int)
{
    return isOpen();
}

bool FakeSerialIo::waitForReadyRead(int ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) {
        return false;
    }
    // Bytes already due are reported before the abort check, so an abort does not hide them.
    takeDue();
    if (!input_.isEmpty()) {
        return true;
    }
    if (aborted_) {
        return false;
    }
    // With the clock at 100 and ms 50, an arrival at 130 moves the clock to 130 and returns true;
    // one at 180 stays queued, the clock stops at 150 and the result is false.
    const qint64 deadline = clock_.nowMs() + std::max(ms, 0);
    if (!arrivals_.empty() && arrivals_.front().atMs <= deadline) {
        clock_.advanceToMs(arrivals_.front().atMs);
        takeDue();
        return true;
    }
    clock_.advanceToMs(deadline);
    return false;
}

qint64 FakeSerialIo::bytesAvailable()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) {
        return 0;
    }
    takeDue();
    return input_.size();
}

QByteArray FakeSerialIo::readAll()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) {
        return {};
    }
    takeDue();
    return std::exchange(input_, QByteArray());
}

bool FakeSerialIo::clear(int directions)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) {
        return false;
    }
    ++clears_;
    // Due bytes are pulled in first so that they are dropped too; arrivals scheduled for later
    // survive the clear.
    if (directions & kClearInput) {
        takeDue();
        input_.clear();
    }
    return true;
}

bool FakeSerialIo::flush()
{
    return isOpen();
}

QString FakeSerialIo::errorString()
{
    return QStringLiteral("simulated port error");
}

QString FakeSerialIo::portName()
{
    return name_;
}

bool FakeSerialIo::isPresent()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return present_;
}

bool FakeSerialIo::isLost()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !(open_ && present_);
}

bool FakeSerialIo::reopen(int ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts failed attempts as well. Arrivals still queued are kept and can be read after a
    // successful reopen.
    ++reopens_;
    open_ = false;
    input_.clear();
    if (aborted_) {
        return false;
    }
    // With reopenAfterMs_ 300, a wait of 1000 succeeds after 300, while a wait of 200 uses up 200
    // and fails. The next call needs the full 300 again.
    if (reopenAfterMs_ >= 0 && reopenAfterMs_ <= ms) {
        clock_.advanceMs(reopenAfterMs_);
        open_ = true;
        present_ = true;
        return true;
    }
    clock_.advanceMs(ms);
    return false;
}

bool FakeSerialIo::isAborted()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return aborted_;
}

}  // namespace tav::fw::test
