#include "glove_simulator.h"

#include "api/packet_decoder.h"
#include "glove/glove_command_protocol.h"
#include "glove/vibration_time_commands.h"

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
constexpr std::chrono::nanoseconds kSamplePeriod{1'000'000'000 / 120};
// Behind by more than this (the host stalled us), skip ahead instead of bursting.
constexpr std::chrono::milliseconds kMaxCatchUp{100};
constexpr std::int16_t kStillCouplingWord = 1000;
constexpr std::uint16_t kStillBatteryMv = 3900;
constexpr int kWriteStallMs = 1000;
constexpr qsizetype kMaxPendingText = 4096;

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
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                      (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

bool isSync(const QByteArray& bytes, qsizetype at)
{
    const auto b0 = static_cast<std::uint8_t>(bytes[at]);
    const auto b1 = static_cast<std::uint8_t>(bytes[at + 1]);
    return (b0 == 0x55 && b1 == 0xAA) || (b0 == 0xAA && b1 == 0x55);
}

}  // namespace

tav::DeviceInfoReply GloveSimulatorOptions::defaultIdentity()
{
    tav::DeviceInfoReply info;
    info.mainSoftwareVersion = 0x00010604;
    info.mainHardwareVersion = 0x00000200;
    std::memcpy(info.mainBaseBoardVersion.data(), "B2.1", 4);
    info.mainSerial.words = {0x1A2B3C4D, 0x00000001, 0x20260101};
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
    sets.tx = QByteArray("M_tx,1,0,0,0,1,0,0,0,1\n").repeated(120);  // several 1024-byte blocks
    for (int c = 0; c < tav::kGloveNodeCount; ++c) {
        sets.rx[c] = QByteArray("K_rx,") + QByteArray::number(c + 1) + ",0,0,0,1,0,0,0,1\n";
    }
    return sets;
}

glove_stream::PacketFields GloveSimulatorOptions::stillGloveSample(std::uint32_t sampleIndex)
{
    glove_stream::PacketFields fields;
    fields.type = glove_stream::kTypeSixChannels;
    fields.timeMs = static_cast<std::uint32_t>(sampleIndex * 1000ULL / 120);
    fields.counter = static_cast<std::int16_t>(sampleIndex);
    for (auto& matrix : fields.couplingWords) {
        matrix = {kStillCouplingWord, 0, 0, 0, kStillCouplingWord, 0, 0, 0, kStillCouplingWord};
    }
    for (auto& imu : fields.imuWords) {
        imu = {0, 0, static_cast<std::int16_t>(1.0 / tavelin_magsensor::kAccGPerWord), 0, 0, 0, 0};
    }
    fields.batteryMv = kStillBatteryMv;
    return fields;
}

QByteArray encodeDeviceInfoPayload(const tav::DeviceInfoReply& info, std::size_t payloadBytes)
{
    QByteArray out(static_cast<qsizetype>(payloadBytes), '\0');
    const bool legacy = payloadBytes < tav::kDeviceInfoPayloadBytes;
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

GloveSimulator::GloveSimulator(GloveSimulatorOptions options) : options_(std::move(options))
{
    pcStream_ = options_.streamingAtStart;
}

GloveSimulator::~GloveSimulator()
{
    stop();
}

bool GloveSimulator::start(std::string* error)
{
    if (!openTerminal(error)) {
        return false;
    }
    stopRequested_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

bool GloveSimulator::openTerminal(std::string* error)
{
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
    const std::string path = name;
    slaveFd_ = ::open(name, O_RDWR | O_NOCTTY);
    if (slaveFd_ < 0) {
        return fail("open terminal");
    }
    termios raw{};
    if (tcgetattr(slaveFd_, &raw) != 0) {
        return fail("tcgetattr");
    }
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
    std::lock_guard<std::mutex> lock(mutex_);
    devicePath_ = path;
    plugged_ = true;
    return true;
}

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
    shape_ = shape;
}

void GloveSimulator::setSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

bool GloveSimulator::streaming() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pcStream_ && streamModeOn_ && !silent_;
}

std::uint32_t GloveSimulator::packetsSent() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return packetsSent_;
}

