/*
 * Turns a stream of finger attitudes into positions with one TensorFlow Lite model per finger,
 * called through a library opened at run time. A successful load comes first: it finds the models,
 * parses the scaler, opens the library, and marks the fingers whose model is ready. After that,
 * observe and predict work on the same per-finger state: both feed the attitude history, observe
 * sets the target position outright, and predict glides between targets and runs the model at its
 * ticks. A failed load leaves the predictor disabled, and both calls then return false without
 * touching any state.
 */
#include "solver/mlp_predictor.h"

#include "solver/embedded_scaler_document.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace tavelin_magsensor {

namespace {

constexpr int kCadence = 10;          // predict calls per inference tick
// Must not exceed kCadence. retarget starts the new glide from the old target, so that target has
// to be reached by the next tick. With 20 calls here, a tick would come at half the glide and the
// output would jump the remaining half.
constexpr int kBlendCalls = 10;       // calls to glide from one target to the next
constexpr double kMinTurnDeg = 0.2;   // a smaller turn since the last tick keeps the target
// A scale of this magnitude or less counts as zero in standardisedInput.
constexpr double kMinScale = 1e-12;
constexpr int kFloat32 = 1;           // the C API's type code of float32 tensors

// The library's file names tried in each directory: the versioned one first.
constexpr const char* kLibraryNames[] = {"libtensorflowlite_c-2.17.1.so", "libtensorflowlite_c.so"};
// Below the executable's folder only: folders above a model directory may belong to anyone.
constexpr const char* kLibraryDirs[] = {"third_party/tflite_c", "third_party/tflite_c/windows",
                                        "third_party/tflite_c/linux_x86", "third_party/tflite_c/linux_arm64"};

rot::Quat prepared(const double* a)
{
    return rot::normalized({a[0], a[1], a[2], a[3]});
}

bool finite(const double* v, int n)
{
    return std::all_of(v, v + n, [](double x) { return std::isfinite(x); });
}

// An empty file counts as a failure too, so an empty result means failure and callers need to test
// only that.
std::vector<char> readWholeFile(const std::string& path, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error != nullptr) {
            *error = "Cannot open file: " + path;
        }
        return {};
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || bytes.empty()) {
        if (error != nullptr) {
            *error = "Cannot read file: " + path;
        }
        return {};
    }
    return bytes;
}

std::string joined(const std::string& directory, const char* relative)
{
    return directory + "/" + relative;
}

} // namespace

// With mean 0 and scale 1, the identity attitude (0, 0, 0, 1) gives (1, 0, 0, 0), because w moves
// to the front.
std::array<double, 4> standardisedInput(const MlpFingerScaler& scaler, const rot::Quat& attitude)
{
    constexpr int kStoredOfComponent[4] = {3, 0, 1, 2}; // w, x, y, z in the stored x, y, z, w
    const rot::Quat q = rot::normalized(attitude);
    std::array<double, 4> in{};
    for (std::size_t c = 0; c < 4; ++c) {
        // A feature that never varied can have scale 0. Dividing by one then gives 0 for a
        // component equal to its mean, where 0 / 0 would send NaN into the model. A negative scale
        // is kept as it is.
        const double scale = std::abs(scaler.inputScale[c]) > kMinScale ? scaler.inputScale[c] : 1.0;
        in[c] = (q[static_cast<std::size_t>(kStoredOfComponent[c])] - scaler.inputMean[c]) / scale;
    }
    return in;
}

std::string modelFilePath(const std::string& directory, bool leftHand, const char* finger)
{
    return directory + "/" + "mlp_" + (leftHand ? "left" : "right") + "_" + finger + "_model" + "_" + "float32" +
           ".tflite";
}

bool fileReadable(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return static_cast<bool>(in);
}

// The hand's own file wins, and the unnamed scaler_params.json stands in for the left hand only.
// In a directory holding just that file, the right hand gets an empty path, which makes load turn
// to the embedded document.
std::string scalerFilePath(const std::string& directory, bool leftHand)
{
    const std::string own = directory + "/" + (leftHand ? "left_scaler_params.json" : "right_scaler_params.json");
    if (fileReadable(own)) {
        return own;
    }
    if (leftHand && fileReadable(directory + "/scaler_params.json")) {
        return directory + "/scaler_params.json";
    }
    return {};
}

MlpPredictor::MlpPredictor() = default;

