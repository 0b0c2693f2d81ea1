#pragma once

// The finger predictor: per finger, a small learned model (TensorFlow Lite, loaded at run time)
// maps the last five attitudes of the finger to its position. It runs at most once every ten
// predict calls, only when the finger turned by 0.2 degrees or more, and glides from one result
// to the next over the following ten calls.

#include "api/rotation_math.h"
#include "platform/shared_library.h"
#include "solver/scaler_document.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The library's opaque types, declared where its C interface declares them: outside any
// namespace, so the function types below are the library's own.
struct TfLiteModel;
struct TfLiteInterpreterOptions;
struct TfLiteInterpreter;
struct TfLiteTensor;

namespace tavelin_magsensor {

// The TensorFlow Lite C functions the predictor uses, as the published C API declares them.
struct TfLiteFunctions {
    TfLiteModel* (*modelCreate)(const void* data, std::size_t size) = nullptr;
    void (*modelDelete)(TfLiteModel* model) = nullptr;
    TfLiteInterpreterOptions* (*optionsCreate)() = nullptr;
    void (*optionsDelete)(TfLiteInterpreterOptions* options) = nullptr;
    void (*optionsSetNumThreads)(TfLiteInterpreterOptions* options, std::int32_t threads) = nullptr;
    TfLiteInterpreter* (*interpreterCreate)(const TfLiteModel* model, const TfLiteInterpreterOptions* options) = nullptr;
    void (*interpreterDelete)(TfLiteInterpreter* interpreter) = nullptr;
    int (*allocateTensors)(TfLiteInterpreter* interpreter) = nullptr;
    int (*invoke)(TfLiteInterpreter* interpreter) = nullptr;
    TfLiteTensor* (*inputTensor)(const TfLiteInterpreter* interpreter, std::int32_t index) = nullptr;
    const TfLiteTensor* (*outputTensor)(const TfLiteInterpreter* interpreter, std::int32_t index) = nullptr;
    void* (*tensorData)(const TfLiteTensor* tensor) = nullptr;
    // Resolved as well, so that a model with other tensors is refused at load.
    int (*tensorType)(const TfLiteTensor* tensor) = nullptr;
    std::size_t (*tensorByteSize)(const TfLiteTensor* tensor) = nullptr;
};

class MlpPredictor {
public:
    static constexpr int kSlots = 6;   // 0 thumb .. 4 little finger, 5 forearm (never a model)
    static constexpr int kFingers = 5;
    static constexpr int kHistory = 5;
    static constexpr int kInputs = 20;
    static constexpr int kOutputs = 3;

    MlpPredictor();
    ~MlpPredictor();
    MlpPredictor(const MlpPredictor&) = delete;
    MlpPredictor& operator=(const MlpPredictor&) = delete;

    bool enabled() const { return enabled_; }
    bool fingerEnabled(int slot) const { return slot >= 0 && slot < kSlots && fingerEnabled_[slot]; }
    std::string statusMessage() const { return status_; }
    const MlpScalers& scalers() const { return scalers_; }

    // Forgets every history and target; models and status stay.
    void reset();
    // Records a known-good position (mm) with the attitude (x, y, z, w).
    bool observe(int finger, const double* positionMm, const double* attitude, double* out);
    // The predicted position for the attitude; `hold` keeps the model from running at a tick.
    bool predict(int finger, const double* attitude, double* out, bool hold);
    bool lastObservedPosition(int finger, double* out) const;

    // Loads the models of one hand from the directory, the scaler document and the library;
    // true when at least one finger model is ready. `executableDir` (may be empty) is searched
    // for the library after the model directory.
    bool load(const std::string& directory, bool leftHand, const std::string& executableDir, std::string* error);
    void unload();

private:
    struct FingerState {
        std::array<rot::Quat, kHistory> history{};
        int historyCount = 0;
        int cadenceCounter = 0;
        int blendCounter = 0;
        std::array<double, 3> blendFrom{};
        std::array<double, 3> blendTo{};
        bool hasTarget = false;
        rot::Quat lastInferenceAttitude = rot::kIdentity;
        bool lastInferenceAttitudeValid = false;
    };
    struct ModelSlot {
        std::vector<char> bytes;
        TfLiteModel* model = nullptr;
        TfLiteInterpreter* interpreter = nullptr;
    };

    bool usable(int finger) const { return finger >= 0 && finger < kFingers && enabled_ && fingerEnabled_[finger]; }
    void pushHistory(FingerState& s, const rot::Quat& q);
    static void retarget(FingerState& s, const std::array<double, 3>& p);
    static void keepTarget(FingerState& s);
    bool runInference(int finger, std::array<double, 3>& out);
    bool resolveFunctions(std::string* error);
    const char* loadModel(int finger, const std::string& path);
    bool tensorsMatch(TfLiteInterpreter* interpreter) const;

    bool enabled_ = false;
    bool leftHand_ = true;
    std::string status_ = "MLP disabled";
    std::array<bool, kSlots> fingerEnabled_{};
    MlpScalers scalers_{};
    std::array<FingerState, kSlots> states_{};
    std::array<std::array<double, 3>, kSlots> lastPosition_{};
    std::array<bool, kSlots> lastPositionValid_{};
    platform::SharedLibrary library_;
    TfLiteInterpreterOptions* options_ = nullptr;
    TfLiteFunctions tflite_;
    std::array<ModelSlot, kFingers> models_;
};

// The model's inputs of one attitude (x, y, z, w, normalised first): component c = 0 w, 1 x,
// 2 y, 3 z, each standardised with the scaler's entry c (a scale of about zero divides by one).
std::array<double, 4> standardisedInput(const MlpFingerScaler& scaler, const rot::Quat& attitude);

// "<dir>/mlp_<left|right>_<finger>_model_float32.tflite".
std::string modelFilePath(const std::string& directory, bool leftHand, const char* finger);
// The hand's scaler file in the directory, or empty when there is none.
std::string scalerFilePath(const std::string& directory, bool leftHand);
bool fileReadable(const std::string& path);

} // namespace tavelin_magsensor
