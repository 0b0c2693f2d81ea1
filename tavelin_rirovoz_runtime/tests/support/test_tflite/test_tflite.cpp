// A stand-in for the TensorFlow Lite C library, for tests only: the same C functions over a
// trivial model format, so that the predictor's whole load and inference path runs for real.
//
// Model file (text): "TESTMLP <inputs> <outputs> <type code> <invoke status>", then outputs x
// inputs weights row by row, then the outputs' biases. Inference: out = W in + b.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// C linkage keeps each function's name unmangled, and default visibility exports it even when the
// library is built with hidden symbols, so the functions can be found by their plain C names.
#define TEST_TFLITE_EXPORT extern "C" __attribute__((visibility("default")))

struct TfLiteModel {
    int inputs = 0;
    int outputs = 0;
    int type = 1;
    int invokeStatus = 0;
    std::vector<double> weights;
    std::vector<double> biases;
};

struct TfLiteInterpreterOptions {
    std::int32_t threads = 0;
};

struct TfLiteTensor {
    int type = 1;
    std::vector<float> data;
};

// Borrows the model, which must outlive it, and owns both tensors by value. Their addresses
// therefore stay the same for the interpreter's lifetime, while their data exists only after
// allocation.
struct TfLiteInterpreter {
    const TfLiteModel* model = nullptr;
    TfLiteTensor input;
    TfLiteTensor output;
    bool allocated = false;
};

// Parses a copy of exactly size bytes, so the caller's buffer needs no terminator and may go once
// this returns. A wrong magic word, a dimension outside 1 to 1000 or a missing number gives null,
// and the unique_ptr frees the half-read model. Text after the last bias is ignored.
TEST_TFLITE_EXPORT TfLiteModel* TfLiteModelCreate(const void* data, std::size_t size)
{
    std::istringstream in(std::string(static_cast<const char*>(data), size));
    std::string magic;
    auto model = std::make_unique<TfLiteModel>();
    if (!(in >> magic >> model->inputs >> model->outputs >> model->type >> model->invokeStatus) || magic != "TESTMLP" ||
        model->inputs <= 0 || model->outputs <= 0 || model->inputs > 1000 || model->outputs > 1000) {
        return nullptr;
    }
    model->weights.resize(static_cast<std::size_t>(model->inputs * model->outputs));
    model->biases.resize(static_cast<std::size_t>(model->outputs));
    for (double& w : model->weights) {
        if (!(in >> w)) {
            return nullptr;
        }
    }
    for (double& b : model->biases) {
        if (!(in >> b)) {
            return nullptr;
        }
    }
    return model.release();
}

TEST_TFLITE_EXPORT void TfLiteModelDelete(TfLiteModel* model)
{
    delete model;
}

TEST_TFLITE_EXPORT TfLiteInterpreterOptions* TfLiteInterpreterOptionsCreate()
{
    return new TfLiteInterpreterOptions;
}

TEST_TFLITE_EXPORT void TfLiteInterpreterOptionsDelete(TfLiteInterpreterOptions* options)
{
    delete options;
}

TEST_TFLITE_EXPORT void TfLiteInterpreterOptionsSetNumThreads(TfLiteInterpreterOptions* options, std::int32_t threads)
{
    options->threads = threads;
}

TEST_TFLITE_EXPORT TfLiteInterpreter* TfLiteInterpreterCreate(const TfLiteModel* model,
                                                              const TfLiteInterpreterOptions* options)
{
    // The options start with 0 threads, so creation succeeds only after the caller has set the
    // count to exactly 1. The options are read here and not kept.
    if (model == nullptr || options == nullptr || options->threads != 1) {
        return nullptr;
    }
    auto* interpreter = new TfLiteInterpreter;
    interpreter->model = model;
    return interpreter;
}

TEST_TFLITE_EXPORT void TfLiteInterpreterDelete(TfLiteInterpreter* interpreter)
{
    delete interpreter;
}

// Zeroes both tensors and gives them new buffers. A repeated call thus discards the input values
// and invalidates data pointers fetched earlier.
TEST_TFLITE_EXPORT int TfLiteInterpreterAllocateTensors(TfLiteInterpreter* interpreter)
{
    const TfLiteModel& m = *interpreter->model;
    interpreter->input = {m.type, std::vector<float>(static_cast<std::size_t>(m.inputs), 0.0f)};
    interpreter->output = {m.type, std::vector<float>(static_cast<std::size_t>(m.outputs), 0.0f)};
    interpreter->allocated = true;
    return 0;
}

TEST_TFLITE_EXPORT int TfLiteInterpreterInvoke(TfLiteInterpreter* interpreter)
{
    const TfLiteModel& m = *interpreter->model;
    // Any nonzero status in the model file makes each invoke fail with 1 and leaves the output as
    // it was.
    if (!interpreter->allocated || m.invokeStatus != 0) {
        return 1;
    }
    for (int o = 0; o < m.outputs; ++o) {
        double sum = m.biases[static_cast<std::size_t>(o)];
        for (int i = 0; i < m.inputs; ++i) {
            // Weights lie row by row: with 3 inputs, output 1 and input 2 use weight 1 * 3 + 2 =
            // 5. The sum is kept in double and narrowed to float once at the end.
            sum += m.weights[static_cast<std::size_t>(o * m.inputs + i)] * interpreter->input.data[static_cast<std::size_t>(i)];
        }
        interpreter->output.data[static_cast<std::size_t>(o)] = static_cast<float>(sum);
    }
    return 0;
}

// Null before allocation and for any index but 0. The const_cast is needed because callers fill
// the input through an interpreter passed as const.
TEST_TFLITE_EXPORT TfLiteTensor* TfLiteInterpreterGetInputTensor(const TfLiteInterpreter* interpreter, std::int32_t index)
{
    return index == 0 && interpreter->allocated ? const_cast<TfLiteTensor*>(&interpreter->input) : nullptr;
}

TEST_TFLITE_EXPORT const TfLiteTensor* TfLiteInterpreterGetOutputTensor(const TfLiteInterpreter* interpreter,
                                                                        std::int32_t index)
{
    return index == 0 && interpreter->allocated ? &interpreter->output : nullptr;
}

#ifndef TEST_TFLITE_WITHOUT_TENSOR_DATA
TEST_TFLITE_EXPORT void* TfLiteTensorData(const TfLiteTensor* tensor)
{
    return const_cast<float*>(tensor->data.data());
}
#endif

TEST_TFLITE_EXPORT int TfLiteTensorType(const TfLiteTensor* tensor)
{
    return tensor->type;
}

// Counts float storage whatever type code the model states: 3 elements give 12 bytes.
TEST_TFLITE_EXPORT std::size_t TfLiteTensorByteSize(const TfLiteTensor* tensor)
{
    return tensor->data.size() * sizeof(float);
}