MlpPredictor::~MlpPredictor()
{
    unload();
}

// Also clears the last positions, so lastObservedPosition fails until the next successful observe
// or predict. The identity fill is only a placeholder: with historyCount at 0, runInference
// refuses to read it.
void MlpPredictor::reset()
{
    for (FingerState& s : states_) {
        s = FingerState{};
        s.history.fill(rot::kIdentity);
    }
    for (auto& p : lastPosition_) {
        p.fill(0.0);
    }
    lastPositionValid_.fill(false);
}

// Keeps the history oldest first, the order runInference relies on. It fills slots 0 to 4, then
// each new attitude shifts the others down and drops slot 0.
void MlpPredictor::pushHistory(FingerState& s, const rot::Quat& q)
{
    if (s.historyCount < kHistory) {
        s.history[static_cast<std::size_t>(s.historyCount++)] = q;
        return;
    }
    std::rotate(s.history.begin(), s.history.begin() + 1, s.history.end());
    s.history.back() = q;
}

// A glide starts from the previous target, not from the position last returned. Without a previous
// target both ends are p, so the first result appears at once rather than gliding in from zero.
void MlpPredictor::retarget(FingerState& s, const std::array<double, 3>& p)
{
    s.blendFrom = s.hasTarget ? s.blendTo : p;
    s.blendTo = p;
    s.hasTarget = true;
    s.blendCounter = 0;
}

// Makes both ends of the glide equal, so the output rests on the target whatever the counter says.
// Without a target it does nothing, and predict goes on to return false.
void MlpPredictor::keepTarget(FingerState& s)
{
    if (s.hasTarget) {
        s.blendFrom = s.blendTo;
        s.blendCounter = 0;
    }
}

bool MlpPredictor::observe(int finger, const double* positionMm, const double* attitude, double* out)
{
    // Everything is checked before any state changes: one NaN attitude in the history would spoil
    // the model's inputs for the next five samples.
    if (finger < 0 || finger >= kFingers || positionMm == nullptr || attitude == nullptr || !finite(attitude, 4) ||
        !finite(positionMm, 3) || !usable(finger)) {
        return false;
    }
    FingerState& s = states_[static_cast<std::size_t>(finger)];
    const rot::Quat q = prepared(attitude);
    pushHistory(s, q);
    s.lastInferenceAttitude = q;
    s.lastInferenceAttitudeValid = true;
    const std::array<double, 3> p{positionMm[0], positionMm[1], positionMm[2]};
    if (s.hasTarget) {
        // Drops any glide under way, so the following predict calls return p until a tick brings a
        // new target. The cadence counter is left alone, so that tick may be fewer than ten calls
        // away.
        s.blendFrom = s.blendTo = p;
        s.blendCounter = kBlendCalls;
    } else {
        retarget(s, p);
    }
    lastPosition_[static_cast<std::size_t>(finger)] = p;
    lastPositionValid_[static_cast<std::size_t>(finger)] = true;
    // The copy is optional here, while predict requires an output buffer.
    if (out != nullptr) {
        std::copy(p.begin(), p.end(), out);
    }
    return true;
}

bool MlpPredictor::predict(int finger, const double* attitude, double* out, bool hold)
{
    if (finger < 0 || finger >= kFingers || out == nullptr || attitude == nullptr || !finite(attitude, 4) ||
        !usable(finger)) {
        return false;
    }
    FingerState& s = states_[static_cast<std::size_t>(finger)];
    const rot::Quat q = prepared(attitude);
    pushHistory(s, q);
    // Tests the count from before this call, so the tenth predict after a reset is the first tick.
    // blendCounter also advances first, and a new target at a tick then sets it back to 0.
    const int before = s.cadenceCounter;
    ++s.cadenceCounter;
    ++s.blendCounter;
    if (before >= kCadence - 1) {
        s.cadenceCounter = 0;
        if (s.historyCount < kHistory) {
            if (!s.hasTarget) {
                return false;
            }
        } else if (hold) {
            keepTarget(s);
        } else if (s.lastInferenceAttitudeValid && s.hasTarget &&
                   rot::quatAngle(s.lastInferenceAttitude, q) * rot::kRadToDeg < kMinTurnDeg) {
            keepTarget(s);
        } else {
            std::array<double, 3> result{};
            // When the model fails, the old target stays and blendCounter runs on past 10, so the
            // output rests at that target.
            if (runInference(finger, result)) {
                retarget(s, result);
            }
        }
        // Recorded at the tick even if the model was held, skipped or failed, so the turn is
        // measured from tick to tick and not from the last model run.
        s.lastInferenceAttitude = q;
        s.lastInferenceAttitudeValid = true;
    }
    if (!s.hasTarget) {
        return false;
    }
    // For a target moving from 10 to 20, the tick itself still returns 10, the next call 11 and
    // the ninth 19. The tenth is the next tick and returns 20 as the start of its own glide, so
    // the output has no step. The min holds the weight at 1 when no new target arrives.
    const double w = std::min(s.blendCounter, kBlendCalls) / static_cast<double>(kBlendCalls);
    std::array<double, 3> p{};
    for (int k = 0; k < 3; ++k) {
        p[k] = s.blendFrom[k] + (s.blendTo[k] - s.blendFrom[k]) * w;
    }
    if (!finite(p.data(), 3)) {
        return false;
    }
    lastPosition_[static_cast<std::size_t>(finger)] = p;
    lastPositionValid_[static_cast<std::size_t>(finger)] = true;
    std::copy(p.begin(), p.end(), out);
    return true;
}

