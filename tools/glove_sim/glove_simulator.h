#pragma once

#include "glove/device_info.h"
#include "glove_stream/glove_packet_encoder.h"

#include <QByteArray>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tav::sim {

// One command the simulated glove received.
struct ReceivedCommand {
    enum class Kind { AtText, Frame };
    Kind kind = Kind::AtText;
    std::string text;        // an AT line without its line end
    std::uint16_t code = 0;  // a binary frame's command code
    QByteArray frame;        // the whole binary frame as received
    bool checksumOk = false;
};

// How the glove spoils its replies, for tests of the host's reply reading.
struct ReplyShape {
    QByteArray junkBefore;       // sent ahead of each reply
    bool otherCodeFirst = false; // a valid frame with another code goes first
    int corruptCopies = 0;       // copies with a bad checksum go before the reply
    bool sendGoodCopy = true;
    int truncateTo = -1;         // bytes of the good copy actually sent; < 0 all
    std::vector<int> pauseAt;    // offsets into all bytes sent where a pause falls
    int pauseMs = 0;
};

// The factory parameter sets the glove hands out, and how it spoils them.
struct FactoryParamSets {
    QByteArray tx;
    std::array<QByteArray, tav::kGloveNodeCount> rx;  // an empty set is refused with status 1
    std::array<std::string, tav::kGloveNodeCount> rxNames;  // suggested file names
    std::uint8_t txStatus = 0;
    std::uint32_t txLimitBytes = 0;      // 0: the header carries no limit
    std::uint32_t txAnnouncedBytes = 0;  // 0: the true size
    bool spoilChecksums = false;         // announce checksums that do not match
};

struct GloveSimulatorOptions {
    tav::DeviceInfoReply identity = defaultIdentity();
    std::size_t deviceInfoPayloadBytes = tav::kDeviceInfoPayloadBytes;  // 250/251: older layout
    bool streamingAtStart = false;
    // The packet of each 120 Hz sample while streaming.
    std::function<glove_stream::PacketFields(std::uint32_t sampleIndex)> sample = stillGloveSample;
    FactoryParamSets factoryParams = defaultFactoryParams();
    // Keep a copy of every stream byte that went out (sentStream).
    bool recordStream = false;
    // Called in the glove's thread for every command received.
    std::function<void(const ReceivedCommand&)> onCommand;

    static tav::DeviceInfoReply defaultIdentity();
    // Small distinct sets per board, enough to exercise the download and the cache.
    static FactoryParamSets defaultFactoryParams();
    // A six-channel packet of a glove lying still: constant coupling, 1 g up.
    static glove_stream::PacketFields stillGloveSample(std::uint32_t sampleIndex);
};

// The device information payload the glove sends, in the layout of its length.
QByteArray encodeDeviceInfoPayload(const tav::DeviceInfoReply& info, std::size_t payloadBytes);

// A glove behind a pseudo-terminal: answers device information, streams packets
// at 120 Hz while switched on with the AT commands, records every command and
// misbehaves on request.
class GloveSimulator {
public:
    explicit GloveSimulator(GloveSimulatorOptions options = {});
    ~GloveSimulator();
    GloveSimulator(const GloveSimulator&) = delete;
    GloveSimulator& operator=(const GloveSimulator&) = delete;

    // Opens the pseudo-terminal and starts the glove's thread.
    bool start(std::string* error);
    void stop();
    // The path the host opens, such as /dev/pts/7.
    std::string devicePath() const;

    void setReplyShape(const ReplyShape& shape);
    // A silent glove still takes commands but neither answers nor streams.
    void setSilent(bool silent);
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
    // Stream packets written whole, and (when recording) the stream bytes as written.
    std::uint32_t packetsSent() const;
    QByteArray sentStream() const;
    std::vector<ReceivedCommand> receivedCommands() const;
    // Waits until at least count commands were received.
    bool waitForCommands(std::size_t count, int timeoutMs) const;

private:
    void run();
    void sendSample();
    void takeInput();
    void handleCommand(ReceivedCommand command);
    void reply(std::uint16_t code, const QByteArray& payload);
    // The reply to a factory parameter request, or false when the code is none.
    bool answerFactoryParams(const ReceivedCommand& command);
    bool writeAll(const char* data, std::size_t length);
    void closeTerminal();
    bool openTerminal(std::string* error);

    GloveSimulatorOptions options_;
    int masterFd_ = -1;
    int slaveFd_ = -1;  // held open so the terminal stays up between host sessions
    std::string devicePath_;
    std::string stablePath_;
    bool plugged_ = false;  // guarded by mutex_, as are devicePath_ and stablePath_ for listedPorts
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    QByteArray input_;
    std::uint32_t sampleIndex_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable commandArrived_;
    ReplyShape shape_;
    bool silent_ = false;
    bool pcStream_ = false;
    bool streamModeOn_ = true;
    std::vector<ReceivedCommand> received_;
    std::uint32_t packetsSent_ = 0;
    QByteArray sentStream_;
};

}  // namespace tav::sim
