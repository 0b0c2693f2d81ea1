/*
 * Sets up to six channels up from calibration files and then turns a stream of bytes into frames.
 * An initialisation runs one of several routes under a common guard; each route resets the run
 * state, loads what channels it can, and succeeds if at least one was set up, after which the
 * predictor is loaded as an optional extra. Bytes are accepted only once that has succeeded: they
 * pass through the parser, feed the inertial state packet by packet, and are then emitted as
 * frames. Settings made by the host are kept in members of their own, so they outlast both a reset
 * and a new initialisation.
 */
#include "api/runtime_impl.h"

#include "api/calib_discovery.h"
#include "api/calib_params.h"
#include "api/param_bundle.h"
#include "api/runtime_log.h"
#include "api/runtime_texts.h"
#include "platform/executable_path.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

namespace tavelin_magsensor {

namespace {

// A model directory holds a model or a scaler document; "." and ".." are never listed.
bool holdsMlpFiles(const std::string& path)
{
    // The error_code overloads report instead of throwing, so an unreadable candidate counts as a
    // directory without model files and the search can go on.
    std::error_code error;
    if (!std::filesystem::is_directory(path, error) || error) {
        return false;
    }
    std::filesystem::directory_iterator it(path, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The size check must come first: for a name of 3 characters, size() - 7 would wrap to a
        // huge position and compare would throw.
        const bool model = name.size() >= 7 && name.compare(name.size() - 7, 7, ".tflite") == 0;
        // The scaler name may stand anywhere in the file name, so a prefix or suffix still
        // matches, while the model has to end in its extension.
        if (model || name.find("scaler_params.json") != std::string::npos) {
            return true;
        }
    }
    return false;
}

constexpr double kDefaultSampleRateHz = 100.0;
constexpr int kFingerCount = 5; // channels 0..4; the forearm never selects batch mode
constexpr std::size_t kBatchReserve = 32;
// The shortest accepted packet is 130 bytes, so 32 KiB completes at most 253 packets.
constexpr std::size_t kMaxSliceBytes = 32 * 1024;

// The attitude source bank's mode while the runtime runs.
constexpr std::int32_t kAttitudeSourceMode = 3;
constexpr const char* kChannelNames[kChannelCount] = {"thumb", "index", "middle", "ring", "little", "wrist"};

// Translates the host's options into the solver's form. The four switches are placed by position,
// so their order here has to follow the solver's criteria.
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
    // The slots are references to the runtime's own pointer members, so code deep inside a route
    // can report without having the lists passed down to it.
    AttachedLists(std::vector<std::string>*& warningsSlot, std::vector<std::string>*& errorsSlot,
                  std::vector<std::string>* warnings, std::vector<std::string>* errors)
        : warningsSlot_(warningsSlot)
        , errorsSlot_(errorsSlot)
    {
        warningsSlot_ = warnings;
        errorsSlot_ = errors;
    }
    // The lists belong to the caller and may be gone after the call. Setting the slots to null
    // keeps postStatusMessage, which also runs its texts past initWarnings_, from writing to them
    // later.
    ~AttachedLists()
    {
        warningsSlot_ = nullptr;
        errorsSlot_ = nullptr;
    }
    // A copy would clear the slots a second time, possibly while an initialisation is still using
    // them.
    AttachedLists(const AttachedLists&) = delete;
    AttachedLists& operator=(const AttachedLists&) = delete;

private:
    std::vector<std::string>*& warningsSlot_;
    std::vector<std::string>*& errorsSlot_;
};

} // namespace

// Brings a new object to the same state that an initialisation starts from, but leaves it not
// initialised.
RuntimeImpl::RuntimeImpl()
{
    resetRunState();
}

bool RuntimeImpl::initialize(const std::string& calibPath, double sampleRateHz, std::int32_t handSide,
                             std::vector<std::string>* warnings, std::vector<std::string>* errors)
{
    // The one path is wrapped in a list so that both entry points share the route signature; the
    // list therefore has exactly one element, even if that is an empty string.
    return runGuarded({calibPath}, sampleRateHz, handSide, warnings, errors, &RuntimeImpl::initializeSinglePath);
}

