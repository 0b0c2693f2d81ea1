/*
 * Puts a GloveDevice behind a pseudo-terminal so that a host program can open it like a serial
 * port. start opens the terminal and launches one thread, whose loop writes the output that has
 * fallen due and feeds what the host wrote back into the device. mutex_ guards the device, the
 * paths and the counters that other threads query, while writeMutex_ spans taking output and
 * writing it. The terminal descriptors and the unsent tail have no lock: they belong to the thread
 * while it runs, and are opened or closed only before it starts or after it is joined.
 */
#include "glove_simulator.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace tav::sim {
namespace {

constexpr int kPollMs = 5;
// Limit for one waiting writeUpTo call; whatever part of a reply has not gone out by then is given
// up, so a host that stopped reading cannot block the loop for good.
constexpr int kWriteStallMs = 1000;

}  // namespace

GloveSimulator::GloveSimulator(GloveSimulatorOptions options)
    : device_(options), onCommand_(std::move(options.onCommand))
{
}

// A std::thread destroyed while still joinable ends the process, so the thread is joined here
// first.
GloveSimulator::~GloveSimulator()
{
    stop();
}

// The device's time line. It uses the steady clock, so a change of the wall clock neither delays
// output nor releases it early.
qint64 GloveSimulator::nowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - epoch_).count();
}

// Must not be called while the thread runs, since assigning to a joinable std::thread terminates
// the process; replug therefore stops first. The power cycle comes before the thread so that
// output left from the last session does not reach the new terminal.
bool GloveSimulator::start(std::string* error)
{
    if (!openTerminal(error)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        device_.powerCycle();
    }
    stopRequested_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

bool GloveSimulator::openTerminal(std::string* error)
{
    // The message is built before closeTerminal, whose system calls may overwrite errno.
    auto fail = [&](const char* what) {
        if (error) {
            *error = std::string(what) + ": " + std::strerror(errno);
        }
        closeTerminal();
        return false;
    };
    std::string previousPath;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        previousPath = devicePath_;
    }
    // A re-plugged device comes back under a new name: hold any terminal that
    // would reuse the old one until the new one exists.
    std::vector<int> placeholders;
    const auto releasePlaceholders = [&] {
        for (const int fd : placeholders) {
            ::close(fd);
        }
    };
    // If the last path was /dev/pts/4 and the system hands out /dev/pts/4 again, that master is
    // kept open as a placeholder and the next call has to return another name. With five
    // placeholders held, the next terminal is taken whatever its name.
    for (;;) {
        masterFd_ = posix_openpt(O_RDWR | O_NOCTTY);
        const char* candidate = masterFd_ >= 0 ? ptsname(masterFd_) : nullptr;
        if (!candidate || previousPath != candidate || placeholders.size() > 4) {
            break;
        }
        placeholders.push_back(masterFd_);
    }
    releasePlaceholders();
    if (masterFd_ < 0) {
        return fail("posix_openpt");
    }
    if (grantpt(masterFd_) != 0) {
        return fail("grantpt");
    }
    if (unlockpt(masterFd_) != 0) {
        return fail("unlockpt");
    }
    const char* name = ptsname(masterFd_);
    if (!name) {
        return fail("ptsname");
    }
    // Copied because ptsname returns static storage that a later call may overwrite.
    const std::string path = name;
    // This end stays open until closeTerminal, so the master does not see a hangup each time a
    // host closes its own end.
    slaveFd_ = ::open(name, O_RDWR | O_NOCTTY);
    if (slaveFd_ < 0) {
        return fail("open terminal");
    }
    termios raw{};
    if (tcgetattr(slaveFd_, &raw) != 0) {
        return fail("tcgetattr");
    }
    // Raw mode turns off echo, line editing and line-end translation, which would alter binary
    // frames and send the glove's own output back to it.
    cfmakeraw(&raw);
    if (tcsetattr(slaveFd_, TCSANOW, &raw) != 0) {
        return fail("tcsetattr");
    }
    // Stream packets are dropped rather than stall the glove when nobody reads.
    fcntl(masterFd_, F_SETFL, fcntl(masterFd_, F_GETFL) | O_NONBLOCK);
    std::string stablePath;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stablePath = stablePath_;
    }
    if (!stablePath.empty()) {
        // Re-pointed in one step: the name never refers to nothing while plugged.
        const std::string temporary = stablePath + ".new";
        ::unlink(temporary.c_str());
        if (::symlink(path.c_str(), temporary.c_str()) != 0 || ::rename(temporary.c_str(), stablePath.c_str()) != 0) {
            return fail("symlink");
        }
    }
    // Published only after every step succeeded, so listedPorts stays empty while the terminal is
    // being set up.
    std::lock_guard<std::mutex> lock(mutex_);
    devicePath_ = path;
    plugged_ = true;
    return true;
}

