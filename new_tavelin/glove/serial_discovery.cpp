/*
 * Finds which serial ports have a glove behind them and which hand each one is. A discovery runs
 * one worker thread, which lists the ports and starts a probe thread for each. A probe opens its
 * port, listens for a stream, wakes a silent device, stops the stream and asks for the device
 * information. The worker leaves its findings in a shared list, which is emitted once the thread
 * has finished. Cancelling interrupts the worker, and the probes poll that state between their
 * short waits.
 */
#include "glove/serial_discovery.h"

#include "glove/glove_command_protocol.h"
#include "glove/glove_texts.h"
#include "glove/serial_port_list.h"
#include "platform/serial_port.h"

#include <QElapsedTimer>
#include <QThread>

#include <vector>

namespace tav {
namespace {

constexpr int kProbeTimeoutMs = 800;
constexpr qint64 kSniffReadBytes = 8192;
constexpr int kSniffIdleMs = 5;
constexpr int kSettlePollMs = 10;
// One less than the four bytes of a header, which is the longest piece of a split header that can
// end the buffer unmatched.
constexpr int kTailBytes = 3;
const QByteArray kStreamHeaders[] = {QByteArray("\xAA\x55\x12\x27", 4), QByteArray("\xAA\x55\x18\x27", 4)};

bool isCancelled(const CancelTest& cancelled)
{
    return cancelled && cancelled();
}

// Whether a stream header arrives within timeoutMs.
bool sniffStream(SerialPort* port, int timeoutMs, const CancelTest& cancelled)
{
    QElapsedTimer clock;
    clock.start();
    QByteArray buffer;
    while (clock.elapsed() < timeoutMs) {
        if (isCancelled(cancelled)) {
            return false;
        }
        const qint64 available = port->bytesAvailable();
        if (available < 0) {
            return false;
        }
        if (available == 0) {
            QThread::msleep(kSniffIdleMs);
            continue;
        }
        const QByteArray chunk = port->read(std::min(available, kSniffReadBytes));
        if (chunk.isEmpty()) {
            QThread::msleep(kSniffIdleMs);
            continue;
        }
        buffer += chunk;
        for (const QByteArray& header : kStreamHeaders) {
            if (buffer.contains(header)) {
                return true;
            }
        }
        buffer = buffer.right(kTailBytes);  // a header split across reads is still found
    }
    return false;
}

// Waits ms in short steps; false when cancelled meanwhile.
bool pause(int ms, const CancelTest& cancelled)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (isCancelled(cancelled)) {
            return false;
        }
        QThread::msleep(kSettlePollMs);
    }
    return true;
}

}  // namespace

QList<DiscoveredHand> probeHandPorts(const QStringList& ports, const std::function<int(const QString&)>& probe,
                                     const CancelTest& cancelled)
{
    // One slot per port, sized before the threads start, so each thread writes its own element
    // without a lock. A slot stays -1 when its probe was skipped.
    std::vector<int> results(static_cast<std::size_t>(ports.size()), -1);
    // Qt threads: each probe's serial port needs a thread Qt knows.
    std::vector<std::unique_ptr<QThread>> threads;
    threads.reserve(results.size());
    for (qsizetype i = 0; i < ports.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. The references stay
        // valid because every thread is waited for before this function returns.
        threads.emplace_back(QThread::create([&, i] {
            if (!isCancelled(cancelled)) {
                results[static_cast<std::size_t>(i)] = probe(ports[i]);
            }
        }));
        threads.back()->start();
    }
    for (const auto& thread : threads) {
        thread->wait();
    }
    if (isCancelled(cancelled)) {
        return {};
    }
    QList<DiscoveredHand> found;
    for (qsizetype i = 0; i < ports.size(); ++i) {
        const int hand = results[static_cast<std::size_t>(i)];
        if (hand == 0 || hand == 1) {
            found.append({ports[i], static_cast<HandId>(hand)});
        }
    }
    return found;
}