bool RuntimeImpl::initializeFromPaths(const std::vector<std::string>& paramPaths, double sampleRateHz,
                                      std::int32_t handSide, std::vector<std::string>* warnings,
                                      std::vector<std::string>* errors)
{
    return runGuarded(paramPaths, sampleRateHz, handSide, warnings, errors, &RuntimeImpl::chooseListRoute);
}

bool RuntimeImpl::runGuarded(const std::vector<std::string>& paths, double sampleRateHz, std::int32_t handSide,
                             std::vector<std::string>* warnings, std::vector<std::string>* errors, InitRoute route)
{
    // Declared before the try block so that the lists are still attached while the handlers below
    // append to them.
    const AttachedLists attached(initWarnings_, initErrors_, warnings, errors);
    // Cleared before the route runs: a route that fails early, before beginInitialisation, must
    // not leave an earlier success standing.
    initialised_ = false;
    // A file-system error of the discovery or anything thrown past a channel's own handling
    // ends the initialisation here: not initialised, the reason in the errors.
    try {
        return (this->*route)(paths, sampleRateHz, handSide);
    } catch (const std::exception& e) {
        // Needed although the flag was cleared above, because a route sets it before it loads the
        // predictor, and that step can still throw.
        initialised_ = false;
        appendMessage(initErrors_, std::string(texts::kInitFailedPrefix) + e.what());
    } catch (...) {
        initialised_ = false;
        appendMessage(initErrors_, std::string(texts::kInitFailedPrefix) + texts::kUnknownError);
    }
    return false;
}

// Zero paths are an error, one path has to be a joint bundle, and two or more are read as a
// transmitter file followed by receiver files.
bool RuntimeImpl::chooseListRoute(const std::vector<std::string>& paths, double sampleRateHz, std::int32_t handSide)
{
    if (paths.empty()) {
        appendMessage(initErrors_, "No param paths provided.");
        return false;
    }
    if (paths.size() == 1) {
        if (isJointBundle(paths[0])) {
            return initializeFromJointBundle(paths[0], sampleRateHz, handSide);
        }
        appendMessage(initErrors_, "Single param is not a joint bundle. Decoupled loading needs TX + at least 1 RX.");
        return false;
    }
    return initializeDecoupled(paths, sampleRateHz, handSide);
}

bool RuntimeImpl::initializeSinglePath(const std::vector<std::string>& paths, double sampleRateHz,
                                       std::int32_t handSide)
{
    // Discovery comes before beginInitialisation, so a path that yields nothing leaves the
    // previous channels and hand in place, though the runtime no longer counts as initialised.
    const auto discovered = discoverCalibFiles(paths[0]);
    if (!discovered.ok) {
        appendMessage(initErrors_, std::string(texts::kInitFailedPrefix) + discovered.error);
        return false;
    }
    const CalibSelection& selection = discovered.value;
    if (!selection.hasAnyChannel()) {
        appendMessage(initErrors_, "Calibration selection is invalid or empty.");
        return false;
    }
    beginInitialisation(sampleRateHz, handSide);
    int count = 0;
    for (int i = 0; i < kChannelCount; ++i) {
        if (!selection.present[i]) {
            continue;
        }
        const std::string number = std::to_string(i);
        // The try block sits inside the loop so that one bad file costs one channel: its reason
        // goes to the errors and the next channel is still tried.
        try {
            LoadResult<CalibParams> loaded;
            const char* tag = nullptr;
            // A transmitter file for the channel takes precedence over the kind of the selection,
            // so this test has to come first.
            if (selection.hasGold(i)) {
                loaded = CalibParams::loadDecoupled(selection.goldPath[i], selection.rxPath[i]);
                tag = " [decoupled]";
            } else if (selection.kind == CalibSelection::Kind::JointBundle) {
                loaded = CalibParams::loadForChannel(selection.rxPath[i], i);
                tag = " [joint-bundle]";
            } else {
                loaded = CalibParams::loadFromFile(selection.rxPath[i]);
                tag = " [joint-csv]";
            }
            if (!loaded.ok) {
                appendMessage(initErrors_, "Channel " + number + " init failed: " + loaded.error);
                continue;
            }
            setupChannel(i, loaded.value);
            ++count;
            // Progress goes to the warnings as well, so a filled warnings list does not mean that
            // something went wrong.
            appendMessage(initWarnings_, "Channel " + number + " (" + kChannelNames[i] + ")" + " initialized" +
                                             (channels_[i].fusionEnabled ? " with IMU fusion" : " (mag-only)") + tag +
                                             " mapped_calib_ch=" + number);
        } catch (const std::exception& e) {
            appendMessage(initErrors_, "Channel " + number + " init failed: " + e.what());
        }
    }
    // One channel is enough for success; with none, the flag stays false from beginInitialisation
    // and incoming bytes are discarded.
    if (count == 0) {
        appendMessage(initErrors_, "No channels initialized.");
        return false;
    }
    appendMessage(initWarnings_, "Tavelin runtime initialized with " + std::to_string(count) + " channels (hand=" +
                                     (leftHand_ ? "left" : "right") + ")");
    completeInitialisation();
    finishMlpSetup();
    return true;
}

