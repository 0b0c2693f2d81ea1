#pragma once

// Orientation-pinch references: snapshots of the five coil attitudes (w, x, y, z per coil, hand
// model frame) while the thumb pinches each finger (positives) and in other poses (negatives).
// A record is filled once and then shared read-only.

#include <toml++/toml.h>

#include <array>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace calibengine {
struct CalibSession;
}

namespace tv_calib {

using PinchReference = std::array<double, 20>;

constexpr std::size_t kPinchPositiveCount = 4;
constexpr std::size_t kMaxNegativesPerTake = 32;
constexpr std::size_t kMaxPinchNegatives = 128;

struct OrientationPinchCalibration {
    bool ready = false;
    std::array<PinchReference, kPinchPositiveCount> positives{};
    std::vector<PinchReference> negatives;
};

// The attitude per coil that maximises the summed squared dot products with the usable frames
// (q and -q count alike). On a solver failure the coils before the failing one are written.
bool mean_orientation_positive(const calibengine::CalibSession& session, PinchReference* out, std::string* err);

// Up to 32 usable frames spread evenly over the take, first and last included. *out holds only
// the new samples on success and is unchanged on failure.
bool sample_orientation_negative(const calibengine::CalibSession& session, std::vector<PinchReference>* out,
                                 std::string* err);

// Reads the [orientation_pinch] table of a hand-calibration document; *out stays null when the
// document has none or on failure.
bool read_orientation_pinch(const toml::table& doc, std::shared_ptr<const OrientationPinchCalibration>* out,
                            std::string* err);

// False with the reader's text when the record holds 0 or more than 128 negatives: a table
// written from it could not be read back.
bool pinch_negatives_readable(const OrientationPinchCalibration& calib, std::string* err);

// Appends the table; numbers use the stream's notation at precision 12 (left set).
void write_orientation_pinch(std::ostream& os, const OrientationPinchCalibration& calib);

} // namespace tv_calib
