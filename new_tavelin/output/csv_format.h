#pragma once

#include "output/export_frame.h"

#include <array>
#include <cstdint>
#include <string>

namespace tav {

// The four CSV files of a recording: names, header lines and row lines. Playback reads what
// these write.

constexpr int kCsvFileCount = 4;
constexpr int kCsvHands = 2;  // left, right
constexpr int kCsvJoints = 20;  // wrist-relative joints 1..20
constexpr int kCsvTips = kExportChannels;
constexpr int kCsvImuSensors = 1 + kExportChannels;  // source, then channels
constexpr std::array<int, kCsvFileCount> kCsvColumns = {124, 162, 98, 86};
inline constexpr std::array<const char*, kCsvFileCount> kCsvFileNames = {  // slot order
    "joints_position.csv", "joints_orientation.csv", "tips_trajectory.csv", "imu.csv"};

struct CsvJoint {
    float pos[3]{};   // metres, wrist-relative
    float quat[4]{};  // w, x, y, z
};
struct CsvTip {
    float pos[3]{};  // metres
    float quat[4]{};
    float confidencePercent = 0.0f;
    std::uint8_t valid = 0;
};
struct CsvImu {
    float accMps2[3]{};
    float gyroRadS[3]{};
    std::uint8_t valid = 0;
};

// One output row; a fresh row is zero but for identity quaternions.
struct CsvRow {
    std::uint64_t timestampNs = 0;
    std::uint64_t outputSeq = 0;
    std::int32_t frameIndex = 0;
    std::uint8_t ikValid = 0;
    std::uint8_t handMask = 0;  // bit 0 left, bit 1 right
    CsvJoint joints[kCsvHands][kCsvJoints];
    CsvTip tips[kCsvHands][kCsvTips];
    CsvImu imu[kCsvHands][kCsvImuSensors];

    CsvRow();
};

// One hand's half of a row; joints only when the frame holds the skeleton.
CsvRow buildCsvRow(const ExportHandFrame& frame);
// The left half with the right half's blocks: earlier non-zero time, larger frame index.
CsvRow pairCsvRows(const CsvRow& left, const CsvRow& right);

// Header line of a file slot, with its line feed.
std::string csvHeaderLine(int file);
// Appends the row's line, with its line feed, to each file's text.
void appendCsvLines(const CsvRow& row, std::array<std::string, kCsvFileCount>& out);

}  // namespace tav