// Tries each channel against the same file. A bundle with sections for channels 0 and 1 gives a
// count of 2 and no error text for the other four; an error appears only when none loads.
bool RuntimeImpl::initializeFromJointBundle(const std::string& path, double sampleRateHz, std::int32_t handSide)
{
    beginInitialisation(sampleRateHz, handSide);
    int count = 0;
    for (int i = 0; i < kChannelCount; ++i) {
        // A channel without a section fails its load and is skipped without a text.
        try {
            const auto loaded = CalibParams::loadForChannel(path, i);
            if (!loaded.ok) {
                continue;
            }
            setupChannel(i, loaded.value);
            ++count;
            appendMessage(initWarnings_, "Ch" + std::to_string(i) + "(" + kChannelNames[i] + ") loaded [joint-bundle]" +
                                             (channels_[i].fusionEnabled ? " IMU" : " mag-only") +
                                             " mapped_calib_ch=" + std::to_string(i));
        } catch (const std::exception&) {
        }
    }
    if (count == 0) {
        appendMessage(initErrors_, "No channels loaded from joint bundle.");
        return false;
    }
    appendMessage(initWarnings_, "Init " + std::to_string(count) + " channels from joint bundle " + path);
    completeInitialisation();
    finishMlpSetup();
    return true;
}

bool RuntimeImpl::initializeDecoupled(const std::vector<std::string>& paths, double sampleRateHz,
                                      std::int32_t handSide)
{
    beginInitialisation(sampleRateHz, handSide);
    appendMessage(initWarnings_, "TX gold: " + paths[0]);
    // Relies on at least two paths, which chooseListRoute ensures; an empty list would wrap below
    // zero. Entry 0 is the transmitter, so 3 paths give 2 receivers for channels 0 and 1, and 9
    // paths give min(9, 7) - 1 = 6, ignoring the rest.
    const std::size_t receiverEntries = std::min<std::size_t>(paths.size(), kChannelCount + 1) - 1;
    int count = 0;
    for (int i = 0; i < kChannelCount; ++i) {
        // An empty entry marks a channel without a file.
        if (static_cast<std::size_t>(i) >= receiverEntries || paths[i + 1].empty()) {
            continue;
        }
        const std::string number = std::to_string(i);
        try {
            const auto loaded = CalibParams::loadDecoupled(paths[0], paths[i + 1]);
            if (!loaded.ok) {
                appendMessage(initErrors_, "Ch" + number + " load fail: " + loaded.error);
                continue;
            }
            setupChannel(i, loaded.value);
            ++count;
            appendMessage(initWarnings_, "Ch" + number + "(" + kChannelNames[i] + ") loaded [decoupled]" +
                                             (channels_[i].fusionEnabled ? " IMU" : " mag-only") +
                                             " mapped_calib_ch=" + number);
        } catch (const std::exception& e) {
            appendMessage(initErrors_, "Ch" + number + " load fail: " + e.what());
        }
    }
    if (count == 0) {
        appendMessage(initErrors_, "No fingers loaded.");
        return false;
    }
    // The file count includes the transmitter file and empty entries: four paths with three loaded
    // receivers read as 3 fingers from 4 param files.
    appendMessage(initWarnings_, "Init " + std::to_string(count) + " fingers from " + std::to_string(paths.size()) +
                                     " param files");
    completeInitialisation();
    finishMlpSetup();
    return true;
}

