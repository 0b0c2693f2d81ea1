#pragma once

#include "glove/device_info.h"
#include "glove_stream/glove_packet_encoder.h"
#include "update/firmware/firmware_settings.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tav::sim {

// One command the simulated glove received.
struct ReceivedCommand {
    enum class Kind { AtText, Frame, Token };
    Kind kind = Kind::AtText;
    std::string text;        // an AT line without its line end
    std::uint16_t code = 0;  // a binary frame's command code
    QByteArray frame;        // the whole binary frame as received
    bool checksumOk = false;
    int target = 0;          // who took it: 0 the main controller, 10 + n sensor node n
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

// How one upgrade target (the main controller or a sensor node) misbehaves.
struct BootBehaviour {
    bool enters = true;              // false: its bootloader is never reached
    bool junkInsteadOfAck = false;   // GetSync is answered with bytes that are no ack
    int dropProgramAcks = 0;         // this many chunk acks are not sent
    int wrongOffsetAcks = 0;         // this many chunk acks carry another offset
    bool crcZero = false;            // the CRC query is answered with 0
    int commitRefusals = 0;          // this many commits are refused
    std::uint32_t commitRefusalCode = 17;  // 17 or 19
    int eraseDelayMs = 40;
    int versionReplyDelayMs = 0;     // the device-information reply comes this late
    int dropVersionReplies = 0;      // this many device-information replies are not sent
    std::uint32_t versionAfterUpgrade = 0;  // 0: the old version + 1
    bool leavesBootloaderWhenDeselected = false;  // a node starts its old APP when passthrough moves away
};

// The chunk of a data frame (0x27), found through the frame's payload length.
struct DataChunk {
    std::uint32_t offset = 0;
    qsizetype length = 0;
    QByteArray data;       // as sent: still encrypted
    bool compact = false;  // the payload holds the chunk and its trailer alone, no zero fill
};
std::optional<DataChunk> readDataChunk(const QByteArray& frame);

// One answer of the main controller to a calibration re-import request.
struct CalibReimportAnswer {
    std::uint16_t error = 0;
    std::uint32_t importedMask = 0;
    std::uint32_t remainingMask = 0;
    std::uint32_t status = 0;
    bool silent = false;  // the request goes unanswered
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
    // The host keeps a copy of every byte that went out, stream and replies (sentStream).
    bool recordStream = false;
    // Called by the host of the device for every command received.
    std::function<void(const ReceivedCommand&)> onCommand;

    static tav::DeviceInfoReply defaultIdentity();
    // Small distinct sets per board, enough to exercise the download and the cache.
    static FactoryParamSets defaultFactoryParams();
    // A six-channel packet of a glove lying still: constant coupling, 1 g up.
    static glove_stream::PacketFields stillGloveSample(std::uint32_t sampleIndex);
};

// What this simulated glove's firmware fixes, as a real glove's firmware fixes its own: the
// key of its .firmware files, the guard values its bootloader expects and its fingertip
// channel token. A host upgrades it once its settings hold the same values.
constexpr char kFirmwareKeyHex[] = "1f66a191ad7b965e8548a17609d5b28a36a42a08d579979ba9a2eddbb3ea3131";
constexpr char kBootGuardText[] = "2.75 -1846.5 1413568069 726421313 -1007681249 45063";
constexpr char kChannelToken[] = "TAV-BOOT-CHANNEL";

// Writes the three into the application's QSettings store, as the user of this glove would.
void storeHostFirmwareSettings();

// The device information payload the glove sends, in the layout of its length.
QByteArray encodeDeviceInfoPayload(const tav::DeviceInfoReply& info, std::size_t payloadBytes);

// The glove as bytes in and bytes out on a time line of milliseconds: its main
// controller (AT commands, stream, device information, passthrough, bootloader)
// and six sensor nodes behind the passthrough, each with a bootloader. A host
// (a pseudo-terminal or an in-memory transport) feeds what the PC writes and
// collects what falls due. Not thread-safe: its host serialises access.
class GloveDevice {
public:
    static constexpr int kNodeCount = 6;
    static constexpr int kStagingBytes = 0x3C000;

    struct Output {
        qint64 atMs = 0;
        QByteArray bytes;
        bool droppable = false;  // a stream packet, lost when the line is full
        std::uint32_t packet = 0;  // a stream packet's number
    };

    explicit GloveDevice(GloveSimulatorOptions options = {});

    void receive(const QByteArray& bytes, qint64 nowMs);
    // Everything due by nowMs, in order; stream packets included while streaming.
    std::vector<Output> takeDue(qint64 nowMs);
    // When the next output falls due; -1 when nothing is pending and nothing streams.
    qint64 nextDueMs() const;
    // Pulled and plugged in again: application mode, no passthrough, pending output gone.
    void powerCycle();

