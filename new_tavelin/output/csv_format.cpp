/*
 * Turns exported hand frames into the text of four parallel CSV files. buildCsvRow fills one
 * hand's half of a CsvRow, pairCsvRows joins a left and a right half, and appendCsvLines writes
 * the row as one line per file. csvHeaderLine builds the matching column names, so its loops and
 * those of appendCsvLines must keep the same order and number of fields. Each line opens with the
 * same time and sequence number, which ties the four files together.
 */
#include "output/csv_format.h"

#include "output/fixed_decimal.h"

#include <algorithm>
#include <cstdio>

namespace tav {

namespace {

constexpr int kDecimals = 6;
constexpr int kConfidenceDecimals = 1;
constexpr float kMPerMm = 0.001f;
constexpr float kPercent = 100.0f;
constexpr char kHandLetters[kCsvHands] = {'L', 'R'};
constexpr const char* kTipNames[kCsvTips] = {"thumb", "index", "middle", "ring", "pinky", "forearm"};
constexpr const char* kImuNames[kCsvImuSensors] = {"tx", "thumb", "index", "middle", "ring", "pinky", "forearm"};
constexpr const char* kPositionAxes[3] = {"x", "y", "z"};
constexpr const char* kQuatAxes[4] = {"qw", "qx", "qy", "qz"};
// Fields that stand in for a sensor without data: a tip has 3 position, 4 quaternion and 1
// confidence value, an IMU has 3 acceleration and 3 gyro values.
constexpr int kTipNan = 8;
constexpr int kImuNan = 6;

void setIdentity(float* q)
{
    q[0] = 1.0f;
    q[1] = q[2] = q[3] = 0.0f;
}

void appendFloats(std::string& out, const float* v, int n)
{
    for (int i = 0; i < n; ++i) {
        appendFixed(out, v[i], kDecimals);
        out.push_back(',');
    }
}

// Missing values still take up their columns, so every line keeps the field count of its header.
void appendNan(std::string& out, int n)
{
    for (int i = 0; i < n; ++i) {
        out.append("nan,");
    }
}

void appendColumn(std::string& out, const char* format, char hand, const char* a, const char* b = "")
{
    char text[64];
    // For hand L, "j00" and "x" the text is "L_j00_x,". The returned length is used unchecked, so
    // a name must stay below 64 characters.
    const int n = std::snprintf(text, sizeof(text), format, hand, a, b);
    out.append(text, std::size_t(n));
}

// The line so far ends in a comma, which becomes the line feed.
void endLine(std::string& out) { out.back() = '\n'; }

}  // namespace

// Joint blocks are written even for an absent hand, so their quaternions must start as valid
// rotations and not as four zeros.
CsvRow::CsvRow()
{
    for (int h = 0; h < kCsvHands; ++h) {
        for (CsvJoint& j : joints[h]) {
            setIdentity(j.quat);
        }
        for (CsvTip& t : tips[h]) {
            setIdentity(t.quat);
        }
    }
}

CsvRow buildCsvRow(const ExportHandFrame& e)
{
    CsvRow row;
    row.timestampNs = e.hostTimeNs;
    row.frameIndex = e.frameCounter;
    row.ikValid = e.ikValid;
    // Any non-zero hand goes to slot 1. The mask is then 1 for left and 2 for right, and pairing
    // gives 3.
    const int h = e.hand != 0 ? 1 : 0;
    row.handMask = std::uint8_t(1 << h);
    if (e.ikValid) {
        for (int j = 0; j < kCsvJoints; ++j) {
            // The wrist at index 0 is left out, so column j00 holds wristJoints[1] and j19 holds
            // wristJoints[20].
            std::copy_n(e.wristJoints[j + 1].pos, 3, row.joints[h][j].pos);
            std::copy_n(e.wristJoints[j + 1].quat, 4, row.joints[h][j].quat);
        }
    }
    for (int k = 0; k < kCsvTips; ++k) {
        CsvTip& tip = row.tips[h][k];
        for (int a = 0; a < 3; ++a) {
            // Millimetres to metres: 250 becomes 0.25.
            tip.pos[a] = e.channelPosMm[k][a] * kMPerMm;
        }
        std::copy_n(e.channelQuat[k], 4, tip.quat);
        // A fraction becomes a percentage: 0.875 is stored as 87.5.
        tip.confidencePercent = e.channelConfidence[k] * kPercent;
        tip.valid = e.channelValid[k];
    }
    CsvImu& source = row.imu[h][0];
    std::copy_n(e.sourceAccMps2, 3, source.accMps2);
    std::copy_n(e.sourceGyroRadS, 3, source.gyroRadS);
    source.valid = e.sourceImuValid;
    for (int k = 0; k < kExportChannels; ++k) {
        // Slot 0 belongs to the source, so channel k lands in k + 1, in the order of kImuNames.
        CsvImu& imu = row.imu[h][k + 1];
        std::copy_n(e.channelAccMps2[k], 3, imu.accMps2);
        std::copy_n(e.channelGyroRadS[k], 3, imu.gyroRadS);
        imu.valid = e.channelImuValid[k];
    }
    return row;
}

// Expects the left hand's data in slot 0 of left and the right hand's in slot 1 of right. Fields
// not touched below, such as outputSeq, come from the left half.
CsvRow pairCsvRows(const CsvRow& left, const CsvRow& right)
{
    CsvRow row = left;
    std::copy(std::begin(right.joints[1]), std::end(right.joints[1]), row.joints[1]);
    std::copy(std::begin(right.tips[1]), std::end(right.tips[1]), row.tips[1]);
    std::copy(std::begin(right.imu[1]), std::end(right.imu[1]), row.imu[1]);
    row.handMask |= 2;
    // Zero means no time. Left 100 with right 90 gives 90, left 100 with right 0 stays 100, and
    // left 0 takes whatever the right half has.
    if (left.timestampNs == 0 || (right.timestampNs != 0 && right.timestampNs < left.timestampNs)) {
        row.timestampNs = right.timestampNs;
    }
    // Compared as unsigned, so a counter that has passed the signed range and reads as negative
    // still ranks above the smaller values before it.
    row.frameIndex = std::int32_t(std::max(std::uint32_t(left.frameIndex), std::uint32_t(right.frameIndex)));
    row.ikValid = left.ikValid | right.ikValid;
    return row;
}

// The column totals must match kCsvColumns: 4 + 2 x 20 x 3 = 124, 2 + 2 x 20 x 4 = 162, 2 + 2 x 6
// x 8 = 98 and 2 + 2 x 7 x 6 = 86. All left columns come before the right ones.
std::string csvHeaderLine(int file)
{
    std::string out = file == 0 ? "timestamp_ns,output_seq,frame_index,flags," : "timestamp_ns,output_seq,";
    for (const char hand : kHandLetters) {
        switch (file) {
        case 0:
        case 1:
            for (int j = 0; j < kCsvJoints; ++j) {
                char name[8];
                std::snprintf(name, sizeof(name), "j%02d", j);
                const int count = file == 0 ? 3 : 4;
                for (int k = 0; k < count; ++k) {
                    appendColumn(out, "%c_%s_%s,", hand, name, file == 0 ? kPositionAxes[k] : kQuatAxes[k]);
                }
            }
            break;
        case 2:
            for (const char* tip : kTipNames) {
                for (const char* field : {"x", "y", "z", "qw", "qx", "qy", "qz", "conf"}) {
                    appendColumn(out, "%c_%s_%s,", hand, tip, field);
                }
            }
            break;
        default:
            for (const char* sensor : kImuNames) {
                for (const char* field : {"ax", "ay", "az", "gx", "gy", "gz"}) {
                    appendColumn(out, "%c_%s_%s,", hand, sensor, field);
                }
            }
            break;
        }
    }
    endLine(out);
    return out;
}

void appendCsvLines(const CsvRow& row, std::array<std::string, kCsvFileCount>& out)
{
    for (std::string& line : out) {
        appendUnsigned(line, row.timestampNs);
        line.push_back(',');
        appendUnsigned(line, row.outputSeq);
        line.push_back(',');
    }
    std::string& positions = out[0];
    appendInt(positions, row.frameIndex);
    positions.push_back(',');
    appendUnsigned(positions, row.handMask);
    positions.push_back(',');
    for (int h = 0; h < kCsvHands; ++h) {
        const bool present = row.handMask & (1 << h);
        // Joints are written whether or not the hand is present: a missing skeleton shows as zero
        // positions and identity quaternions, while missing tips and IMUs show as nan.
        for (const CsvJoint& j : row.joints[h]) {
            appendFloats(positions, j.pos, 3);
            appendFloats(out[1], j.quat, 4);
        }
        for (const CsvTip& tip : row.tips[h]) {
            if (present && tip.valid) {
                appendFloats(out[2], tip.pos, 3);
                appendFloats(out[2], tip.quat, 4);
                appendFixed(out[2], tip.confidencePercent, kConfidenceDecimals);
                out[2].push_back(',');
            } else {
                appendNan(out[2], kTipNan);
            }
        }
        for (const CsvImu& imu : row.imu[h]) {
            if (present && imu.valid) {
                appendFloats(out[3], imu.accMps2, 3);
                appendFloats(out[3], imu.gyroRadS, 3);
            } else {
                appendNan(out[3], kImuNan);
            }
        }
    }
    for (std::string& line : out) {
        endLine(line);
    }
}

}  // namespace tav