QByteArray GloveSimulator::sentStream() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sentStream_;
}

std::vector<ReceivedCommand> GloveSimulator::receivedCommands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool GloveSimulator::waitForCommands(std::size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return commandArrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return received_.size() >= count; });
}

void GloveSimulator::run()
{
    using Clock = std::chrono::steady_clock;
    auto nextSampleAt = Clock::now();
    bool wasStreaming = false;
    while (!stopRequested_) {
        int waitMs = kPollMs;
        const bool on = streaming();
        if (on) {
            auto now = Clock::now();
            if (!wasStreaming || now - nextSampleAt > kMaxCatchUp) {
                nextSampleAt = now;
            }
            if (now >= nextSampleAt) {
                sendSample();
                nextSampleAt += kSamplePeriod;
                now = Clock::now();
            }
            const auto untilNext = std::chrono::duration_cast<std::chrono::milliseconds>(nextSampleAt - now).count();
            waitMs = static_cast<int>(std::max<long long>(0, std::min<long long>(kPollMs, untilNext)));
        }
        wasStreaming = on;
        pollfd pfd{masterFd_, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, waitMs);
        if (ready > 0 && (pfd.revents & POLLIN)) {
            takeInput();
        }
    }
}

void GloveSimulator::sendSample()
{
    const std::vector<std::uint8_t> packet = glove_stream::encodePacket(options_.sample(sampleIndex_++));
    // Like a glove whose host stopped reading: what does not fit is lost.
    const ssize_t wrote = ::write(masterFd_, packet.data(), packet.size());
    std::lock_guard<std::mutex> lock(mutex_);
    if (wrote == static_cast<ssize_t>(packet.size())) {
        ++packetsSent_;
    }
    if (options_.recordStream && wrote > 0) {
        sentStream_.append(reinterpret_cast<const char*>(packet.data()), wrote);
    }
}

void GloveSimulator::takeInput()
{
    char chunk[4096];
    const ssize_t got = ::read(masterFd_, chunk, sizeof chunk);
    if (got <= 0) {
        return;
    }
    input_.append(chunk, got);
    while (!input_.isEmpty()) {
        if (input_.size() >= 2 && isSync(input_, 0)) {
            if (input_.size() < 6) {
                return;
            }
            const std::uint16_t code = u16At(input_, 2);
            // The device time frame has no length field and a CRC-16.
            const bool deviceTime = static_cast<std::uint8_t>(input_[0]) == 0x55 && code == glove_command::kDeviceTime;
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
                command.checksumOk = crc16Modbus(bytes, 15) == u16At(command.frame, 15);
            } else {
                const qsizetype checked = frameBytes - 4;
                const std::uint32_t crc = u16At(command.frame, checked) |
                                          (static_cast<std::uint32_t>(u16At(command.frame, checked + 2)) << 16);
                command.checksumOk = gloveCrc32(bytes, static_cast<std::size_t>(checked), kGloveCrcSeed) == crc;
            }
            handleCommand(std::move(command));
            continue;
        }
        if (input_.size() == 1 && (static_cast<std::uint8_t>(input_[0]) == 0x55 ||
                                   static_cast<std::uint8_t>(input_[0]) == 0xAA)) {
            return;
        }
        const qsizetype lineEnd = input_.indexOf('\n');
        qsizetype syncAt = -1;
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
            if (input_.size() > kMaxPendingText) {
                input_.clear();
            }
            return;
        }
        QByteArray line = input_.left(lineEnd).trimmed();
        input_.remove(0, lineEnd + 1);
        if (!line.isEmpty()) {
            ReceivedCommand command;
            command.text = line.toStdString();
            handleCommand(std::move(command));
        }
    }
}