void RuntimeImpl::beginInitialisation(double sampleRateHz, std::int32_t handSide)
{
    initialised_ = false;
    handSide_ = handSide;
    // Whatever is not Right counts as left here, while handSide_ keeps the value unchanged for
    // handedness().
    leftHand_ = handSide != Right;
    // The comparison is written so that zero, negative rates and NaN all fail it: -50 becomes 100,
    // while 200 stays 200.
    sampleRateHz_ = sampleRateHz > 0.0 ? sampleRateHz : kDefaultSampleRateHz; // NaN too
    resetRunState();
}

void RuntimeImpl::completeInitialisation()
{
    initialised_ = true;
}

// Has to follow beginInitialisation, which supplies the sample rate and hand used here and resets
// the attitude bank that receives the mounting. The channel index is not checked.
void RuntimeImpl::setupChannel(int channel, const CalibParams& params)
{
    ChannelState& state = channels_[channel];
    // Starts from a default state so that nothing of an earlier calibration remains, whichever
    // branch follows.
    state = ChannelState{};
    state.params = params;
    state.enabled = 1;
    state.coilSolver.init(params, sampleRateHz_);
    // Without a valid receiver mounting the channel keeps fusionEnabled at its default and works
    // from the magnetic solution alone.
    if (params.imu_R_ic_valid) {
        SolverSettings settings;
        settings.fusionFilterEnabled = true;
        settings.secondFilterEnabled = false;
        settings.accelAidingEnabled = true;
        // Takes the host's current choice, so setEnableZupt also works when called before the
        // initialisation.
        settings.zuptEnabled = zuptEnabled_;
        settings.reacquireEnabled = true;
        settings.reacquireAfterFailures = 60;
        settings.reacquireCooldown = 120;
        settings.lostSolvePeriod = 25;
        settings.lostSolveThrottle = true;
        settings.acquisitionSamples = 10;
        settings.acquisitionSignCheck = true;
        settings.channelIndex = channel;
        settings.leftHand = leftHand_;
        // Kept in the channel because a reset builds the engine again from this copy.
        state.solverSettings = settings;
        state.solverEngine->initialize(params, settings, std::string());
        state.fusionEnabled = 1;
        state.solverEngine->setMagInterfOptions(solverCriteria(magInterfOptions_));
    }
    ChannelMounting mounting;
    mounting.imu_R_ic = params.imu_R_ic;
    mounting.Ric_tx = params.Ric_tx;
    mounting.R_att_rigid = params.R_att_rigid;
    // The bank gets a stricter flag than the fusion test above: a single NaN or infinity in any of
    // the three matrices gives 0 even if the calibration calls its mounting valid.
    mounting.valid = params.imu_R_ic_valid && params.imu_R_ic.allFinite() && params.Ric_tx.allFinite() &&
                             params.R_att_rigid.allFinite()
                         ? 1
                         : 0;
    attitudeBank_.setChannelMounting(channel, mounting);
}

// A missing predictor does not fail the initialisation. The caller can therefore get true together
// with an entry in the errors.
void RuntimeImpl::finishMlpSetup()
{
    if (!ensureMlpLoaded(initWarnings_, initErrors_)) {
        appendMessage(initWarnings_, "Mag-interference position prediction is unavailable until MLP is loaded.");
    }
}