bool probeHandPort(SerialPort* port, DeviceInfoReply* info, int timeoutMs, const CancelTest& cancelled,
                   const ProbeTimings& timings)
{
    // Reset first, so a failed probe leaves default values; the reply is copied in only after it
    // has passed the checks at the end.
    if (info) {
        *info = DeviceInfoReply{};
    }
    if (isCancelled(cancelled) || !port || !port->isOpen()) {
        return false;
    }
    bool streaming = sniffStream(port, timings.sniffMs, cancelled);
    if (isCancelled(cancelled)) {
        return false;
    }
    if (!streaming) {
        if (!writeAtCommand(port, glove_at::kWake)) {
            return false;
        }
        // Whether the wake command started a stream also decides how patiently the device is
        // queried below.
        streaming = sniffStream(port, timings.wakeSniffMs, cancelled);
    }
    if (isCancelled(cancelled) || !writeAtCommand(port, glove_at::kStopStream)) {
        return false;
    }
    // Reads and drops what still arrives for settleMs, so that leftover stream bytes do not crowd
    // the reply to the query.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < timings.settleMs) {
        if (isCancelled(cancelled)) {
            return false;
        }
        const qint64 available = port->bytesAvailable();
        if (available < 0) {
            return false;
        }
        if (available > 0) {
            port->read(std::min(available, kSniffReadBytes));
        }
        QThread::msleep(kSettlePollMs);
    }
    // A port that streamed gets two tries with the full time-out. A silent one gets a single short
    // try, with the default timings min(800, 150) = 150 ms, so ports without a glove do not hold
    // up the search.
    const int attempts = streaming ? 2 : 1;
    const int queryMs = streaming ? timeoutMs : std::min(timeoutMs, timings.silentInfoMs);
    DeviceInfoReply reply;
    bool answered = false;
    for (int attempt = 0; attempt < attempts && !answered; ++attempt) {
        if (isCancelled(cancelled)) {
            return false;
        }
        if (attempt > 0 && !pause(timings.retryPauseMs, cancelled)) {
            return false;
        }
        answered = queryDeviceInfo(port, &reply, queryMs, nullptr);
    }
    // An answer counts only with a hand of 0 or 1 and a main serial that is not empty.
    if (!answered || reply.hand > 1 || reply.mainSerial.isEmpty()) {
        return false;
    }
    if (info) {
        *info = reply;
    }
    return !isCancelled(cancelled);
}

int probeHandOnPort(const QString& portName, int baudRate, const CancelTest& cancelled, const ProbeTimings& timings)
{
    SerialPort port;
    if (!port.open(portName, baudRate)) {
        // A port that cannot be opened gives the same -1 as one without a glove, and
        // probeHandPorts leaves both out.
        return -1;
    }
    DeviceInfoReply info;
    const bool found = probeHandPort(&port, &info, kProbeTimeoutMs, cancelled, timings);
    port.close();
    return found ? info.hand : -1;
}

SerialDiscovery::SerialDiscovery(QObject* parent, ProbeTimings timings) : QObject(parent), timings_(timings)
{
    // Registered so that signals carrying these types can be delivered through queued connections
    // between threads.
    qRegisterMetaType<DiscoveredHand>("tav::DiscoveredHand");
    qRegisterMetaType<QList<DiscoveredHand>>("QList<tav::DiscoveredHand>");
}

SerialDiscovery::~SerialDiscovery()
{
    if (thread_) {
        // The worker emits progress through this object, so it has to end before the object is
        // gone.
        thread_->requestInterruption();
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
    }
}

void SerialDiscovery::start(int baudRate)
{
    // A start during a running discovery is ignored, and the baud rate given with it is not used.
    if (thread_) {
        return;
    }
    cancelRequested_ = false;
    result_ = std::make_shared<QList<DiscoveredHand>>();
    auto result = result_;
    const ProbeTimings timings = timings_;
    thread_ = QThread::create([this, result, baudRate, timings] {
        emit progress(gloveText(GloveText::DiscoveryProgress));
        // Taken here and captured, because the test is also called from the probe threads, where
        // currentThread would name the probe and not the worker that cancel interrupts.
        QThread* self = QThread::currentThread();
        const CancelTest cancelled = [self] { return self->isInterruptionRequested(); };
        *result = probeHandPorts(
            listSerialPorts(),
            [&](const QString& port) { return probeHandOnPort(port, baudRate, cancelled, timings); }, cancelled);
    });
    // The signal is emitted from the worker thread, so the slot is queued to the thread this
    // object lives in.
    connect(thread_, &QThread::finished, this, &SerialDiscovery::onThreadFinished);
    thread_->start();
}

void SerialDiscovery::cancel()
{
    if (thread_) {
        cancelRequested_ = true;
        thread_->requestInterruption();
    }
}

void SerialDiscovery::onThreadFinished()
{
    QThread* thread = qobject_cast<QThread*>(sender());
    if (!thread || thread != thread_) {
        return;
    }
    // Asked of our own flag: a finished thread no longer reports its interruption.
    const bool interrupted = cancelRequested_;
    // Cleared before completed is emitted, so that a receiver already sees isRunning as false and
    // may start the next discovery.
    thread_ = nullptr;
    thread->deleteLater();
    if (!interrupted) {
        emit completed(*result_);
    }
}

}  // namespace tav