// The join comes before the close because the loop uses masterFd_ without a lock. A second call
// does no harm. It must not be called from onCommand_, which runs on the very thread being joined.
void GloveSimulator::stop()
{
    stopRequested_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    closeTerminal();
}

bool GloveSimulator::replug(int absentMs, std::string* error)
{
    stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(absentMs));
    return start(error);
}

void GloveSimulator::setStablePath(const std::string& linkPath)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stablePath_ = linkPath;
}

std::string GloveSimulator::devicePath() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return devicePath_;
}

std::vector<std::string> GloveSimulator::listedPorts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!plugged_) {
        return {};
    }
    std::vector<std::string> names{devicePath_};
    if (!stablePath_.empty()) {
        names.push_back(stablePath_);
    }
    return names;
}

void GloveSimulator::closeTerminal()
{
    // The rest of a half-sent packet belongs to the old terminal and would reach the next one as
    // garbage.
    unsentTail_.clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        plugged_ = false;
        if (!stablePath_.empty()) {
            ::unlink(stablePath_.c_str());
        }
    }
    if (slaveFd_ >= 0) {
        ::close(slaveFd_);
        slaveFd_ = -1;
    }
    if (masterFd_ >= 0) {
        ::close(masterFd_);
        masterFd_ = -1;
    }
}

void GloveSimulator::setReplyShape(const ReplyShape& shape)
{
    std::lock_guard<std::mutex> lock(mutex_);
    device_.setReplyShape(shape);
}

void GloveSimulator::setSilent(bool silent)
{
    {
        // mutex_ is released before writeMutex_ is taken: run locks writeMutex_ first and mutex_
        // inside it, so holding both here in the opposite order could deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        device_.setSilent(silent);
    }
    // Waits out a write of output taken before the silence.
    std::lock_guard<std::mutex> written(writeMutex_);
}

void GloveSimulator::setStreamStalled(bool stalled)
{
    std::lock_guard<std::mutex> lock(mutex_);
    device_.setStreamStalled(stalled);
}

void GloveSimulator::swapGlove(const tav::DeviceInfoReply& identity, const FactoryParamSets& factoryParams)
{
    std::lock_guard<std::mutex> lock(mutex_);
    device_.swapGlove(identity, factoryParams);
}

void GloveSimulator::setAnswersAt(bool answers)
{
    std::lock_guard<std::mutex> lock(mutex_);
    device_.setAnswersAt(answers);
}

void GloveSimulator::setBootBehaviour(int target, const BootBehaviour& behaviour)
{
    std::lock_guard<std::mutex> lock(mutex_);
    device_.setBootBehaviour(target, behaviour);
}

void GloveSimulator::setNodeOnline(int node, bool online)
{
    std::lock_guard<std::mutex> lock(mutex_);
    device_.setNodeOnline(node, online);
}

void GloveSimulator::setStreamStopIgnored(bool ignored)
{
    std::lock_guard<std::mutex> lock(mutex_);
    device_.setStreamStopIgnored(ignored);
}

bool GloveSimulator::streaming() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return device_.streaming();
}

int GloveSimulator::passthroughMode() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return device_.passthroughMode();
}

bool GloveSimulator::inBootloader(int target) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return device_.inBootloader(target);
}

std::uint32_t GloveSimulator::appVersion(int target) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return device_.appVersion(target);
}

std::uint32_t GloveSimulator::stagedImageCrc(int target) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return device_.stagedImageCrc(target);
}

QByteArray GloveSimulator::stagedImage(int target) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return device_.stagedImage(target);
}

std::uint32_t GloveSimulator::packetsSent() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return packetsSent_;
}

std::uint32_t GloveSimulator::packetAfterLastSent() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return packetAfterLastSent_;
}

QByteArray GloveSimulator::sentStream() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sentStream_;
}

std::vector<ReceivedCommand> GloveSimulator::receivedCommands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return device_.receivedCommands();
}

// count is the total the device has recorded, not the number of new commands, so commands that
// came before the call count too. Returns false on timeout.
bool GloveSimulator::waitForCommands(std::size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return commandArrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return device_.receivedCommands().size() >= count; });
}