bool RuntimeImpl::ensureMlpLoaded(std::vector<std::string>* warnings, std::vector<std::string>* errors)
{
    // Later calls return the outcome of the first attempt without searching the disk again or
    // repeating its messages. The flag is cleared by a new initialisation and by
    // setMlpModelDirectory.
    if (mlpLoadTried_) {
        return mlp_.enabled();
    }
    mlpLoadTried_ = true;
    const std::optional<std::filesystem::path> executable = platform::executablePath();
    const std::string executableDir = executable ? executable->parent_path().string() : std::string();
    // A directory chosen by the host is used as given, without the check for model files; the
    // search below runs only when none was set.
    std::string directory = mlpModelDir_;
    if (directory.empty()) {
        // Only beside the host executable: a folder in the working directory could be planted.
        if (!executableDir.empty()) {
            // The nearest folder wins: the one beside the executable is tried first, then one and
            // two levels up.
            for (const char* candidate : {"mlp", "../mlp", "../../mlp"}) {
                const std::string path = executableDir + "/" + candidate;
                if (holdsMlpFiles(path)) {
                    directory = path;
                    break;
                }
            }
        }
        if (directory.empty()) {
            mlpLoadStatus_ = texts::kMlpDirectoryNotFound;
            appendMessage(errors, mlpLoadStatus_);
            writeRuntimeLog(mlpLoadStatus_);
            return false;
        }
    }
    std::string error;
    // The current hand is passed in, so the predictor is loaded anew after each initialisation,
    // which may change the hand.
    if (mlp_.load(directory, leftHand_, executableDir, &error)) {
        mlpResolvedDir_ = directory;
        mlpLoadStatus_.clear();
        const std::string line = "MLP predictor loaded: " + mlp_.statusMessage();
        appendMessage(warnings, line);
        writeRuntimeLog(line);
        return true;
    }
    // The text is kept in the member so that mlpStatusMessage can still give the reason after the
    // caller's lists are gone.
    mlpLoadStatus_ = "MLP predictor disabled: " + error;
    appendMessage(errors, mlpLoadStatus_);
    writeRuntimeLog(mlpLoadStatus_);
    return false;
}

// Clears what belongs to one run. The host's settings, including mlpModelDir_, are left alone, and
// so are the sample ring and previousSourceCode_, which only reset() empties.
void RuntimeImpl::resetRunState()
{
    parser_.restart();
    frameCounter_ = 0;
    attitudeBank_.reset();
    // The mode is set again after each reset of the bank, here and in reset(); keep the two calls
    // together.
    attitudeBank_.setMode(kAttitudeSourceMode);
    attitudeSourceRecords_.fill(AttitudeSourceOutput{});
    for (ChannelState& channel : channels_) {
        channel = ChannelState{};
    }
    outputFilter_.reset();
    gyroBias_.reset();
    clearInertialState();
    statusQueue_.forgetLastText();
    resetMod2FtCalib();
    // Allows the new initialisation its own attempt at loading the predictor.
    mlpLoadTried_ = false;
    mlpLoadStatus_.clear();
    mlpResolvedDir_.clear();
    mlp_.reset();
    clearEngineState();
}

void RuntimeImpl::clearEngineState()
{
    reference_.fill(FingerReference{});
    couplingHistory_.fill(CouplingHistory{});
    criteria_.fill(CriteriaState{});
    yawChangeSumDeg_.fill(0.0);
    for (auto& samples : blindCalibSamples_) {
        samples.clear();
        // Room for 201 samples per channel, so that collecting up to that size does not allocate
        // while the stream runs.
        samples.reserve(kBlindCalibSamples + 1);
    }
    bootstrapBudget_ = 0;
    reacquireToken_ = true;
}

// Uses the calibration and settings stored in the channel, so both must be in place before the
// call. The interference options are handed over again because they are not part of
// solverSettings.
void RuntimeImpl::initialiseEngine(ChannelState& state)
{
    state.solverEngine = nullptr; // a fresh engine
    state.solverEngine->initialize(state.params, state.solverSettings, std::string());
    state.solverEngine->setMagInterfOptions(solverCriteria(magInterfOptions_));
}

void RuntimeImpl::applyGyroBiasesToSolvers()
{
    // One transmitter serves all receivers, so its bias is fetched once and goes to each engine
    // along with that channel's own.
    const GyroBiasSlot& tx = gyroBias_.slot(GyroBiasEstimator::kTransmitterSlot);
    for (ChannelState& state : channels_) {
        if (!state.enabled || !state.fusionEnabled) {
            continue;
        }
        // The index comes from the element's place in the array, so the loop variable has to
        // remain a reference; for the third channel the difference is 2, which is also its bias
        // slot.
        const int c = static_cast<int>(&state - channels_.data());
        const GyroBiasSlot& rx = gyroBias_.slot(c);
        // Each bias travels with its done flag, so the engine is told whether the value is final
        // or still being collected.
        state.solverEngine->setGyroBiases(rx.gyroBiasDps, gyroBias_.done(c), tx.gyroBiasDps,
                                          gyroBias_.done(GyroBiasEstimator::kTransmitterSlot));
    }
}

