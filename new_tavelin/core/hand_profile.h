#pragma once

#include "core/hand_frame_snapshot.h"

#include <QByteArray>
#include <QString>

#include <array>

namespace tav {

// The rigid pose of the glove's coil root in the user's hand calibration.
struct BaseCalibration {
    std::array<double, 3> rotRpyDeg{};
    std::array<double, 3> posXyz{};
    double headingTrimDeg = 0.0;
};

// Turns a user's hand-calibration document into the hand profile when only the
// document exists (the document is then removed). True when nothing was needed.
bool syncUserHandProfile(HandId hand, const QString& userName, QString* error);

// A profile ("TVP1") or a plain TOML file, as TOML text.
bool readHandProfileToml(const QString& path, QByteArray* toml, QString* error);

// The hand IK's built-in seed document of the hand.
bool defaultCalibToml(HandId hand, QByteArray* toml, QString* error);

// Writes the document as the hand profile at path (folders created, file replaced whole).
bool writeHandProfile(const QString& path, const QString& toml, QString* error);

// heading_trim_deg of [base_calibration]: 0 when the key is missing, non-finite as 0, clamped
// to +-15 degrees. False without the section.
bool readHeadingTrimDeg(const QString& toml, double* deg, QString* error);

// Sets heading_trim_deg (clamped, 3 decimals) in the [base_calibration] section whose header
// starts a line, keeping the rest of the text; the key is appended to the section when missing.
bool setHeadingTrimDegInToml(QString* toml, double deg, QString* error);

// Reads [base_calibration] rot_rpy, pos_xyz (3 numbers each) and heading_trim_deg.
bool parseBaseCalibration(const QByteArray& toml, BaseCalibration* out, QString* error);

}  // namespace tav