void GloveSimulator::run()
{
    while (!stopRequested_) {
        // Held from taking the output until it is written, so setSilent can wait for output
        // already taken from the device.
        std::unique_lock<std::mutex> writing(writeMutex_);
        const qint64 now = nowMs();
        std::vector<GloveDevice::Output> due;
        qint64 nextMs = -1;
        {
            // mutex_ covers only the hand-over; the writes below may stall, and queries from other
            // threads should not wait for them.
            std::lock_guard<std::mutex> lock(mutex_);
            due = device_.takeDue(now);
            nextMs = device_.nextDueMs();
        }
        writeUnsentTail(false);
        for (const GloveDevice::Output& out : due) {
            // A stream packet may be lost, but a reply waits for room. The unfinished packet must
            // go out first, or the reply would land in the middle of it; if it cannot be finished
            // in time, the reply is dropped.
            if (out.droppable) {
                writeStreamPacket(out);
            } else if (writeUnsentTail(true)) {
                // Replies travel the same line as the stream, so a raw dump holds them too.
                recordWritten(out.bytes.constData(), writeUpTo(out.bytes.constData(), out.bytes.size(), true));
            }
        }
        writing.unlock();
        // Output due in 3 ms gives a wait of 3, due in 50 ms a wait of 5, overdue a wait of 0. The
        // cap also bounds how late a stop request or a leftover tail is noticed.
        const int waitMs = nextMs < 0 ? kPollMs : static_cast<int>(std::clamp<qint64>(nextMs - nowMs(), 0, kPollMs));
        pollfd pfd{masterFd_, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, waitMs);
        if (ready > 0 && (pfd.revents & POLLIN)) {
            takeInput(nowMs());
        }
    }
}

void GloveSimulator::takeInput(qint64 now)
{
    char chunk[4096];
    const ssize_t got = ::read(masterFd_, chunk, sizeof chunk);
    if (got <= 0) {
        return;
    }
    std::vector<ReceivedCommand> fresh;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // One read can complete no command, one or several; those beyond the old size are the new
        // ones. They are copied so that the callback runs without mutex_ and may itself query the
        // simulator.
        const std::size_t before = device_.receivedCommands().size();
        device_.receive(QByteArray(chunk, static_cast<qsizetype>(got)), now);
        const auto& all = device_.receivedCommands();
        fresh.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }
    if (fresh.empty()) {
        return;
    }
    commandArrived_.notify_all();
    if (onCommand_) {
        for (const ReceivedCommand& command : fresh) {
            onCommand_(command);
        }
    }
}

void GloveSimulator::writeStreamPacket(const GloveDevice::Output& out)
{
    if (!unsentTail_.isEmpty()) {
        return;  // the line is still taking the last packet: this one is lost whole
    }
    // Like a glove whose host stopped reading: a packet that finds the line full is lost. One
    // that the line takes in part is finished before anything else goes out, as a glove sends
    // its packets whole; a torn one would also cost the host the packet after it.
    const qsizetype wrote = writeUpTo(out.bytes.constData(), out.bytes.size(), false);
    if (wrote == 0) {
        return;
    }
    recordWritten(out.bytes.constData(), wrote);
    if (wrote == out.bytes.size()) {
        countSent(out.packet);
    } else {
        // If 60 bytes of a 100-byte packet fit, the other 40 wait here, and the packet is counted
        // only once writeUnsentTail has sent them.
        unsentTail_ = out.bytes.mid(wrote);
        unsentTailPacket_ = out.packet;
    }
}

// The result tells whether the caller may go on writing. Only a waiting call can return false,
// when bytes are still left; a non-waiting call returns true even then, and the loop tries again
// on its next turn.
bool GloveSimulator::writeUnsentTail(bool waitForRoom)
{
    if (unsentTail_.isEmpty()) {
        return true;
    }
    const qsizetype wrote = writeUpTo(unsentTail_.constData(), unsentTail_.size(), waitForRoom);
    recordWritten(unsentTail_.constData(), wrote);
    unsentTail_.remove(0, wrote);
    if (!unsentTail_.isEmpty()) {
        return !waitForRoom;
    }
    countSent(unsentTailPacket_);
    return true;
}

// After packets 0, 1 and 5, packetsSent_ is 3 and packetAfterLastSent_ is 6; the difference is the
// number lost. The caller must not hold mutex_.
void GloveSimulator::countSent(std::uint32_t packet)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++packetsSent_;
    packetAfterLastSent_ = packet + 1;
}

void GloveSimulator::recordWritten(const char* data, qsizetype length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (device_.options().recordStream && length > 0) {
        sentStream_.append(data, length);
    }
}

// Returns the number of bytes the line took, which may be less than length. Without waitForRoom it
// stops at the first write that finds no room.
qsizetype GloveSimulator::writeUpTo(const char* data, qsizetype length, bool waitForRoom)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteStallMs);
    qsizetype written = 0;
    while (written < length) {
        const ssize_t wrote = ::write(masterFd_, data + written, static_cast<std::size_t>(length - written));
        if (wrote > 0) {
            written += wrote;
            continue;
        }
        // A real error ends the write at once, while a full line ends it only for a caller that
        // does not wait or whose time is up.
        if ((wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || !waitForRoom ||
            std::chrono::steady_clock::now() > deadline) {
            break;
        }
        pollfd pfd{masterFd_, POLLOUT, 0};
        ::poll(&pfd, 1, kPollMs);
    }
    return written;
}

}  // namespace tav::sim