// The valid flags matter most: while they are 0, the zeroed rates do not stand for a real previous
// packet.
void RuntimeImpl::clearInertialState()
{
    for (auto& rate : prevRxGyroDps_) {
        rate.setZero();
    }
    prevRxGyroValid_.fill(0);
    prevTxGyroDps_.setZero();
    prevTxGyroValid_ = 0;
    rxFastRotation_.fill(0);
    txFastRotation_ = 0;
}

// The stored corrections are part of the same struct as the running collection, so a reset or a
// new initialisation drops a finished calibration too.
void RuntimeImpl::resetMod2FtCalib()
{
    magneticAttitude_.fill(MagneticAttitude{});
    mod2Ft_ = Mod2FtCalib{};
}

bool RuntimeImpl::setMlpModelDirectory(const std::string& directory, std::vector<std::string>* warnings,
                                       std::vector<std::string>* errors)
{
    clearMessages(warnings);
    clearMessages(errors);
    // Stored for later as well: the next initialisation loads from the same directory. An empty
    // string brings back the search beside the executable.
    mlpModelDir_ = directory;
    mlpLoadTried_ = false;
    mlpLoadStatus_.clear();
    return ensureMlpLoaded(warnings, errors);
}

bool RuntimeImpl::mlpEnabled() const
{
    return mlp_.enabled();
}

// Three answers in order: the predictor's own text when it is enabled, the stored reason when an
// attempt failed, and the fixed text when neither exists.
std::string RuntimeImpl::mlpStatusMessage() const
{
    if (mlp_.enabled()) {
        return mlp_.statusMessage();
    }
    return mlpLoadStatus_.empty() ? std::string(texts::kMlpNotInitialized) : mlpLoadStatus_;
}

void RuntimeImpl::setEnableZupt(bool enable)
{
    zuptEnabled_ = enable;
    for (ChannelState& channel : channels_) {
        // Written even for channels without an engine in use; for fused ones it is what makes the
        // choice survive the rebuild in reset().
        channel.solverSettings.zuptEnabled = enable;
        if (channel.fusionEnabled) {
            channel.solverEngine->setEnableZupt(enable);
        }
    }
}

void RuntimeImpl::setMagInterfOptions(const MagInterfOptions& options)
{
    // Kept for engines initialised later, since setupChannel and initialiseEngine read this
    // member.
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
    outputFilter_.setLevel(level);
}

std::string RuntimeImpl::autoGyroBiasStatusMessage() const
{
    std::string text = std::string("自动零偏: TX=") + (gyroBias_.done(GyroBiasEstimator::kTransmitterSlot) ? "已锁定" : "采集中");
    text += " RX=[";
    int listed = 0;
    // The transmitter counts as one sensor in both totals. With it locked, channels 0 and 1 fused
    // and only channel 0 locked, the list reads 1,0,-,-,-,- and the totals 2/3.
    int done = gyroBias_.done(GyroBiasEstimator::kTransmitterSlot) ? 1 : 0;
    for (int c = 0; c < kChannelCount; ++c) {
        if (c > 0) {
            text += ",";
        }
        if (channels_[c].enabled && channels_[c].fusionEnabled) {
            ++listed;
            done += gyroBias_.done(c) ? 1 : 0;
            text += gyroBias_.done(c) ? "1" : "0";
        } else {
            text += "-";
        }
    }
    text += "] 已锁" + std::to_string(done) + "/" + std::to_string(1 + listed) + " (strict静止满200帧估一次)";
    return text;
}