void GloveSimulator::handleCommand(ReceivedCommand command)
{
    bool answerDeviceInfo = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (command.kind == ReceivedCommand::Kind::AtText) {
            if (command.text == "AT+STREAM_MODE=10001") {
                streamModeOn_ = false;
            } else if (command.text == "AT+STREAM_MODE=10000") {
                streamModeOn_ = true;
            } else if (command.text == "AT+PC_STREAM=YES") {
                pcStream_ = true;
            }
        } else if (command.checksumOk && command.code == glove_command::kDeviceInfoQuery) {
            answerDeviceInfo = !silent_;
        }
        received_.push_back(command);
    }
    commandArrived_.notify_all();
    if (options_.onCommand) {
        options_.onCommand(command);
    }
    bool silent = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        silent = silent_;
    }
    if (!silent && command.checksumOk && answerFactoryParams(command)) {
        return;
    }
    if (answerDeviceInfo) {
        reply(glove_command::kDeviceInfoReply,
              encodeDeviceInfoPayload(options_.identity, options_.deviceInfoPayloadBytes));
    }
}

bool GloveSimulator::answerFactoryParams(const ReceivedCommand& command)
{
    const FactoryParamSets& sets = options_.factoryParams;
    const auto crcOf = [&](const QByteArray& data) {
        const std::uint32_t crc = gloveCrc32(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                             static_cast<std::size_t>(data.size()), kGloveCrcSeed);
        return sets.spoilChecksums ? crc ^ 0xA5A5A5A5u : crc;
    };
    if (command.code == glove_command::kTxParamHeader) {
        QByteArray payload(sets.txLimitBytes != 0 ? 16 : 12, '\0');
        payload[0] = static_cast<char>(sets.txStatus);
        putU32(payload, 4, sets.txAnnouncedBytes != 0 ? sets.txAnnouncedBytes : static_cast<std::uint32_t>(sets.tx.size()));
        putU32(payload, 8, crcOf(sets.tx));
        if (sets.txLimitBytes != 0) {
            putU32(payload, 12, sets.txLimitBytes);
        }
        reply(command.code, payload);
        return true;
    }
    if (command.code == glove_command::kTxParamBlock && command.frame.size() >= 18) {
        const std::uint32_t offset = u16At(command.frame, 6) | (static_cast<std::uint32_t>(u16At(command.frame, 8)) << 16);
        const std::uint16_t wanted = u16At(command.frame, 10);
        QByteArray payload(16, '\0');
        putU32(payload, 0, offset);
        payload += sets.tx.mid(static_cast<qsizetype>(offset), wanted);
        reply(command.code, payload);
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
        std::memcpy(payload.data() + 20, name.data(), std::min<std::size_t>(name.size(), 50));
        reply(command.code, payload + data);
        return true;
    }
    return false;
}

void GloveSimulator::reply(std::uint16_t code, const QByteArray& payload)
{
    ReplyShape shape;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shape = shape_;
    }
    const QByteArray good = buildFactoryFrame(code, payload);
    QByteArray out = shape.junkBefore;
    if (shape.otherCodeFirst) {
        out += buildFactoryFrame(static_cast<std::uint16_t>(code ^ 0x0100), payload);
    }
    for (int i = 0; i < shape.corruptCopies; ++i) {
        QByteArray corrupt = good;
        corrupt[corrupt.size() - 1] = static_cast<char>(corrupt[corrupt.size() - 1] ^ 0x5A);
        out += corrupt;
    }
    if (shape.sendGoodCopy) {
        out += shape.truncateTo >= 0 ? good.left(shape.truncateTo) : good;
    }
    qsizetype sent = 0;
    for (const int pauseAt : shape.pauseAt) {
        if (pauseAt <= sent || pauseAt >= out.size()) {
            continue;
        }
        if (!writeAll(out.constData() + sent, static_cast<std::size_t>(pauseAt - sent))) {
            return;
        }
        sent = pauseAt;
        std::this_thread::sleep_for(std::chrono::milliseconds(shape.pauseMs));
    }
    writeAll(out.constData() + sent, static_cast<std::size_t>(out.size() - sent));
}

bool GloveSimulator::writeAll(const char* data, std::size_t length)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteStallMs);
    while (length > 0) {
        const ssize_t wrote = ::write(masterFd_, data, length);
        if (wrote > 0) {
            data += wrote;
            length -= static_cast<std::size_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        pollfd pfd{masterFd_, POLLOUT, 0};
        ::poll(&pfd, 1, kPollMs);
    }
    return true;
}

}  // namespace tav::sim
