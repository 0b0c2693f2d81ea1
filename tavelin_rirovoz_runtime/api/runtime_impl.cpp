#include "api/runtime_impl.h"

#include "api/frame_assembly.h"
#include "api/runtime_log.h"
#include "api/runtime_texts.h"

#include <algorithm>

namespace tavelin_magsensor {

namespace {

constexpr double kDefaultSampleRateHz = 100.0;
constexpr int kFingerCount = 5; // channels 0..4; the forearm never selects batch mode
constexpr std::size_t kBatchReserve = 32;
// The shortest accepted packet is 130 bytes, so 32 KiB completes at most 253 packets.
constexpr std::size_t kMaxSliceBytes = 32 * 1024;

SolverInterferenceCriteria solverCriteria(const MagInterfOptions& o)
{
    SolverInterferenceCriteria c;
    c.criteria = {o.attitudeImu, o.stillResidual, o.persistentResidual, o.positionJump};
    c.solveFailure = o.solveFailure;
    return c;
}

// Keeps the caller's lists for the duration of one initialisation and lets go of them
// on every way out.
class AttachedLists {
public:
    AttachedLists(std::vector<std::string>*& warningsSlot, std::vector<std::string>*& errorsSlot,
                  std::vector<std::string>* warnings, std::vector<std::string>* errors)
        : warningsSlot_(warningsSlot)
        , errorsSlot_(errorsSlot)
    {
        warningsSlot_ = warnings;
        errorsSlot_ = errors;
    }
    ~AttachedLists()
    {
        warningsSlot_ = nullptr;
        errorsSlot_ = nullptr;
    }
    AttachedLists(const AttachedLists&) = delete;
    AttachedLists& operator=(const AttachedLists&) = delete;

private:
    std::vector<std::string>*& warningsSlot_;
    std::vector<std::string>*& errorsSlot_;
};

} // namespace

RuntimeImpl::RuntimeImpl() = default;

bool RuntimeImpl::initialize(const std::string& /*calibPath*/, double /*sampleRateHz*/, std::int32_t /*handSide*/,
                             std::vector<std::string>* warnings, std::vector<std::string>* errors)
{
    const AttachedLists attached(initWarnings_, initErrors_, warnings, errors);
    initialised_ = false;
    appendMessage(initErrors_, texts::kCalibrationLoadingUnavailable);
    return false;
}

bool RuntimeImpl::initializeFromPaths(const std::vector<std::string>& paramPaths, double /*sampleRateHz*/,
                                      std::int32_t /*handSide*/, std::vector<std::string>* warnings,
                                      std::vector<std::string>* errors)
{
    const AttachedLists attached(initWarnings_, initErrors_, warnings, errors);
    initialised_ = false;
    if (paramPaths.empty()) {
        appendMessage(initErrors_, "No param paths provided.");
        return false;
    }
    appendMessage(initErrors_, texts::kCalibrationLoadingUnavailable);
    return false;
}

void RuntimeImpl::beginInitialisation(double sampleRateHz, std::int32_t handSide)
{
    initialised_ = false;
    handSide_ = handSide;
    leftHand_ = handSide != Right;
    sampleRateHz_ = sampleRateHz > 0.0 ? sampleRateHz : kDefaultSampleRateHz; // NaN too
    resetRunState();
}

void RuntimeImpl::completeInitialisation()
{
    initialised_ = true;
}

void RuntimeImpl::resetRunState()
{
    parser_.restart();
    frameCounter_ = 0;
    for (ChannelState& channel : channels_) {
        channel = ChannelState{};
    }
    statusQueue_.forgetLastText();
    mlpLoadStatus_.clear();
}

bool RuntimeImpl::setMlpModelDirectory(const std::string& directory, std::vector<std::string>* warnings,
                                       std::vector<std::string>* errors)
{
    clearMessages(warnings);
    clearMessages(errors);
    mlpModelDir_ = directory;
    mlpLoadStatus_ = texts::kMlpLoadingUnavailable;
    appendMessage(errors, mlpLoadStatus_);
    return false;
}

bool RuntimeImpl::mlpEnabled() const
{
    return false;
}

std::string RuntimeImpl::mlpStatusMessage() const
{
    return mlpLoadStatus_.empty() ? std::string(texts::kMlpNotInitialized) : mlpLoadStatus_;
}

void RuntimeImpl::setEnableZupt(bool enable)
{
    zuptEnabled_ = enable;
    for (ChannelState& channel : channels_) {
        channel.solverSettings.zuptEnabled = enable;
        if (channel.fusionEnabled) {
            channel.solverEngine->setEnableZupt(enable);
        }
    }
}

void RuntimeImpl::setMagInterfOptions(const MagInterfOptions& options)
{
    magInterfOptions_ = options;
    const SolverInterferenceCriteria criteria = solverCriteria(options);
    for (ChannelState& channel : channels_) {
        if (channel.fusionEnabled) {
            channel.solverEngine->setMagInterfOptions(criteria);
        }
    }
}

void RuntimeImpl::setOutputFilterLevel(OutputFilterLevel level)
{
    // Compared as unsigned, so negative values are out of range too.
    if (static_cast<std::uint32_t>(level) > static_cast<std::uint32_t>(Strong)) {
        level = Off;
    }
    outputFilterLevel_ = level;
}

std::string RuntimeImpl::autoGyroBiasStatusMessage() const
{
    // Bias estimation needs an initialised runtime, which this build cannot reach yet.
    return texts::kAutoGyroBiasNoRuntime;
}

bool RuntimeImpl::startMod2FtCalib()
{
    return false; // refused: the runtime is not initialised
}

Mod2FtCalibState RuntimeImpl::mod2FtCalibState() const
{
    return Idle;
}

bool RuntimeImpl::mod2FtCalibrated() const
{
    return false;
}

std::string RuntimeImpl::mod2FtCalibStatusMessage() const
{
    return texts::kMod2FtNoRuntime;
}

void RuntimeImpl::postStatusMessage(const std::string& text, bool throttled)
{
    if (statusQueue_.post(text, throttled, frameCounter_)) {
        appendMessage(initWarnings_, text);
    }
}

int RuntimeImpl::processBytes(const std::uint8_t* bytes, std::size_t count, std::vector<Frame>* frames,
                              std::vector<std::uint64_t>* sampleTimesUs)
{
    if (frames == nullptr || count == 0 || bytes == nullptr || !initialised_) {
        return 0;
    }
    const std::size_t before = frames->size();
    const bool batchMode = batchModeWanted(); // chosen once per call
    if (batchMode) {
        if (batch_.capacity() < kBatchReserve) {
            batch_.reserve(kBatchReserve);
        }
        batch_.clear();
    }

    // The parser's ring keeps only the newest 512 packets. A chunk is fed in slices small
    // enough that no slice can complete that many, and each slice is drained before the
    // next, so a large chunk loses nothing.
    for (std::size_t offset = 0; offset < count; offset += kMaxSliceBytes) {
        const std::size_t slice = std::min(kMaxSliceBytes, count - offset);
        parser_.feed(bytes + offset, static_cast<std::int32_t>(slice));
        while (parser_.popOldest(currentPacket_)) {
            ingestPacketImu(currentPacket_);
            if (batchMode) {
                batch_.push_back(BatchItem{currentPacket_});
                continue;
            }
            emitFrame(currentPacket_, *frames);
            if (sampleTimesUs != nullptr) {
                sampleTimesUs->push_back(currentPacket_.sampleTimeUs);
            }
        }
    }

    // Batch mode: every packet fed the inertial estimators; only the newest is solved.
    if (batchMode && !batch_.empty()) {
        for (std::size_t i = 0; i + 1 < batch_.size(); ++i) {
            emitQueuedFrame(batch_[i], *frames);
            if (sampleTimesUs != nullptr) {
                sampleTimesUs->push_back(batch_[i].packet.sampleTimeUs);
            }
        }
        emitFrame(batch_.back().packet, *frames);
        if (sampleTimesUs != nullptr) {
            sampleTimesUs->push_back(batch_.back().packet.sampleTimeUs);
        }
    }
    return static_cast<int>(frames->size() - before);
}

bool RuntimeImpl::batchModeWanted() const
{
    if (pureMagEnabled_) {
        return false;
    }
    return std::any_of(channels_.begin(), channels_.begin() + kFingerCount, [](const ChannelState& c) {
        return c.enabled && c.fusionEnabled && c.disturbanceLatch;
    });
}

void RuntimeImpl::ingestPacketImu(const DecodedPacket& packet)
{
    packet.decodeImus(currentImus_);
}

std::int32_t RuntimeImpl::nextFrameIndex()
{
    ++frameCounter_;
    return static_cast<std::int32_t>(frameCounter_);
}

void RuntimeImpl::emitFrame(const DecodedPacket& packet, std::vector<Frame>& frames)
{
    Frame& frame = frames.emplace_back();
    startFrame(frame, packet, nextFrameIndex());
    fillImuBlocks(frame, currentImus_);
    applyAxisConvention(frame);
}

void RuntimeImpl::emitQueuedFrame(const BatchItem& item, std::vector<Frame>& frames)
{
    Frame& frame = frames.emplace_back();
    startFrame(frame, item.packet, nextFrameIndex());
    fillImuBlocksFromWords(frame, item.packet);
    applyAxisConvention(frame);
}

void RuntimeImpl::reset()
{
    parser_.restart();
    sampleRing_.clear();
    statusQueue_.clear();
    statusQueue_.forgetLastText();
    frameCounter_ = 0;
}

} // namespace tavelin_magsensor
