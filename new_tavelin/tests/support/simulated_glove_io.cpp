/*
 * Links the port interface to a simulated glove: writes go straight to the device, and its output
 * collects in input_ until read. Most calls start with update(), which applies a planned unplug
 * and fetches due output, so state is current for the clock's time. A pull breaks the connection
 * until reopen(), even if the cable is back earlier.
 */
#include "simulated_glove_io.h"

#include <algorithm>

namespace tav::fw::test {

SimulatedGloveIo::SimulatedGloveIo(SimulatedClock& clock, sim::GloveDevice& device, QString name)
    : clock_(clock), device_(device), name_(std::move(name))
{
}

// unplugAt(1000, 500) makes the port absent from 1000 to 1499 and present again at 1500. Clearing
// poweredUp_ arms a single power cycle for that moment.
void SimulatedGloveIo::unplugAt(qint64 atMs, int absentMs)
{
    unplugAtMs_ = atMs;
    plugBackAtMs_ = atMs + absentMs;
    poweredUp_ = false;
}

bool SimulatedGloveIo::pluggedAt(qint64 ms) const
{
    return unplugAtMs_ < 0 || ms < unplugAtMs_ || ms >= plugBackAtMs_;
}

void SimulatedGloveIo::update()
{
    const qint64 now = clock_.nowMs();
    if (unplugAtMs_ >= 0 && now >= unplugAtMs_) {
        connected_ = false;
        if (!poweredUp_ && now >= plugBackAtMs_) {
            device_.powerCycle();
            poweredUp_ = true;
        }
    }
    // Due output is taken even while disconnected or closed, and then dropped, so it cannot show
    // up after a reopen.
    for (sim::GloveDevice::Output& out : device_.takeDue(now)) {
        if (connected_ && open_) {
            input_.append(out.bytes);
        }
    }
}

bool SimulatedGloveIo::isOpen()
{
    return open_;
}

qint64 SimulatedGloveIo::write(const char* data, qint64 length)
{
    update();
    if (!data || length <= 0) {
        return length > 0 ? -1 : 0;
    }
    if (!open_ || !connected_ || aborted_) {
        return -1;
    }
    device_.receive(QByteArray(data, static_cast<qsizetype>(length)), clock_.nowMs());
    return length;
}

bool SimulatedGloveIo::waitForBytesWritten(int)
{
    return open_ && connected_;
}

bool SimulatedGloveIo::waitForReadyRead(int ms)
{
    update();
    if (!open_ || !connected_) {
        return false;
    }
    if (!input_.isEmpty()) {
        return true;
    }
    if (aborted_) {
        return false;
    }
    const qint64 deadline = clock_.nowMs() + std::max(ms, 0);
    const qint64 next = device_.nextDueMs();
    // A negative next means no output is pending.
    if (next >= 0 && next <= deadline) {
        clock_.advanceToMs(next);
        update();
        // The jump may also reach the moment of the pull, in which case update() drops the output
        // and there is nothing to read.
        return !input_.isEmpty();
    }
    clock_.advanceToMs(deadline);
    update();
    return !input_.isEmpty();
}

qint64 SimulatedGloveIo::bytesAvailable()
{
    update();
    return input_.size();
}

QByteArray SimulatedGloveIo::readAll()
{
    update();
    return std::exchange(input_, QByteArray());
}

bool SimulatedGloveIo::clear(int directions)
{
    update();
    if (!open_) {
        return false;
    }
    if (directions & kClearInput) {
        input_.clear();
    }
    return true;
}

bool SimulatedGloveIo::flush()
{
    return open_;
}

QString SimulatedGloveIo::errorString()
{
    return connected_ ? QString() : QStringLiteral("device unplugged");
}

QString SimulatedGloveIo::portName()
{
    return name_;
}

bool SimulatedGloveIo::isPresent()
{
    update();
    return pluggedAt(clock_.nowMs());
}

bool SimulatedGloveIo::isLost()
{
    update();
    // Differs from !isPresent(): once the cable is back the port is present, yet it stays lost
    // because connected_ is still false.
    return !open_ || !connected_ || !pluggedAt(clock_.nowMs());
}

bool SimulatedGloveIo::reopen(int ms)
{
    open_ = false;
    input_.clear();
    const qint64 deadline = clock_.nowMs() + std::max(ms, 0);
    while (!aborted_ && clock_.nowMs() < deadline && !isPresent()) {
        // Steps of at most 50 let an abort or the plug-in be noticed on the way; a wait of 120
        // goes 50, 50, 20.
        clock_.advanceMs(std::min<qint64>(50, deadline - clock_.nowMs()));
    }
    if (aborted_ || !isPresent()) {
        return false;
    }
    update();
    // Must follow the update() that handles the plug-in, because a negative time skips the power
    // cycle. Left set, it would make the next update() clear connected_ again.
    unplugAtMs_ = -1;
    open_ = true;
    connected_ = true;
    input_.clear();
    return true;
}

}  // namespace tav::fw::test
