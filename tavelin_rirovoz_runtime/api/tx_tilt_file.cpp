#include "api/tx_tilt_file.h"

#include "api/c_number_parse.h"
#include "api/rotation_math.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

namespace tavelin_magsensor {

namespace {

constexpr const char* kTiltFileName = "Ric_tx_tilt.csv";
constexpr double kMinTiltNorm = 1e-6;

bool isAcceptableTilt(const Eigen::Matrix3d& r)
{
    if (!r.allFinite() || r.norm() < kMinTiltNorm) {
        return false;
    }
    const double cosine = std::clamp((r.trace() - 1.0) * 0.5, -1.0, 1.0);
    return std::acos(cosine) * rot::kRadToDeg <= kMaxTxTiltDeg;
}

std::optional<Eigen::Matrix3d> readTilt(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<double> numbers;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::size_t start = 0;
        while (start <= line.size()) {
            const std::size_t comma = std::min(line.find(',', start), line.size());
            const std::string field = line.substr(start, comma - start);
            start = comma + 1;
            if (field.empty()) {
                continue;
            }
            const auto value = parseLeadingDouble(field);
            if (!value) {
                return std::nullopt;
            }
            numbers.push_back(*value);
        }
    }
    if (in.bad() || numbers.size() < 9) {
        return std::nullopt;
    }
    const Eigen::Matrix3d r = Eigen::Map<const Eigen::Matrix3d>(numbers.data());
    if (!r.allFinite()) {
        return std::nullopt;
    }
    return r;
}

} // namespace

std::optional<Eigen::Matrix3d> readTiltMatrix(const std::filesystem::path& path)
{
    try {
        return readTilt(path);
    } catch (...) {
        return std::nullopt;
    }
}

Eigen::Matrix3d loadTxTiltFile(const std::string& sourcePathUtf8)
{
    try {
        if (sourcePathUtf8.empty()) {
            return Eigen::Matrix3d::Identity();
        }
        const std::filesystem::path source = std::filesystem::u8path(sourcePathUtf8);
        std::optional<Eigen::Matrix3d> tilt = readTiltMatrix(source.parent_path() / kTiltFileName);
        if (!tilt && source.extension() == ".csv") {
            tilt = readTiltMatrix(source);
        }
        return tilt && isAcceptableTilt(*tilt) ? *tilt : Eigen::Matrix3d::Identity();
    } catch (...) {
        return Eigen::Matrix3d::Identity();
    }
}

} // namespace tavelin_magsensor