void RuntimeImpl::postStatusMessage(const std::string& text, bool throttled)
{
    // The queue decides from the text, the throttling flag and the frame counter; a text it does
    // not take is kept out of the initialisation warnings too.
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
    // Frames already in the vector are not counted: with 10 before and 13 after, the result is 3.
    const std::size_t before = frames->size();
    // Solving a packet may change the latches this depends on. Switching in mid-call would let
    // directly emitted frames overtake packets still waiting in the batch.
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
        // A chunk of 70000 bytes is fed as 32768, 32768 and 4464. The bound also keeps the cast to
        // a 32-bit length within range.
        const std::size_t slice = std::min(kMaxSliceBytes, count - offset);
        parser_.feed(bytes + offset, static_cast<std::int32_t>(slice));
        while (parser_.popOldest(currentPacket_)) {
            // Has to come before the packet is queued or emitted, as both use the attitude sources
            // as they stand after this packet.
            ingestPacketImu(currentPacket_);
            if (batchMode) {
                // The records are copied because the next packet overwrites them; a queued frame
                // needs those of its own time.
                batch_.push_back(BatchItem{currentPacket_, attitudeSourceRecords_});
                continue;
            }
            emitFrame(currentPacket_, *frames);
            // Pushed right after the packet's frame so that the times follow the order of the
            // frames.
            if (sampleTimesUs != nullptr) {
                sampleTimesUs->push_back(currentPacket_.sampleTimeUs);
            }
        }
    }

    // Batch mode: every packet fed the inertial estimators; only the newest is solved.
    if (batchMode && !batch_.empty()) {
        // Stops one short of the end: of 5 packets, 0 to 3 are queued frames and 4 is solved
        // below. A batch of one skips the loop.
        for (std::size_t i = 0; i + 1 < batch_.size(); ++i) {
            emitQueuedFrame(batch_[i], *frames);
            if (sampleTimesUs != nullptr) {
                sampleTimesUs->push_back(batch_[i].packet.sampleTimeUs);
            }
        }
        // Needs no stored records, since nothing was ingested after this packet and the live ones
        // are still its own.
        emitFrame(batch_.back().packet, *frames);
        if (sampleTimesUs != nullptr) {
            sampleTimesUs->push_back(batch_.back().packet.sampleTimeUs);
        }
    }
    return static_cast<int>(frames->size() - before);
}

bool RuntimeImpl::batchModeWanted() const
{
    // With pure magnetic mode on, each packet is solved, whatever the latches say.
    if (pureMagEnabled_) {
        return false;
    }
    // One latched finger switches the whole call to batch mode, for the other channels as well.
    // The latch of channel 5 has no say.
    return std::any_of(channels_.begin(), channels_.begin() + kFingerCount, [](const ChannelState& c) {
        return c.enabled && c.fusionEnabled && c.disturbanceLatch;
    });
}

// Returns to the start of the stream without reading the calibration files again. The initialised
// flag is not touched, so an initialised runtime accepts bytes straight away.
void RuntimeImpl::reset()
{
    outputFilter_.reset();
    parser_.restart();
    sampleRing_.clear();
    attitudeBank_.reset();
    attitudeBank_.setMode(kAttitudeSourceMode);
    attitudeSourceRecords_.fill(AttitudeSourceOutput{});
    gyroBias_.reset();
    // Messages and samples still waiting to be polled are dropped here, whereas a new
    // initialisation leaves them in place.
    statusQueue_.clear();
    clearInertialState();
    statusQueue_.forgetLastText();
    resetMod2FtCalib();
    frameCounter_ = 0;
    mlp_.reset();
    clearEngineState();
    // Only a reset forgets the last attitude source; a new initialisation carries it over.
    previousSourceCode_.fill(0);
    for (ChannelState& channel : channels_) {
        if (!channel.enabled) {
            continue;
        }
        // Calibration, settings and flags stay; everything learnt from the stream goes.
        ChannelState rebuilt;
        rebuilt.params = std::move(channel.params);
        rebuilt.solverSettings = channel.solverSettings;
        rebuilt.solverEngine = std::move(channel.solverEngine);
        rebuilt.enabled = channel.enabled;
        rebuilt.fusionEnabled = channel.fusionEnabled;
        channel = std::move(rebuilt);
        // Comes after the move back, because the solver is prepared from the calibration now held
        // by the channel.
        channel.coilSolver.init(channel.params, sampleRateHz_);
        if (channel.fusionEnabled) {
            // Repeats the settings and interference options from setupChannel; magnetic-only
            // channels have finished with the coil solver.
            initialiseEngine(channel);
        }
    }
}

} // namespace tavelin_magsensor
