#pragma once

// Runtimes that accept a byte stream without calibration files (every channel disabled),
// and frame comparison for stream tests.

#include "api/runtime_impl.h"

#include <gtest/gtest.h>

#include <memory>

namespace tavelin_magsensor::test_support {

std::unique_ptr<RuntimeImpl> makeStreamingRuntime(double sampleRateHz = 120.0, std::int32_t handSide = Right);

// Exact equality of every field.
::testing::AssertionResult sameFrame(const Frame& a, const Frame& b);

} // namespace tavelin_magsensor::test_support
