#pragma once

// The transmitter tilt read from a "Ric_tx_tilt.csv" beside a calibration file: nine
// numbers (column-major), no key column.

#include <Eigen/Core>

#include <filesystem>
#include <optional>
#include <string>

namespace tavelin_magsensor {

constexpr double kMaxTxTiltDeg = 5.0;

// The tilt for a calibration source path; the identity whenever no acceptable tilt is
// found (missing, unreadable, non-numeric, short, non-finite, degenerate, or tilted by
// more than kMaxTxTiltDeg). Never fails.
Eigen::Matrix3d loadTxTiltFile(const std::string& sourcePathUtf8);

// The first nine numbers of a numeric CSV file; empty when the file cannot be read, a
// field is not a number, fewer than nine numbers are found, or one of them is not finite.
std::optional<Eigen::Matrix3d> readTiltMatrix(const std::filesystem::path& path);

} // namespace tavelin_magsensor
