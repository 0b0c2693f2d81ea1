#pragma once

#include <QByteArrayView>
#include <QString>

#include <array>

namespace tav {

// Reads a hand-calibration document through toml++, as the hand IK library does, and edits it as
// text: an edit replaces the characters where toml++ says the value stands (or adds one line), so
// comments, layout, key spellings and every other value stay byte for byte. A document toml++
// refuses is refused, with toml++'s reason and line. A line an edit adds ends as the document's
// lines do. Stateless; any thread may call these.
// Functions with a QString* error write the translated reason there on failure (when not null).
// An edit that fails part-way leaves *text partly edited: callers then drop it.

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

// Why toml++ refuses the document's bytes (not UTF-8 among them), with its line; a document
// nested deeper than toml++ survives is refused before toml++ sees it. Empty when toml++ reads it.
QString tomlRefusal(QByteArrayView bytes);

// A section is a table's dotted name ("bone_lengths.index"). These read and write nothing when
// toml++ refuses the text.

// From the "[name]" header to the start of the next header's line; false when no header of its
// own writes the table (it is missing, inline, or in dotted keys).
bool tomlSectionRange(const QString& text, const QString& name, int* start, int* end);
// That range without the header's line; empty when there is none.
QString tomlSectionBody(const QString& text, const QString& name);
// Values as the hand IK library reads them: a number is a TOML float, or an integer.
bool tomlKeyPresent(const QString& text, const QString& section, const QString& key);
bool readTomlNumber(const QString& text, const QString& section, const QString& key, double* value);
// The first three numbers of an array of three or more.
bool readTomlTriple(const QString& text, const QString& section, const QString& key, double* a, double* b,
                    double* c);
// Rewrites the value, 3 decimals, unless it already reads as value. False when the key is missing
// or its value is no number.
bool replaceTomlNumber(QString* text, const QString& section, const QString& key, double value);

bool parseBaseCalibration(const QString& text, BaseCalibration* out, QString* error);
// 0 when the key is missing; fails when [base_calibration] is, or the value is no number.
bool readHeadingTrimDeg(const QString& text, double* degrees, QString* error);
// A missing key is added after the section's last value (or its header), a value that already
// reads as the trim stays as written, and a value that is no number is not rewritten (false).
bool setHeadingTrimDegInToml(QString* text, double degrees, QString* error);

// limits may be null when not needed.
bool parseBoneLengths(const QString& text, BoneLengths* lengths, DistalLimits* limits, QString* error);
bool validateBoneLengths(const BoneLengths& lengths, const DistalLimits& limits, QString* error);
bool setBoneLengthsInToml(QString* text, const BoneLengths& lengths, QString* error);
// Replaces (or appends) the bone_lengths, coil_offsets and coil_tx_bias sections of every finger
// with the default document's.
bool copySeedSections(QString* text, const QString& seedToml, QString* error);

}  // namespace tav
