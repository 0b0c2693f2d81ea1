#pragma once

#include <QString>

#include <array>

namespace tav {

// Reads and rewrites a few values inside a hand-calibration document's text with regular
// expressions, never parsing and re-writing the whole document: spacing, comments and every
// other section stay byte for byte. Stateless; any thread may call these. Functions with a
// QString* error write the translated reason there on failure (when not null). An edit that
// fails part-way leaves *text partly edited: callers then drop it.

inline constexpr int kBoneFingers = 5;
inline constexpr int kBoneSegments = 3;
inline constexpr double kHeadingTrimLimitDeg = 15.0;

// Section-name order of the fingers and the keys of a [bone_lengths.finger] section.
inline constexpr std::array<const char*, kBoneFingers> kFingerKeys{"thumb", "index", "middle", "ring", "pinky"};
inline constexpr std::array<const char*, kBoneSegments> kBoneSegmentKeys{"mcp_to_pip", "pip_to_dip", "dip_to_tip"};

// The rigid pose of the glove's coil root in the user's hand calibration, as written.
struct BaseCalibration {
    std::array<double, 3> rotRpyDeg{};  // roll, pitch, yaw
    std::array<double, 3> posXyz{};     // metres
    double headingTrimDeg = 0.0;        // within +-kHeadingTrimLimitDeg
};

// One hand's finger segment lengths, index 3 x finger + segment (mcp_to_pip, pip_to_dip,
// dip_to_tip), fingers thumb to pinky.
struct BoneLengths {
    std::array<double, kBoneFingers * kBoneSegments> mm{};
};

// Per finger the lower bound of dip_to_tip: the larger of its coil and pad along_bone_mm.
struct DistalLimits {
    std::array<double, kBoneFingers> mm{};
};

// Not finite gives 0; then clamped to +-kHeadingTrimLimitDeg.
double clampHeadingTrimDeg(double degrees);

// The body of the first "[name]" anywhere (an indented header counts), after one line break,
// up to the next header line; empty when the section is missing.
QString tomlSectionBody(const QString& text, const QString& name);
// The first "[name]" at the start of a line, from the header to the next header line.
bool tomlSectionRange(const QString& text, const QString& name, int* start, int* end);
// Values are read as the hand IK library reads them, in TOML's number syntax (1_0.5, 0x0A, nan
// and the like included); a value that is not wholly a number is not read at all.
// Whether a "key =" line starts a line of the body.
bool tomlKeyPresent(const QString& body, const QString& key);
// The value of the first "key =" line; false when the key is missing or its value is no number.
bool readTomlNumber(const QString& body, const QString& key, double* value);
bool readTomlTriple(const QString& body, const QString& key, double* a, double* b, double* c);
// Rewrites the whole value of the first "key =" line, 3 decimals, unless it already reads as
// value; the rest of the line (spacing, comment) stays. False when the key is missing or its
// value is no number.
bool replaceTomlNumber(QString* text, const QString& key, double value);

bool parseBaseCalibration(const QString& text, BaseCalibration* out, QString* error);
// 0 when the key is missing; fails when [base_calibration] is, or the value is no number.
bool readHeadingTrimDeg(const QString& text, double* degrees, QString* error);
// Only a [base_calibration] header at the start of a line is edited; a missing key is added at
// the end of the section, a value that already reads as the trim stays as written, and a value
// that is no number is not rewritten (false).
bool setHeadingTrimDegInToml(QString* text, double degrees, QString* error);

// limits may be null when not needed.
bool parseBoneLengths(const QString& text, BoneLengths* lengths, DistalLimits* limits, QString* error);
bool validateBoneLengths(const BoneLengths& lengths, const DistalLimits& limits, QString* error);
bool setBoneLengthsInToml(QString* text, const BoneLengths& lengths, QString* error);
// Replaces (or appends) the bone_lengths, coil_offsets and coil_tx_bias sections of every finger
// with the default document's.
bool copySeedSections(QString* text, const QString& seedToml, QString* error);

}  // namespace tav