// Returns the last position that either observe or predict produced, glided ones included.
bool MlpPredictor::lastObservedPosition(int finger, double* out) const
{
    if (finger < 0 || finger >= kFingers || out == nullptr || !lastPositionValid_[static_cast<std::size_t>(finger)]) {
        return false;
    }
    const auto& p = lastPosition_[static_cast<std::size_t>(finger)];
    std::copy(p.begin(), p.end(), out);
    return finite(p.data(), 3);
}

// Writes out only on full success, so a failed run cannot alter the caller's target. The null
// interpreter test also covers a model that has been unloaded.
bool MlpPredictor::runInference(int finger, std::array<double, 3>& out)
{
    const FingerState& s = states_[static_cast<std::size_t>(finger)];
    TfLiteInterpreter* interpreter = models_[static_cast<std::size_t>(finger)].interpreter;
    if (s.historyCount < kHistory || interpreter == nullptr) {
        return false;
    }
    const MlpFingerScaler& scaler = scalers_[static_cast<std::size_t>(finger)];
    TfLiteTensor* input = tflite_.inputTensor(interpreter, 0);
    auto* inputData = input != nullptr ? static_cast<float*>(tflite_.tensorData(input)) : nullptr;
    if (inputData == nullptr) {
        return false;
    }
    // Component-major: w of the five steps (oldest first), then x, y, z.
    for (int t = 0; t < kHistory; ++t) {
        const std::array<double, 4> in = standardisedInput(scaler, s.history[static_cast<std::size_t>(t)]);
        for (int c = 0; c < 4; ++c) {
            // Each component takes a block of five floats: the oldest y (c = 2, t = 0) goes to
            // index 10 and the newest z (c = 3, t = 4) to index 19.
            inputData[c * kHistory + t] = static_cast<float>(in[static_cast<std::size_t>(c)]);
        }
    }
    if (tflite_.invoke(interpreter) != 0) {
        return false;
    }
    const TfLiteTensor* output = tflite_.outputTensor(interpreter, 0);
    const auto* outputData = output != nullptr ? static_cast<const float*>(tflite_.tensorData(output)) : nullptr;
    if (outputData == nullptr) {
        return false;
    }
    std::array<double, 3> p{};
    for (int i = 0; i < 3; ++i) {
        // Undoes the output standardisation: a raw 0.5 with scale 20 and mean 10 becomes 20. The
        // result must be in the millimetres observe takes, since both serve as glide targets.
        p[i] = static_cast<double>(outputData[i]) * scaler.outputScale[i] + scaler.outputMean[i];
    }
    if (!finite(p.data(), 3)) {
        return false;
    }
    out = p;
    return true;
}