    void setReplyShape(const ReplyShape& shape) { shape_ = shape; }
    // A silent glove still takes commands but neither answers nor streams.
    void setSilent(bool silent) { silent_ = silent; }
    // A glove whose sensors stalled: it answers as usual but sends no stream packets.
    void setStreamStalled(bool stalled) { streamStalled_ = stalled; }
    // Another glove behind the same line: it answers with this identity and these parameters.
    void swapGlove(const tav::DeviceInfoReply& identity, const FactoryParamSets& factoryParams)
    {
        options_.identity = identity;
        options_.factoryParams = factoryParams;
    }
    // Off: the stream-control AT commands are obeyed but not answered, as by older firmware.
    void setAnswersAt(bool answers) { answersAt_ = answers; }
    // On: commands that would stop the stream are taken but change nothing.
    void setStreamStopIgnored(bool ignored) { streamStopIgnored_ = ignored; }
    // target 0: the main controller; 10 + n: sensor node n.
    void setBootBehaviour(int target, const BootBehaviour& behaviour);
    // An offline sensor node (not fitted or broken) never answers through passthrough.
    void setNodeOnline(int node, bool online);
    // Answers to the next calibration re-import requests, one per request; once
    // they are used up every request is answered as fully imported.
    void scriptCalibReimport(std::deque<CalibReimportAnswer> answers) { calibAnswers_ = std::move(answers); }
    // Soft reboots of the main controller since construction.
    int softReboots() const { return softReboots_; }

    bool streaming() const;
    int passthroughMode() const { return passthroughMode_; }
    bool inBootloader(int target) const;
    std::uint32_t appVersion(int target) const;
    // CRC-32 (initial 0) of the target's staging area as its bootloader holds it.
    std::uint32_t stagedImageCrc(int target) const;
    // The decrypted staging area; empty before the first erase.
    QByteArray stagedImage(int target) const;
    const std::vector<ReceivedCommand>& receivedCommands() const { return received_; }
    const GloveSimulatorOptions& options() const { return options_; }

private:
    struct Target {
        bool bootloader = false;
        bool armed = false;  // a node saw the enter frame and waits for the token
        bool online = true;
        QByteArray staging;
        BootBehaviour behaviour;
    };

    Target* targetFor(int target);
    const Target* targetFor(int target) const;
    void parseInput(qint64 nowMs);
    void handle(ReceivedCommand command, qint64 nowMs);
    void handleMain(const ReceivedCommand& command, qint64 nowMs);
    void handleNode(int node, const ReceivedCommand& command, qint64 nowMs);
    // The bootloader's commands; true when the command was one of them.
    void handleBoot(int target, Target& t, const ReceivedCommand& command, qint64 nowMs);
    void tryEnter(int target, Target& t, const ReceivedCommand& command);
    // The reply to a factory parameter request, or false when the code is none.
    bool answerFactoryParams(const ReceivedCommand& command, qint64 nowMs);
    void answerCalibReimport(const ReceivedCommand& command, qint64 nowMs);
    void reply(std::uint16_t code, const QByteArray& payload, qint64 atMs);
    // The target's device-information reply, as late as it is set to come, or none while it drops them.
    void replyDeviceInfo(Target& t, const QByteArray& payload, qint64 nowMs);
    void queue(QByteArray bytes, qint64 atMs, bool droppable = false);

    GloveSimulatorOptions options_;
    // The device's fixed values, read from the firmware settings at power-up.
    QByteArray enterFrame_;
    QByteArray channelToken_;
    std::optional<tav::fw::FirmwareKey> firmwareKey_;
    QByteArray input_;
    std::deque<Output> pending_;  // ordered by time
    ReplyShape shape_;
    bool silent_ = false;
    bool streamStalled_ = false;
    bool answersAt_ = true;
    bool streamStopIgnored_ = false;
    bool pcStream_ = false;
    bool streamModeOn_ = true;
    int passthroughMode_ = 0;
    Target main_;
    std::array<Target, kNodeCount> nodes_;
    std::vector<ReceivedCommand> received_;
    std::deque<CalibReimportAnswer> calibAnswers_;
    int softReboots_ = 0;
    bool wasStreaming_ = false;
    qint64 streamBaseMs_ = 0;
    std::uint32_t streamSamplesSent_ = 0;  // since streamBaseMs_
    std::uint32_t sampleIndex_ = 0;
};

}  // namespace tav::sim
