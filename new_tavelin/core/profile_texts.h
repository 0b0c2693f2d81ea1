#pragma once

#include <QString>

namespace tav {

// Every user text of hand profiles, calibration-document edits, bone lengths and heading
// trim. Texts with %1 (and %2, %3) are filled by the caller.
enum class ProfileText {
    BaseMissingOutput,
    DegMissingOutput,
    TextMissing,
    BonesMissing,
    MissingBaseSection,
    BadRotRpy,
    BadPosXyz,
    MissingSection,        // %1 section
    MissingKey,            // %1 section, %2 key
    MissingAlongBone,      // %1 section
    DistalTooShort,        // %1 finger, %2 dip_to_tip, %3 limit
    SegmentNotPositive,    // %1 finger and segment
    SegmentOutOfRange,     // %1 finger and segment, %2 least, %3 most (mm)
    NotANumber,            // %1 field
    NotToml,               // %1 line, %2 toml++'s reason
    NestedTooDeep,         // %1 line, %2 levels
    ProximalSegment,
    MiddleSegment,
    DistalSegment,
    Thumb,
    Index,
    Middle,
    Ring,
    Pinky,
    CannotRewrite,         // %1 section, %2 key
    SeedMissingSection,    // %1 section
    NoBaseline,
    SignInFirst,
    CannotCreateUserCalib,
    BoneApplyBlocked,      // %1 reason
    BoneWriteFailed,       // %1 reason
    BoneWritten,           // %1 path
    BoneRecreateFailed,
    BoneRollbackFailed,    // %1 reason
    BoneLogLine,           // %1 text
    BoneRecreated,         // %1 hand
    BoneHandNotRunning,
    BaselineLoadFailed,    // %1 side, %2 reason
    LeftSide,
    RightSide,
    RestoreWriteFailed,    // %1 reason
    Restored,              // %1 path
    RestoreRecreateFailed,
    RestoreRollbackFailed,  // %1 reason
    CalibLogLine,          // %1 text
    RestoreRecreated,      // %1 hand
    TrimSaveFailed,        // %1 reason
    EditRefusedByIk,
};

// What an IK rebuild after a profile edit logs and reports.
struct ProfileRebuildTexts {
    ProfileText refused;         // the IK refused; the profile was rolled back
    ProfileText rollbackFailed;  // %1 reason: the rollback write failed as well
    ProfileText logLine;         // %1 text
    ProfileText rebuilt;         // %1 hand
};

// The text in the user's language (translation context "Tavelin").
QString profileText(ProfileText text);

}  // namespace tav