// Stops at the first missing symbol, which is the one the error names. Each address is cast to the
// type of the slot it fills, so the declarations in TfLiteFunctions must match the library's C
// interface.
bool MlpPredictor::resolveFunctions(std::string* error)
{
    const auto resolve = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(library_.symbol(name));
        if (slot == nullptr && error != nullptr) {
            *error = std::string("TFLite missing symbol: ") + name;
        }
        return slot != nullptr;
    };
    TfLiteFunctions& f = tflite_;
    return resolve(f.modelCreate, "TfLiteModelCreate") && resolve(f.modelDelete, "TfLiteModelDelete") &&
           resolve(f.optionsCreate, "TfLiteInterpreterOptionsCreate") &&
           resolve(f.optionsDelete, "TfLiteInterpreterOptionsDelete") &&
           resolve(f.optionsSetNumThreads, "TfLiteInterpreterOptionsSetNumThreads") &&
           resolve(f.interpreterCreate, "TfLiteInterpreterCreate") &&
           resolve(f.interpreterDelete, "TfLiteInterpreterDelete") &&
           resolve(f.allocateTensors, "TfLiteInterpreterAllocateTensors") &&
           resolve(f.invoke, "TfLiteInterpreterInvoke") && resolve(f.inputTensor, "TfLiteInterpreterGetInputTensor") &&
           resolve(f.outputTensor, "TfLiteInterpreterGetOutputTensor") && resolve(f.tensorData, "TfLiteTensorData") &&
           resolve(f.tensorType, "TfLiteTensorType") && resolve(f.tensorByteSize, "TfLiteTensorByteSize");
}

// Compares total sizes, 80 bytes in and 12 out, not the shapes. It needs allocated tensors, so
// loadModel calls it after allocateTensors.
bool MlpPredictor::tensorsMatch(TfLiteInterpreter* interpreter) const
{
    const TfLiteTensor* input = tflite_.inputTensor(interpreter, 0);
    const TfLiteTensor* output = tflite_.outputTensor(interpreter, 0);
    return input != nullptr && output != nullptr && tflite_.tensorType(input) == kFloat32 &&
           tflite_.tensorType(output) == kFloat32 && tflite_.tensorByteSize(input) == kInputs * sizeof(float) &&
           tflite_.tensorByteSize(output) == kOutputs * sizeof(float);
}

// Null when the finger is ready, else the reason it was skipped.
const char* MlpPredictor::loadModel(int finger, const std::string& path)
{
    if (!fileReadable(path)) {
        return "missing tflite";
    }
    ModelSlot& slot = models_[static_cast<std::size_t>(finger)];
    // The bytes live in the slot because the model reads from this buffer without copying it. They
    // must stay unchanged until the model is deleted.
    slot.bytes = readWholeFile(path, nullptr);
    if (slot.bytes.empty()) {
        return "cannot read tflite";
    }
    slot.model = tflite_.modelCreate(slot.bytes.data(), slot.bytes.size());
    if (slot.model == nullptr) {
        slot.bytes.clear();
        return "model load failed";
    }
    slot.interpreter = tflite_.interpreterCreate(slot.model, options_);
    const bool allocated = slot.interpreter != nullptr && tflite_.allocateTensors(slot.interpreter) == 0;
    // The model's tensors must be the 20 float32 inputs and 3 float32 outputs the predictor
    // writes and reads; anything else would be written past.
    const bool matching = allocated && tensorsMatch(slot.interpreter);
    if (!matching) {
        // Releases in reverse order of creation and nulls each handle, so a later unload does not
        // delete it a second time.
        if (slot.interpreter != nullptr) {
            tflite_.interpreterDelete(slot.interpreter);
            slot.interpreter = nullptr;
        }
        tflite_.modelDelete(slot.model);
        slot.model = nullptr;
        slot.bytes.clear();
        return allocated ? "unexpected tensor layout" : "interpreter init failed";
    }
    return nullptr;
}

