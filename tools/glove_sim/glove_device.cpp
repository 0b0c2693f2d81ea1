/*
 * Simulates a glove's main controller and its nodes at the level of serial bytes, with no clock or
 * thread of its own: the caller passes the time into each call that needs it. Bytes enter through
 * receive(), parseInput() cuts them into commands, and handle() routes each one to the main
 * controller, a node or a bootloader. Answers go into a time-ordered queue, which takeDue()
 * empties and merges with the sensor stream. Tests shape faults through per-target behaviours and
 * a reply shape, so delays, drops and damaged frames come from the same path as normal answers.
 */
#include "glove_device.h"

#include "api/packet_decoder.h"
#include "glove/glove_command_protocol.h"
#include "glove/vibration_time_commands.h"
#include "update/firmware/boot_frames.h"
#include "update/firmware/boot_reply_parser.h"
#include "update/firmware/fingertip_calib_reimport.h"
#include "update/firmware/firmware_file.h"
#include "update/firmware/firmware_settings.h"

#include <QSettings>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tav::sim {
namespace {

namespace cmd = tav::fw::boot_command;
namespace rep = tav::fw::boot_reply;

constexpr std::int16_t kStillCouplingWord = 1000;
constexpr std::uint16_t kStillBatteryMv = 3900;
constexpr qsizetype kMaxPendingText = 4096;
constexpr int kSampleRateHz = 120;
// Behind by more than this (the host stalled us), skip ahead instead of bursting.
constexpr qint64 kMaxCatchUpMs = 100;
constexpr float kStreamOnP1 = 10000.0f;
constexpr qsizetype kP1At = 6;
constexpr qsizetype kPayloadAt = 6;
constexpr qsizetype kChunkTrailerBytes = tav::fw::boot_frame::kChunkTrailerBytes;
// Passthrough modes and boot targets share one numbering: anything below 1 is the main controller,
// 10 is node 0, 11 is node 1. The values 1 to 9 match no target.
constexpr int kFirstNodeMode = 10;
const QByteArray kJunkReply("\x13\x37\x13\x37", 4);

// Writes low byte first into existing bytes, so the buffer must already reach at + 1.
void putU16(QByteArray& out, qsizetype at, std::uint16_t value)
{
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>(value >> 8);
}

void putU32(QByteArray& out, qsizetype at, std::uint32_t value)
{
    putU16(out, at, static_cast<std::uint16_t>(value & 0xFFFF));
    putU16(out, at + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint16_t u16At(const QByteArray& bytes, qsizetype at)
{
    // The casts to unsigned come first because char may be signed: a byte of 0x80 would otherwise
    // widen to a negative number and set all the upper bits.
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                      (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

std::uint32_t u32At(const QByteArray& bytes, qsizetype at)
{
    return u16At(bytes, at) | (static_cast<std::uint32_t>(u16At(bytes, at + 2)) << 16);
}

QByteArray le32(std::uint32_t value)
{
    QByteArray out(4, '\0');
    putU32(out, 0, value);
    return out;
}

// A command frame's first float parameter.
float commandP1(const QByteArray& frame)
{
    // A frame too short for the parameter reads as 0, which the callers take as "stop streaming"
    // or "select the main controller".
    if (frame.size() < kP1At + 4) {
        return 0.0f;
    }
    const std::uint32_t bits = u32At(frame, kP1At);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool isSync(const QByteArray& bytes, qsizetype at)
{
    const auto b0 = static_cast<std::uint8_t>(bytes[at]);
    const auto b1 = static_cast<std::uint8_t>(bytes[at + 1]);
    return (b0 == 0x55 && b1 == 0xAA) || (b0 == 0xAA && b1 == 0x55);
}

// Gate for acting on a frame: one with a bad checksum matches no code here, though handle() still
// records it.
bool isFrame(const ReceivedCommand& command, std::uint16_t code)
{
    return command.kind == ReceivedCommand::Kind::Frame && command.checksumOk && command.code == code;
}

QByteArray ackPayload(std::uint32_t code, std::uint32_t value1 = 0)
{
    return le32(code) + le32(value1);
}

}  // namespace

// Layout is sync (2), code (2), payload length (2), payload, CRC (4). The payload ends in a
// trailer holding the chunk's offset and data length, so the trailer is found from the end, not
// from the start. Returns nothing when the announced sizes do not fit the bytes present.
std::optional<DataChunk> readDataChunk(const QByteArray& frame)
{
    constexpr qsizetype kCrcBytes = 4;
    if (frame.size() < kPayloadAt) {
        return std::nullopt;
    }
    const qsizetype payloadBytes = u16At(frame, 4);
    if (payloadBytes < kChunkTrailerBytes || frame.size() < kPayloadAt + payloadBytes + kCrcBytes) {
        return std::nullopt;
    }
    const qsizetype trailerAt = kPayloadAt + payloadBytes - kChunkTrailerBytes;
    DataChunk chunk;
    chunk.offset = u32At(frame, trailerAt);
    chunk.length = u16At(frame, trailerAt + 4);
    if (chunk.length > payloadBytes - kChunkTrailerBytes) {
        return std::nullopt;
    }
    chunk.data = frame.mid(kPayloadAt, chunk.length);
    // Compact means the data fills the payload up to the trailer. A 16-byte chunk padded to a
    // 1024-byte data area is not compact, and the padding is left out of data.
    chunk.compact = chunk.length == payloadBytes - kChunkTrailerBytes;
    return chunk;
}

tav::DeviceInfoReply GloveSimulatorOptions::defaultIdentity()
{
    tav::DeviceInfoReply info;
    info.mainSoftwareVersion = 0x00010604;
    info.mainHardwareVersion = 0x00000200;
    std::memcpy(info.mainBaseBoardVersion.data(), "B2.1", 4);
    info.mainSerial.words = {0x1A2B3C4D, 0x00000001, 0x20260101};
    // Serials and versions differ by node, so a mix-up shows: node 0 reports software 0x00010200
    // and node 3 reports 0x00010203.
    for (int node = 0; node < tav::kGloveNodeCount; ++node) {
        const auto n = static_cast<std::uint32_t>(node);
        info.nodeSerial[node].words = {0x5E000000 + n, 0x00000002, 0x20260101};
        info.nodeSoftwareVersion[node] = 0x00010200 + n;
        info.nodeHardwareVersion[node] = 0x00000100;
        info.nodeBaseBoardVersion[node] = static_cast<std::uint16_t>(21 + node);
        info.nodeFactoryCalib[node] = 1;
    }
    info.mainFactoryCalib = 1;
    info.hand = 1;
    return info;
}

FactoryParamSets GloveSimulatorOptions::defaultFactoryParams()
{
    FactoryParamSets sets;
    // 23 bytes times 120 gives 2760 bytes: two full blocks and a last one of 712, so the short
    // final block is exercised too.
    sets.tx = QByteArray("M_tx,1,0,0,0,1,0,0,0,1\n").repeated(120);  // several 1024-byte blocks
    for (int c = 0; c < tav::kGloveNodeCount; ++c) {
        sets.rx[c] = QByteArray("K_rx,") + QByteArray::number(c + 1) + ",0,0,0,1,0,0,0,1\n";
    }
    return sets;
}

// Depends on the index alone, so the same index gives the same packet on every run.
glove_stream::PacketFields GloveSimulatorOptions::stillGloveSample(std::uint32_t sampleIndex)
{
    glove_stream::PacketFields fields;
    fields.type = glove_stream::kTypeSixChannels;
    // The 64-bit product keeps long runs from overflowing before the division. Sample 12 gives 100
    // ms, sample 13 gives 108 ms because the fraction is dropped.
    fields.timeMs = static_cast<std::uint32_t>(sampleIndex * 1000ULL / 120);
    // Wraps with the 16-bit field: after 32767 comes -32768.
    fields.counter = static_cast<std::int16_t>(sampleIndex);
    for (auto& matrix : fields.couplingWords) {
        matrix = {kStillCouplingWord, 0, 0, 0, kStillCouplingWord, 0, 0, 0, kStillCouplingWord};
    }
    for (auto& imu : fields.imuWords) {
        // The third word is the count nearest below 1 g, the others are zero: a glove at rest with
        // gravity along one axis.
        imu = {0, 0, static_cast<std::int16_t>(1.0 / tavelin_magsensor::kAccGPerWord), 0, 0, 0, 0};
    }
    fields.batteryMv = kStillBatteryMv;
    return fields;
}

// Fields are written at fixed offsets into a zeroed buffer, the last at byte 232, so payloadBytes
// must be at least 233 in the current layout and 231 in the legacy one.
QByteArray encodeDeviceInfoPayload(const tav::DeviceInfoReply& info, std::size_t payloadBytes)
{
    QByteArray out(static_cast<qsizetype>(payloadBytes), '\0');
    const bool legacy = payloadBytes < tav::kDeviceInfoPayloadBytes;
    // The legacy layout stores the main board version as a 2-byte number instead of 4 characters,
    // so every later field sits 2 bytes earlier: the first node serial moves from 12 to 10.
    const qsizetype d = legacy ? -2 : 0;
    putU32(out, 0, info.mainSoftwareVersion);
    putU32(out, 4, info.mainHardwareVersion);
    if (legacy) {
        putU16(out, 8, static_cast<std::uint16_t>(std::atoi(info.mainBaseBoardVersion.data())));
    } else {
        std::memcpy(out.data() + 8, info.mainBaseBoardVersion.data(), 4);
    }
    for (int node = 0; node < tav::kGloveNodeCount; ++node) {
        for (int w = 0; w < 3; ++w) {
            putU32(out, 12 + d + 12 * node + 4 * w, info.nodeSerial[node].words[w]);
        }
        putU32(out, 96 + d + 4 * node, info.nodeSoftwareVersion[node]);
        putU32(out, 120 + d + 4 * node, info.nodeHardwareVersion[node]);
        putU16(out, 144 + d + 2 * node, info.nodeBaseBoardVersion[node]);
        putU32(out, 172 + d + 4 * node, info.auxWords[node]);
        putU32(out, 196 + d + 4 * node, info.nodeFaultCode[node]);
        out[224 + d + node] = static_cast<char>(info.nodeFactoryCalib[node]);
    }
    for (int w = 0; w < 3; ++w) {
        putU32(out, 84 + d + 4 * w, info.mainSerial.words[w]);
    }
    std::memcpy(out.data() + 156 + d, info.infoText.data(), 16);
    putU32(out, 220 + d, info.mainFaultCode);
    out[230 + d] = static_cast<char>(info.mainFactoryCalib);
    out[231 + d] = static_cast<char>(info.reserved);
    out[232 + d] = static_cast<char>(info.hand);
    return out;
}

GloveDevice::GloveDevice(GloveSimulatorOptions options) : options_(std::move(options))
{
    // The start state and the values derived from the constants are set up in one place, shared
    // with the soft reboot.
    powerCycle();
}

// Writes the same key, boot guard and token that powerCycle() loads into the device, so host code
// reading these settings agrees with the simulator. QSettings picks its store from the
// application's organization and name, so set those first.
void storeHostFirmwareSettings()
{
    namespace fs = tav::fw::firmware_settings;
    QSettings settings;
    settings.setValue(QLatin1String(fs::kKeySetting), QLatin1String(kFirmwareKeyHex));
    settings.setValue(QLatin1String(fs::kBootGuardSetting), QLatin1String(kBootGuardText));
    settings.setValue(QLatin1String(fs::kChannelTokenSetting), QLatin1String(kChannelToken));
}

// Resets what a restart loses: buffered input, queued output, stream and passthrough state, and
// bootloader flags. Staged images, behaviours, upgraded versions and the command log stay.
void GloveDevice::powerCycle()
{
    // Dereferenced without a check, so kBootGuardText must remain parseable.
    const tav::fw::BootGuardValues guard = *tav::fw::parseBootGuard(QLatin1String(kBootGuardText));
    enterFrame_ = tav::fw::makeCommandFrame(tav::fw::boot_command::kEnterBootloader, guard.p1, guard.p2, guard.p3,
                                            guard.p4, guard.p5, guard.p6);
    channelToken_ = QByteArray(kChannelToken);
    firmwareKey_ = tav::fw::parseFirmwareKey(kFirmwareKeyHex);
    input_.clear();
    pending_.clear();
    pcStream_ = options_.streamingAtStart;
    streamModeOn_ = true;
    passthroughMode_ = 0;
    wasStreaming_ = false;
    main_.bootloader = false;
    main_.armed = false;
    for (Target& node : nodes_) {
        node.bootloader = false;
        node.armed = false;
    }
}

GloveDevice::Target* GloveDevice::targetFor(int target)
{
    if (target < 1) {
        return &main_;
    }
    const int node = target - kFirstNodeMode;
    return node >= 0 && node < kNodeCount ? &nodes_[node] : nullptr;
}

const GloveDevice::Target* GloveDevice::targetFor(int target) const
{
    return const_cast<GloveDevice*>(this)->targetFor(target);
}

void GloveDevice::setBootBehaviour(int target, const BootBehaviour& behaviour)
{
    if (Target* t = targetFor(target)) {
        t->behaviour = behaviour;
    }
}

void GloveDevice::setNodeOnline(int node, bool online)
{
    if (node >= 0 && node < kNodeCount) {
        nodes_[node].online = online;
    }
}

// Every condition must hold. The PC stream and stream mode are separate switches, and an open
// passthrough or a main controller in its bootloader pauses the stream without changing either.
bool GloveDevice::streaming() const
{
    return pcStream_ && streamModeOn_ && !silent_ && !streamStalled_ && passthroughMode_ == 0 && !main_.bootloader;
}

bool GloveDevice::inBootloader(int target) const
{
    const Target* t = targetFor(target);
    return t && t->bootloader;
}

std::uint32_t GloveDevice::appVersion(int target) const
{
    if (target < 1) {
        return options_.identity.mainSoftwareVersion;
    }
    const int node = target - kFirstNodeMode;
    return node >= 0 && node < kNodeCount ? options_.identity.nodeSoftwareVersion[node] : 0;
}

std::uint32_t GloveDevice::stagedImageCrc(int target) const
{
    const Target* t = targetFor(target);
    // 0 stands for "nothing staged" or "no such target"; the CRC query sends it as it is.
    if (!t || t->staging.isEmpty()) {
        return 0;
    }
    return tav::fw::crc32(tav::fw::firmware_file::kImageCrcInitial, t->staging.constData(),
                          static_cast<unsigned>(t->staging.size()));
}

QByteArray GloveDevice::stagedImage(int target) const
{
    const Target* t = targetFor(target);
    return t ? t->staging : QByteArray();
}

void GloveDevice::queue(QByteArray bytes, qint64 atMs, bool droppable)
{
    if (silent_ || bytes.isEmpty()) {
        return;
    }
    // upper_bound places an entry behind others of equal time, so answers due together keep the
    // order they were queued in. takeDue() and nextDueMs() rely on the sorting, as they look only
    // at the front.
    const auto at = std::upper_bound(pending_.begin(), pending_.end(), atMs,
                                     [](qint64 time, const Output& o) { return time < o.atMs; });
    pending_.insert(at, Output{atMs, std::move(bytes), droppable});
}

// Builds one byte run from the active shape (junk, a frame with another code, corrupt copies, then
// the good frame, perhaps cut short) and queues it in pieces. With no faults set, it is just the
// good frame in one piece.
void GloveDevice::reply(std::uint16_t code, const QByteArray& payload, qint64 atMs)
{
    const QByteArray good = buildFactoryFrame(code, payload);
    QByteArray out = shape_.junkBefore;
    if (shape_.otherCodeFirst) {
        // This frame is valid in itself, with a checksum matching its changed code, so a host must
        // reject it by code.
        out += buildFactoryFrame(static_cast<std::uint16_t>(code ^ 0x0100), payload);
    }
    for (int i = 0; i < shape_.corruptCopies; ++i) {
        QByteArray corrupt = good;
        // Flips bits in the last checksum byte only; code, length and payload stay intact, so just
        // the checksum gives the damage away.
        corrupt[corrupt.size() - 1] = static_cast<char>(corrupt[corrupt.size() - 1] ^ 0x5A);
        out += corrupt;
    }
    if (shape_.sendGoodCopy) {
        out += shape_.truncateTo >= 0 ? good.left(shape_.truncateTo) : good;
    }
    qsizetype sent = 0;
    // Pause positions count bytes of the whole run and must ascend; one at or before the last cut,
    // or past the end, is skipped. With 30 bytes, pauses at 10 and 20 and 5 ms each, the pieces
    // leave at 0, 5 and 10 ms.
    for (const int pauseAt : shape_.pauseAt) {
        if (pauseAt <= sent || pauseAt >= out.size()) {
            continue;
        }
        queue(out.mid(sent, pauseAt - sent), atMs);
        sent = pauseAt;
        atMs += shape_.pauseMs;
    }
    queue(out.mid(sent), atMs);
}

void GloveDevice::replyDeviceInfo(Target& t, const QByteArray& payload, qint64 nowMs)
{
    // Counts down per query, so a host that keeps asking gets its answer once the drops are used
    // up.
    if (t.behaviour.dropVersionReplies > 0) {
        --t.behaviour.dropVersionReplies;
        return;
    }
    reply(glove_command::kDeviceInfoReply, payload, nowMs + t.behaviour.versionReplyDelayMs);
}

// Returns the queued answers due by nowMs plus the stream packets due since the last call, in time
// order. It advances the stream counters, so a packet is handed out once.
std::vector<GloveDevice::Output> GloveDevice::takeDue(qint64 nowMs)
{
    std::vector<Output> due;
    while (!pending_.empty() && pending_.front().atMs <= nowMs) {
        due.push_back(std::move(pending_.front()));
        pending_.pop_front();
    }
    const bool on = streaming();
    if (on) {
        // Due times come from the count and not from adding a rounded step, so rounding does not
        // build up: samples fall at 0, 8, 16, 25 ms and sample 120 at exactly 1000 ms.
        const auto dueOf = [this](std::uint32_t k) { return streamBaseMs_ + k * 1000LL / kSampleRateHz; };
        // A stream that just started or fell too far behind restarts its time base at nowMs, so
        // one packet is due at once.
        if (!wasStreaming_ || nowMs - dueOf(streamSamplesSent_) > kMaxCatchUpMs) {
            streamBaseMs_ = nowMs;
            streamSamplesSent_ = 0;
        }
        for (; dueOf(streamSamplesSent_) <= nowMs; ++streamSamplesSent_) {
            // Not reset with the time base, so the sample numbers stay consecutive across pauses
            // and skips.
            const std::uint32_t number = sampleIndex_++;
            const std::vector<std::uint8_t> packet = glove_stream::encodePacket(options_.sample(number));
            due.push_back(Output{dueOf(streamSamplesSent_),
                                 QByteArray(reinterpret_cast<const char*>(packet.data()),
                                            static_cast<qsizetype>(packet.size())),
                                 true, number});
        }
        // Stable, with answers pushed before packets, so an answer goes first when both share a
        // millisecond.
        std::stable_sort(due.begin(), due.end(), [](const Output& a, const Output& b) { return a.atMs < b.atMs; });
    }
    // Stored even when off, so that the next start is recognised and gets a fresh time base.
    wasStreaming_ = on;
    return due;
}

// Gives -1 when nothing is waiting, and 0, meaning at once, when the stream is on but takeDue()
// has not started it yet.
qint64 GloveDevice::nextDueMs() const
{
    qint64 next = pending_.empty() ? -1 : pending_.front().atMs;
    if (streaming()) {
        const qint64 sample = wasStreaming_ ? streamBaseMs_ + streamSamplesSent_ * 1000LL / kSampleRateHz : 0;
        next = next < 0 ? sample : std::min(next, sample);
    }
    return next;
}

void GloveDevice::receive(const QByteArray& bytes, qint64 nowMs)
{
    input_.append(bytes);
    parseInput(nowMs);
}

// Takes complete commands off the front of input_ until it is empty or its start needs more bytes;
// the rest waits for the next receive(). A frame is tried first, then the channel token, then a
// text line.
void GloveDevice::parseInput(qint64 nowMs)
{
    while (!input_.isEmpty()) {
        if (input_.size() >= 2 && isSync(input_, 0)) {
            if (input_.size() < 6) {
                return;
            }
            const std::uint16_t code = u16At(input_, 2);
            // The device time frame has no length field and a CRC-16.
            const bool deviceTime = static_cast<std::uint8_t>(input_[0]) == 0x55 && code == glove_command::kDeviceTime;
            // Other frames carry 6 bytes of header and 4 of CRC around the payload, so a payload
            // of 24 bytes makes a 34-byte frame.
            const qsizetype frameBytes =
                deviceTime ? static_cast<qsizetype>(kDeviceTimeFrameBytes) : u16At(input_, 4) + 10;
            if (input_.size() < frameBytes) {
                return;
            }
            ReceivedCommand command;
            command.kind = ReceivedCommand::Kind::Frame;
            command.code = code;
            command.frame = input_.left(frameBytes);
            input_.remove(0, frameBytes);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(command.frame.constData());
            if (deviceTime) {
                // The CRC-16 covers bytes 0 to 14 and is stored in bytes 15 and 16.
                command.checksumOk = crc16Modbus(bytes, 15) == u16At(command.frame, 15);
            } else {
                const qsizetype checked = frameBytes - 4;
                command.checksumOk =
                    gloveCrc32(bytes, static_cast<std::size_t>(checked), kGloveCrcSeed) == u32At(command.frame, checked);
            }
            handle(std::move(command), nowMs);
            continue;
        }
        // A lone first sync byte cannot be judged yet; its partner may come with the next read.
        if (input_.size() == 1 && (static_cast<std::uint8_t>(input_[0]) == 0x55 ||
                                   static_cast<std::uint8_t>(input_[0]) == 0xAA)) {
            return;
        }
        if (input_.startsWith(channelToken_)) {
            input_.remove(0, channelToken_.size());
            ReceivedCommand command;
            command.kind = ReceivedCommand::Kind::Token;
            handle(std::move(command), nowMs);
            continue;
        }
        const qsizetype lineEnd = input_.indexOf('\n');
        qsizetype syncAt = -1;
        // Starts at 1 because position 0 was ruled out above. With two stray bytes before 55 AA,
        // syncAt is 2 and both are dropped. If a newline comes first, the text before it is
        // handled as a line.
        for (qsizetype i = 1; i + 1 < input_.size(); ++i) {
            if (isSync(input_, i)) {
                syncAt = i;
                break;
            }
        }
        if (syncAt >= 0 && (lineEnd < 0 || syncAt < lineEnd)) {
            input_.remove(0, syncAt);  // stray bytes ahead of a frame
            continue;
        }
        if (lineEnd < 0) {
            // Text with no newline and no sync pair would otherwise grow without end, so it is
            // discarded once it passes the limit.
            if (input_.size() > kMaxPendingText) {
                input_.clear();
            }
            return;
        }
        // Trimming also removes the carriage return of a CR LF ending.
        QByteArray line = input_.left(lineEnd).trimmed();
        input_.remove(0, lineEnd + 1);
        if (!line.isEmpty()) {
            ReceivedCommand command;
            command.text = line.toStdString();
            handle(std::move(command), nowMs);
        }
    }
}

void GloveDevice::handle(ReceivedCommand command, qint64 nowMs)
{
    const int node = passthroughMode_ - kFirstNodeMode;
    // Mode 12 sends commands to node 2. The passthrough select itself stays with the main
    // controller, or the host could not leave the mode, and a main controller in its bootloader
    // forwards nothing.
    const bool forwarded = !main_.bootloader && node >= 0 && node < kNodeCount &&
                           !isFrame(command, cmd::kPassthroughSelect);
    command.target = forwarded ? passthroughMode_ : 0;
    // Logged with its target before anything acts on it, so bad checksums and commands to offline
    // nodes are recorded too.
    received_.push_back(command);
    if (forwarded) {
        handleNode(node, command, nowMs);
    } else {
        handleMain(command, nowMs);
    }
}

void GloveDevice::tryEnter(int target, Target& t, const ReceivedCommand& command)
{
    if (!t.behaviour.enters) {
        return;
    }
    // Compared byte for byte with the frame built in powerCycle(), so a frame with other guard
    // values changes nothing.
    if (isFrame(command, cmd::kEnterBootloader) && command.frame == enterFrame_) {
        // The main controller enters at once; a node also wants the channel token.
        t.bootloader = target < 1;
        t.armed = target >= 1;
    } else if (command.kind == ReceivedCommand::Kind::Token && t.armed) {
        t.bootloader = true;
        t.armed = false;
    }
}

void GloveDevice::handleMain(const ReceivedCommand& command, qint64 nowMs)
{
    // In the bootloader the application is not running, so text, stream and passthrough commands
    // get no application answer.
    if (main_.bootloader) {
        handleBoot(0, main_, command, nowMs);
        return;
    }
    if (command.kind == ReceivedCommand::Kind::AtText) {
        const std::string& text = command.text;
        const bool known = text == "AT+STREAM_MODE=10001" || text == "AT+STREAM_MODE=10000" ||
                           text == "AT+STREAM_MODE=0" || text == "AT+PC_STREAM=YES" || text == "AT+PC_STREAM=NO" ||
                           text == "AT+SETNO" || text == "AT+UART4=NO";
        if (text == "AT+STREAM_MODE=10001" || text == "AT+STREAM_MODE=0") {
            streamModeOn_ = streamStopIgnored_;
        } else if (text == "AT+STREAM_MODE=10000") {
            streamModeOn_ = true;
        } else if (text == "AT+PC_STREAM=YES") {
            pcStream_ = true;
        } else if (text == "AT+PC_STREAM=NO") {
            // With stops ignored, the switch keeps its value; a stream that was off is not turned
            // on by a stop command.
            pcStream_ = pcStream_ && streamStopIgnored_;
        }
        if (known && answersAt_) {
            queue("OK\r\n", nowMs);
        }
    } else if (isFrame(command, glove_command::kDeviceInfoQuery)) {
        replyDeviceInfo(main_, encodeDeviceInfoPayload(options_.identity, options_.deviceInfoPayloadBytes), nowMs);
    } else if (isFrame(command, cmd::kStreamMode)) {
        // p1 10000 streams; 0 stops and 100 pauses.
        const bool on = commandP1(command.frame) == kStreamOnP1;
        pcStream_ = on || (pcStream_ && streamStopIgnored_);
        // A start turns on both switches, while a stop clears only pcStream_. After a stop frame,
        // AT+STREAM_MODE=10000 alone does not bring the stream back.
        streamModeOn_ = streamModeOn_ || on;
    } else if (isFrame(command, cmd::kPassthroughSelect)) {
        const int mode = static_cast<int>(commandP1(command.frame));
        // Only a real change of mode deselects the old node: selecting 12 again while in 12 leaves
        // node 2 in its bootloader.
        Target* left = mode != passthroughMode_ && passthroughMode_ >= 1 ? targetFor(passthroughMode_) : nullptr;
        if (left && left->behaviour.leavesBootloaderWhenDeselected) {
            left->bootloader = false;
        }
        passthroughMode_ = mode;
    } else if (isFrame(command, cmd::kSoftReboot)) {
        ++softReboots_;
        // This also empties input_ while parseInput() is looping over it. The loop tests input_
        // afresh on each pass and the command is its own copy, so bytes sent behind the reboot are
        // simply lost.
        powerCycle();  // the controller restarts: pending output and stream state are gone
    } else if (isFrame(command, tav::fw::calib_reimport::kRequestCommand)) {
        answerCalibReimport(command, nowMs);
    } else if (!(command.kind == ReceivedCommand::Kind::Frame && command.checksumOk &&
                 answerFactoryParams(command, nowMs))) {
        // Reached by whatever no branch above took, including the token and frames with a bad
        // checksum; tryEnter() ignores what does not fit.
        tryEnter(0, main_, command);
    }
}

void GloveDevice::answerCalibReimport(const ReceivedCommand& command, qint64 nowMs)
{
    CalibReimportAnswer answer;
    // Prepared answers are used up in order. Once none are left, the device reports every
    // requested node as imported, with the other bits masked off.
    if (!calibAnswers_.empty()) {
        answer = calibAnswers_.front();
        calibAnswers_.pop_front();
    } else if (command.frame.size() > kPayloadAt) {
        answer.importedMask = static_cast<std::uint8_t>(command.frame[kPayloadAt]) & tav::fw::calib_reimport::kNodeBits;
    }
    if (answer.silent) {
        return;
    }
    QByteArray payload;
    // The first word holds the request code in its low half and the error in its high half.
    payload += le32(tav::fw::calib_reimport::kRequestCommand | static_cast<std::uint32_t>(answer.error) << 16);
    payload += le32(answer.importedMask) + le32(answer.remainingMask) + le32(answer.status);
    reply(tav::fw::calib_reimport::kAnswerCommand, payload, nowMs);
}

// Returns false when the code is not a parameter request, so that handleMain() can try the command
// elsewhere. The caller has already checked the frame's checksum.
bool GloveDevice::answerFactoryParams(const ReceivedCommand& command, qint64 nowMs)
{
    const FactoryParamSets& sets = options_.factoryParams;
    const auto crcOf = [&](const QByteArray& data) {
        const std::uint32_t crc = gloveCrc32(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                             static_cast<std::size_t>(data.size()), kGloveCrcSeed);
        // Spoils only the checksum of the parameter data; the frame around it stays valid, so the
        // host has to compare the data itself.
        return sets.spoilChecksums ? crc ^ 0xA5A5A5A5u : crc;
    };
    if (command.code == glove_command::kTxParamHeader) {
        QByteArray payload(sets.txLimitBytes != 0 ? 16 : 12, '\0');
        payload[0] = static_cast<char>(sets.txStatus);
        // A nonzero announced size overrides the real one, so the header can promise more or less
        // than the blocks deliver.
        putU32(payload, 4, sets.txAnnouncedBytes != 0 ? sets.txAnnouncedBytes : static_cast<std::uint32_t>(sets.tx.size()));
        putU32(payload, 8, crcOf(sets.tx));
        if (sets.txLimitBytes != 0) {
            putU32(payload, 12, sets.txLimitBytes);
        }
        reply(command.code, payload, nowMs);
        return true;
    }
    if (command.code == glove_command::kTxParamBlock && command.frame.size() >= 18) {
        const std::uint32_t offset = u32At(command.frame, 6);
        const std::uint16_t wanted = u16At(command.frame, 10);
        QByteArray payload(16, '\0');
        putU32(payload, 0, offset);
        // mid() returns what is there: 1024 bytes wanted at offset 2048 of 2760 gives 712, and an
        // offset past the end gives only the 16-byte head, which repeats the offset asked for.
        payload += sets.tx.mid(static_cast<qsizetype>(offset), wanted);
        reply(command.code, payload, nowMs);
        return true;
    }
    const int channel = command.code - glove_command::kRxParamSetFirst;
    if (channel >= 0 && channel < tav::kGloveNodeCount) {
        const QByteArray& data = sets.rx[static_cast<std::size_t>(channel)];
        QByteArray payload(72, '\0');
        putU16(payload, 0, data.isEmpty() ? 1 : 0);
        putU32(payload, 8, static_cast<std::uint32_t>(data.size()));
        putU32(payload, 12, crcOf(data));
        const std::string& name = sets.rxNames[static_cast<std::size_t>(channel)];
        // The name takes at most bytes 20 to 69 of the 72-byte head, so at least two zero bytes
        // follow even a name that was cut.
        std::memcpy(payload.data() + 20, name.data(), std::min<std::size_t>(name.size(), 50));
        reply(command.code, payload + data, nowMs);
        return true;
    }
    return false;
}

void GloveDevice::handleNode(int node, const ReceivedCommand& command, qint64 nowMs)
{
    Target& t = nodes_[node];
    // Checked before the bootloader state, so a node taken offline in the middle of an update
    // falls silent as well.
    if (!t.online) {
        return;
    }
    if (t.bootloader) {
        handleBoot(kFirstNodeMode + node, t, command, nowMs);
    } else if (isFrame(command, glove_command::kDeviceInfoQuery)) {
        // A node's own device information: its APP version first.
        const QByteArray payload = le32(options_.identity.nodeSoftwareVersion[node]) +
                                   le32(options_.identity.nodeHardwareVersion[node]) + QByteArray(8, '\0');
        replyDeviceInfo(t, payload, nowMs);
    } else {
        tryEnter(kFirstNodeMode + node, t, command);
    }
}

void GloveDevice::handleBoot(int target, Target& t, const ReceivedCommand& command, qint64 nowMs)
{
    // Bad frames get no answer at all, so the host only notices by its timeout.
    if (command.kind != ReceivedCommand::Kind::Frame || !command.checksumOk) {
        return;
    }
    BootBehaviour& b = t.behaviour;
    switch (command.code) {
    case cmd::kGetSync:
        if (b.junkInsteadOfAck) {
            queue(kJunkReply, nowMs);
        } else {
            reply(rep::kAck, ackPayload(rep::kAckOk), nowMs);
        }
        break;
    case cmd::kPrepareStaging:
        // Data is refused until this has run, as the staging area is empty before it. Each run
        // refills the whole area, dropping earlier chunks.
        t.staging = QByteArray(kStagingBytes, static_cast<char>(tav::fw::firmware_file::kImageFillByte));
        reply(rep::kAck, ackPayload(rep::kAckOk), nowMs + b.eraseDelayMs);
        break;
    case cmd::kData: {
        const std::optional<DataChunk> chunk = readDataChunk(command.frame);
        // Each bootloader reads only its own frame format: the main controller the full frame,
        // a node the compact one (a 1024-byte chunk makes the same frame in both). Any other
        // frame goes unanswered, as a garbled one would.
        const bool ownFormat =
            chunk && (target < 1 ? command.frame.size() == tav::fw::boot_frame::kDataFrameBytes : chunk->compact);
        // The sum is taken in 64 bits: offset 0xFFFFFFF0 plus 16 would wrap to 0 in 32 bits and
        // pass the range check. The multiple of 16 matches the blocks that are decrypted.
        if (!ownFormat || t.staging.isEmpty() || chunk->length % 16 != 0 ||
            static_cast<qint64>(chunk->offset) + chunk->length > t.staging.size()) {
            break;
        }
        const std::uint32_t offset = chunk->offset;
        QByteArray plain = chunk->data;
        // Without a parsed key the bytes are stored as received.
        if (firmwareKey_) {
            tav::fw::decryptBlocks(plain, *firmwareKey_);
        }
        std::memcpy(t.staging.data() + offset, plain.constData(), static_cast<std::size_t>(plain.size()));
        // The chunk is already stored when its answer is dropped or falsified, so a resend writes
        // the same bytes to the same place.
        if (b.dropProgramAcks > 0) {
            --b.dropProgramAcks;
        } else if (b.wrongOffsetAcks > 0) {
            --b.wrongOffsetAcks;
            // Names the offset 16 bytes further on, so the host has to compare it with the chunk
            // it sent.
            reply(rep::kProgramAck, ackPayload(0, offset + 16), nowMs);
        } else {
            reply(rep::kProgramAck, ackPayload(0, offset), nowMs);
        }
        break;
    }
    case cmd::kCrcQuery:
        reply(rep::kCrc, ackPayload(0, b.crcZero ? 0 : stagedImageCrc(target)), nowMs);
        break;
    case cmd::kCommit:
        // A refusal leaves the bootloader state and the staged image alone, so a later commit can
        // succeed without sending the data again.
        if (b.commitRefusals > 0) {
            --b.commitRefusals;
            reply(rep::kAck, ackPayload(b.commitRefusalCode), nowMs);
            break;
        }
        reply(rep::kAck, ackPayload(rep::kAckOk), nowMs);
        t.bootloader = false;
        {
            // With no version set, the old one goes up by 1: 0x00010604 becomes 0x00010605. The
            // staged image is not read for this.
            const std::uint32_t next = b.versionAfterUpgrade ? b.versionAfterUpgrade : appVersion(target) + 1;
            if (target < 1) {
                options_.identity.mainSoftwareVersion = next;
                // The main controller comes back with its start settings, so a stream that runs
                // from the start resumes by itself after the upgrade. A node's commit leaves the
                // stream and the passthrough as they were.
                pcStream_ = options_.streamingAtStart;
                streamModeOn_ = true;
                passthroughMode_ = 0;
            } else {
                options_.identity.nodeSoftwareVersion[target - kFirstNodeMode] = next;
            }
        }
        break;
    default:
        break;
    }
}

}  // namespace tav::sim
