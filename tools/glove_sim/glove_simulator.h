#pragma once

#include "glove_device.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tav::sim {

// The simulated glove behind a pseudo-terminal, in real time: a thread moves
// the bytes between the terminal and a GloveDevice, records every command and
// lets tests unplug and re-plug the glove.
class GloveSimulator {
public:
    explicit GloveSimulator(GloveSimulatorOptions options = {});
    ~GloveSimulator();
    GloveSimulator(const GloveSimulator&) = delete;
    GloveSimulator& operator=(const GloveSimulator&) = delete;

    // Opens the pseudo-terminal and starts the glove's thread (powered up afresh).
    bool start(std::string* error);
    void stop();
    // The path the host opens, such as /dev/pts/7.
    std::string devicePath() const;

    void setReplyShape(const ReplyShape& shape);
    // A silent glove still takes commands but neither answers nor streams. Once it returns,
    // whatever the glove had taken to send before falling silent is written.
    void setSilent(bool silent);
    // A glove whose sensors stalled: it answers as usual but sends no stream packets.
    void setStreamStalled(bool stalled);
    // Another glove behind the same line: it answers with this identity and these parameters.
    void swapGlove(const tav::DeviceInfoReply& identity, const FactoryParamSets& factoryParams);
    // Off: the stream-control AT commands are obeyed but not answered with
    // "OK", as by older firmware.
    void setAnswersAt(bool answers);
    // target 0: the main controller; 10 + n: sensor node n.
    void setBootBehaviour(int target, const BootBehaviour& behaviour);
    void setNodeOnline(int node, bool online);
    void setStreamStopIgnored(bool ignored);
    // Closes the pseudo-terminal at once, as if the glove were unplugged.
    void disappear() { stop(); }
    // Unplugs, stays away for absentMs, then comes back with the same identity
    // under a new device path (and under the stable path, when one is set).
    bool replug(int absentMs, std::string* error);
    // A symlink kept pointing at the current device path while plugged and
    // removed while unplugged, so a host can reopen one name across re-plugs.
    void setStablePath(const std::string& linkPath);
    // The names a port enumeration shows for this glove: empty while unplugged,
    // else the device path and the stable path (when set).
    std::vector<std::string> listedPorts() const;

    bool streaming() const;
    // Stream packets written whole, and (when recording) every byte written, replies included.
    // A packet the line takes in part is finished before anything else goes out, so it counts
    // once its last byte is written; packets due meanwhile are lost whole.
    std::uint32_t packetsSent() const;
    // The number after that of the last stream packet written whole. Packets lost to a full
    // line are numbered too, so a host that read everything decoded this number less one last.
    std::uint32_t packetAfterLastSent() const;
    QByteArray sentStream() const;
    // The last passthrough target selected with 0x88B8 (0: the main controller).
    int passthroughMode() const;
    bool inBootloader(int target) const;
    std::uint32_t appVersion(int target) const;
    std::uint32_t stagedImageCrc(int target) const;
    QByteArray stagedImage(int target) const;
    std::vector<ReceivedCommand> receivedCommands() const;
    // Waits until at least count commands were received.
    bool waitForCommands(std::size_t count, int timeoutMs) const;

private:
    void run();
    void takeInput(qint64 nowMs);
    // Writes a due stream packet, or loses it when the line is full or still busy.
    void writeStreamPacket(const GloveDevice::Output& out);
    // The rest of the packet the line took in part, waiting for room up to a stall when asked;
    // true once nothing of it is left.
    bool writeUnsentTail(bool waitForRoom);
    void countSent(std::uint32_t packet);
    void recordWritten(const char* data, qsizetype length);
    // Bytes written: at once what fits, or waiting for room up to a stall.
    qsizetype writeUpTo(const char* data, qsizetype length, bool waitForRoom);
    void closeTerminal();
    bool openTerminal(std::string* error);
    qint64 nowMs() const;

    int masterFd_ = -1;
    int slaveFd_ = -1;  // held open so the terminal stays up between host sessions
    std::string devicePath_;
    std::string stablePath_;
    bool plugged_ = false;  // guarded by mutex_, as are devicePath_ and stablePath_ for listedPorts
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    const std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();

    std::mutex writeMutex_;  // held while the glove's thread takes and writes its due output
    mutable std::mutex mutex_;
    mutable std::condition_variable commandArrived_;
    GloveDevice device_;  // guarded by mutex_
    std::function<void(const ReceivedCommand&)> onCommand_;
    std::uint32_t packetsSent_ = 0;  // guarded by mutex_, as are packetAfterLastSent_ and sentStream_
    std::uint32_t packetAfterLastSent_ = 0;
    QByteArray sentStream_;
    QByteArray unsentTail_;  // the glove's thread's own, as is unsentTailPacket_
    std::uint32_t unsentTailPacket_ = 0;
};

}  // namespace tav::sim