bool MlpPredictor::load(const std::string& directory, bool leftHand, const std::string& executableDir,
                        std::string* error)
{
    // Old state goes first, so a load that fails at any later step leaves no finger usable from
    // the previous hand or directory.
    reset();
    enabled_ = false;
    leftHand_ = leftHand;
    fingerEnabled_.fill(false);
    unload();
    const auto failWith = [&](const std::string& text) {
        status_ = text;
        if (error != nullptr) {
            *error = text;
        }
        return false;
    };

    // One readable model is enough to go on. With none, the load ends before the scaler or the
    // library is touched.
    const bool anyModel = std::any_of(std::begin(kFingerNames), std::end(kFingerNames), [&](const char* finger) {
        return fileReadable(modelFilePath(directory, leftHand, finger));
    });
    if (!anyModel) {
        return failWith("MLP disabled: .tflite models not found in: " + directory);
    }

    const std::string scalerPath = scalerFilePath(directory, leftHand);
    std::string scalerError;
    bool parsed = false;
    // A scaler file that exists but cannot be read or parsed fails the load. The embedded document
    // is used only when there is no file.
    if (!scalerPath.empty()) {
        const std::vector<char> text = readWholeFile(scalerPath, &scalerError);
        parsed = !text.empty() && parseScalerJson(std::string_view(text.data(), text.size()), scalers_, &scalerError);
    } else {
        const std::string_view embedded = embeddedScalerDocument(leftHand);
        if (embedded.empty()) {
            scalerError = std::string("MLP disabled: missing scaler_params for ") + (leftHand ? "left" : "right") +
                          " hand (no file, no embed)";
        } else {
            parsed = parseScalerJson(embedded, scalers_, &scalerError);
        }
    }
    if (!parsed) {
        return failWith(error != nullptr && !scalerError.empty() ? scalerError : "MLP disabled: scaler parse failed");
    }

    std::vector<std::string> dirs;
    if (!executableDir.empty()) {
        for (const char* relative : kLibraryDirs) {
            dirs.push_back(joined(executableDir, relative));
        }
    }
    dirs.push_back(directory);
    if (!executableDir.empty()) {
        dirs.push_back(executableDir);
        dirs.push_back(joined(executableDir, "mlp"));
    }
    std::string libraryPath;
    // The first readable file wins, and directory order outranks name order: an unversioned
    // library in an earlier directory beats a versioned one in a later directory. If the chosen
    // file fails to open, no other is tried.
    for (const std::string& dir : dirs) {
        for (const char* name : kLibraryNames) {
            if (libraryPath.empty() && fileReadable(joined(dir, name))) {
                libraryPath = joined(dir, name);
            }
        }
    }
    if (libraryPath.empty()) {
        return failWith("MLP disabled: tensorflowlite_c shared library not found");
    }
    if (!library_.open(libraryPath)) {
        return failWith("MLP disabled: failed to load TFLite DLL: " + libraryPath);
    }
    if (!resolveFunctions(error)) {
        unload();
        return false;
    }
    options_ = tflite_.optionsCreate();
    if (options_ == nullptr) {
        failWith("MLP disabled: TFLite options create failed");
        unload();
        return false;
    }
    tflite_.optionsSetNumThreads(options_, 1);

    int loaded = 0;
    std::string skipped;
    // A finger that fails is skipped with its reason and the others still load. The forearm slot
    // is outside this loop and keeps the false set above.
    for (int f = 0; f < kFingers; ++f) {
        const char* reason = loadModel(f, modelFilePath(directory, leftHand, kFingerNames[f]));
        fingerEnabled_[static_cast<std::size_t>(f)] = reason == nullptr;
        if (reason == nullptr) {
            ++loaded;
        } else {
            skipped += (skipped.empty() ? "" : "; ") + std::string(kFingerNames[f]) + "(" + reason + ")";
        }
    }
    if (loaded == 0) {
        failWith("MLP disabled: no finger models loaded" + (skipped.empty() ? std::string() : ": " + skipped));
        unload();
        return false;
    }
    enabled_ = true;
    status_ = std::string("MLP TFLite enabled (attitude-only, ") + (leftHand ? "left" : "right") + " hand, " +
              std::to_string(loaded) + "/5 fingers, " + (scalerPath.empty() ? "embedded scaler" : "disk scaler") +
              "): " + directory + (skipped.empty() ? "" : "; skipped: " + skipped);
    if (error != nullptr) {
        error->clear();
    }
    return true;
}

// May run at any time and more than once: before a library was loaded the function pointers are
// null, and afterwards the handles are.
void MlpPredictor::unload()
{
    for (ModelSlot& slot : models_) {
        if (slot.interpreter != nullptr && tflite_.interpreterDelete != nullptr) {
            tflite_.interpreterDelete(slot.interpreter);
        }
        if (slot.model != nullptr && tflite_.modelDelete != nullptr) {
            tflite_.modelDelete(slot.model);
        }
        slot.interpreter = nullptr;
        slot.model = nullptr;
        slot.bytes.clear();
    }
    if (options_ != nullptr && tflite_.optionsDelete != nullptr) {
        tflite_.optionsDelete(options_);
    }
    options_ = nullptr;
    // Must come last, since the delete functions called above are code inside this library.
    library_.close();
}

} // namespace tavelin_magsensor
