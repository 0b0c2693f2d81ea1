/*
 * Converts a hand calibration between TOML text and SeedCalib and replaces its file in two steps.
 * Both loaders go through parse_and_read into seed_from_table, which fills a local record, checks
 * each table while reading it, supplies defaults for absent pads and assigns the result last.
 * Writing runs the other way: the record is checked, formatted, written to a temp file by the
 * stage step and moved over the target by the commit step. Documents hold angles in degrees, with
 * the base rotation kept in memory as a matrix, and knuckle positions in millimetres, kept in
 * memory as metres.
 */
#include "frontend/seed_calib.h"

#include "frontend/failure.h"
#include "frontend/file_replace.h"
#include "frontend/fixed_text.h"
#include "frontend/toml_source.h"
#include "kinematics/hand_document.h"
#include "kinematics/transform.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace tv_calib {
namespace {

using calibengine::fail;

constexpr double kDegToRad = 3.141592653589793 / 180.0;
constexpr double kRadToDeg = 57.29577951308232;
// At or below this cosine of pitch, R_to_rpy_deg treats roll and yaw as turns about one shared
// axis.
constexpr double kGimbalCosLimit = 1e-8;
constexpr double kDefaultPadPalmOffsetMm = 7.0;
// In metres, so 3 mm to either side; limited_palm_y applies it to each finger but the thumb.
constexpr double kPalmMcpYLimitM = 0.003;
constexpr double kMmPerM = 1000.0;
// Shared by the bone_lengths output and along_bone_text, which must judge a distance against the
// bone length exactly as it will be written.
constexpr int kBoneDecimals = 3;
// Written names; the fifth finger is "pinky" in documents.
constexpr const char* kWrittenFingerNames[kFingerCount] = {"thumb", "index", "middle", "ring", "pinky"};

std::string canonical_name(int finger) { return std::string(kin::kDocumentFingerNames[finger]); }

// A number the document holds as `kind`: finite and within its range.
bool check_value(kin::DocumentValue kind, const std::string& dotted, double value, std::string* err)
{
    // `dotted` is used just for the message. OutOfRange leaves the switch for the final return, so
    // the text there can name the permitted range.
    switch (kin::documentFault(kind, value)) {
    case kin::DocumentFault::None:
        return true;
    case kin::DocumentFault::NotFinite:
        return fail(err, dotted + ": not a finite number");
    case kin::DocumentFault::Negative:
        return fail(err, dotted + ": must not be negative");
    case kin::DocumentFault::OutOfRange:
        break;
    }
    return fail(err, dotted + ": outside " + kin::documentRangeText(kind));
}

bool check_values(kin::DocumentValue kind, const std::string& dotted, const Eigen::Vector3d& values, std::string* err)
{
    // Stops at the first bad component; the message names the whole array, not the index.
    return check_value(kind, dotted, values[0], err) && check_value(kind, dotted, values[1], err) &&
           check_value(kind, dotted, values[2], err);
}

bool read_number(const toml::table& table, const std::string& dotted, const char* key, kin::DocumentValue kind,
                 double* out, std::string* err)
{
    // `key` is what gets looked up, `dotted` is the full path for messages. *out is written only
    // after the value has passed its check.
    const toml::node* node = table.get(key);
    if (node == nullptr) {
        return fail(err, "missing " + dotted);
    }
    const auto value = kin::documentNumber(node);
    if (!value) {
        return fail(err, "expected number in " + dotted);
    }
    if (!check_value(kind, dotted, *value, err)) {
        return false;
    }
    *out = *value;
    return true;
}

bool read_triple(const toml::array& array, const std::string& dotted, Eigen::Vector3d* out, std::string* err)
{
    // Elements after the third are ignored. Neither finiteness nor range is tested here, so
    // callers follow up with check_values. On failure *out may already hold the first components.
    if (array.size() < 3) {
        return fail(err, dotted + ": need 3 numbers");
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const auto value = kin::documentNumber(array.get(i));
        if (!value) {
            return fail(err, "expected number in " + dotted);
        }
        (*out)[static_cast<Eigen::Index>(i)] = *value;
    }
    return true;
}

// Visits the finger tables of `table` in ascending key order (non-tables skipped); a later key
// naming the same finger overwrites an earlier one.
template <typename Visit>
bool for_each_finger(const toml::table& table, std::string* err, Visit&& visit)
{
    // A visitor that returns false must have set the error text itself, since the loop adds none.
    // An empty table succeeds without a visit, so callers that need each finger keep their own
    // flags.
    for (const auto& [key, node] : table) {
        const toml::table* sub = node.as_table();
        if (sub == nullptr) {
            continue;
        }
        const int finger = kin::fingerIndexFromKey(key.str());
        if (finger < 0) {
            return fail(err, "unknown finger " + std::string(key.str()));
        }
        if (!visit(finger, *sub)) {
            return false;
        }
    }
    return true;
}

std::string fixed(double value, int decimals) { return calibengine::fixed_text(value, decimals); }

std::string fixed_triple(double a, double b, double c, int decimals)
{
    return "[" + fixed(a, decimals) + ", " + fixed(b, decimals) + ", " + fixed(c, decimals) + "]";
}

// A TOML basic string: every ordinary value comes out between quotes unchanged.
std::string toml_basic_string(const std::string& text)
{
    std::string out = "\"";
    for (const char ch : text) {
        // Without the unsigned cast, bytes of 0x80 and above could be negative where char is
        // signed and would be taken for control characters; this way UTF-8 text passes through
        // unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\u%04X", c);
                out += escaped;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

double limited_palm_y(int finger, double yM)
{
    // Finger 0, the thumb, passes unchanged. For the others 0.005 becomes 0.003 and -0.001 stays.
    return finger == 0 ? yM : std::clamp(yM, -kPalmMcpYLimitM, kPalmMcpYLimitM);
}

// Coils and pads lie on their distal bones.
bool along_bones_fit(const SeedCalib& calib, std::string* err)
{
    for (int f = 0; f < kFingerCount; ++f) {
        const std::string bone = "bone_lengths." + canonical_name(f) + ".dip_to_tip";
        // Column 2 of bone_lengths_mm is dip_to_tip, the bone that carries both coil and pad.
        if (!kin::alongBoneFits(calib.coil_along_bone_mm[f], calib.bone_lengths_mm(f, 2))) {
            return fail(err, "coil_geometry." + canonical_name(f) + ".along_bone_mm: beyond " + bone);
        }
        if (!kin::alongBoneFits(calib.pad_along_bone_mm[f], calib.bone_lengths_mm(f, 2))) {
            return fail(err, "pad_geometry." + canonical_name(f) + ".along_bone_mm: beyond " + bone);
        }
    }
    return true;
}

// The number a reader gets back from `value` written with `decimals`.
double written_value(double value, int decimals)
{
    const std::string text = fixed(value, decimals);
    double parsed = 0.0;
    // std::from_chars ignores the locale, so the decimal point is read the same way everywhere.
    std::from_chars(text.data(), text.data() + text.size(), parsed);
    return parsed;
}

// An along-bone distance with `decimals` that stays within the written dip_to_tip: rounding to
// nearest could carry 12.96 beside 12.97 up to 13.0, beyond the bone; then the largest
// distance of that precision on the bone is written.
std::string along_bone_text(double alongMm, double dipToTipMm, int decimals)
{
    const std::string text = fixed(alongMm, decimals);
    const double dipWritten = written_value(dipToTipMm, kBoneDecimals);
    // The comparison uses both numbers as they will stand in the document, because that is what
    // the reader's own fit check sees after rounding.
    if (kin::alongBoneFits(written_value(alongMm, decimals), dipWritten)) {
        return text;
    }
    // Rounds down on the written bone length: for 12.97 and one decimal, floor(129.7) / 10 gives
    // 12.9, one step below the 13.0 that did not fit.
    const double scale = std::pow(10.0, decimals);
    return fixed(std::floor(dipWritten * scale) / scale, decimals);
}

bool parse_and_read(bool isPath, const std::string& source, SeedCalib* out, std::string* err)
{
    // `source` is a file path or the TOML text itself, depending on isPath. Old error text is
    // cleared first, so after success *err is empty.
    if (out == nullptr) {
        return fail(err, "out is null");
    }
    if (err != nullptr) {
        err->clear();
    }
    toml::table doc;
    std::string description;
    if (!calibengine::parse_toml_source(isPath, source, &doc, &description)) {
        return fail(err, "TOML parse error: " + description);
    }
    return seed_from_table(doc, out, err);
}

} // namespace

Eigen::Matrix3d rpy_deg_to_R(double roll_deg, double pitch_deg, double yaw_deg)
{
    return kin::rotationFromRpy(roll_deg * kDegToRad, pitch_deg * kDegToRad, yaw_deg * kDegToRad);
}

Eigen::Vector3d R_to_rpy_deg(const Eigen::Matrix3d& R)
{
    // For a yaw-pitch-roll product, R(2,0) is minus the sine of pitch. The cosine is taken as the
    // non-negative root, which keeps pitch within -90 to 90 degrees; max() covers s rounded
    // slightly past 1, where the root would be NaN. For s = 0.5, c is about 0.866 and pitch 30
    // degrees.
    const double s = -R(2, 0);
    const double c = std::sqrt(std::max(0.0, 1.0 - s * s));
    double roll, pitch, yaw;
    if (c > kGimbalCosLimit) {
        pitch = std::atan2(s, c);
        roll = std::atan2(R(2, 1), R(2, 2));
        yaw = std::atan2(R(1, 0), R(0, 0));
    } else {
        // With pitch at 90 degrees the entries used above for roll and yaw vanish, and just the
        // combination of the two angles is determined. Roll is set to 0 and yaw takes the whole
        // turn, read from the second column, which is then (-sin yaw, cos yaw, 0).
        pitch = std::asin(std::clamp(s, -1.0, 1.0));
        roll = 0.0;
        yaw = std::atan2(-R(0, 1), R(1, 1));
    }
    return Eigen::Vector3d(roll, pitch, yaw) * kRadToDeg;
}

bool seed_from_table(const toml::table& doc, SeedCalib* out, std::string* err)
{
    // Filled locally and moved to *out at the very end, so a failed read leaves the caller's
    // record as it was.
    SeedCalib calib;
    calib.hand = "right";
    if (const auto* hand = doc.get_as<std::string>("hand")) {
        // Trims spaces and tabs and lowers ASCII letters, so "  Left " becomes "left". A text of
        // blanks alone becomes empty, not the default "right", which applies when the key is
        // absent or not a string.
        std::string text = hand->get();
        const auto first = text.find_first_not_of(" \t");
        text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t") - first + 1);
        for (char& c : text) {
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        calib.hand = text;
    }

    const toml::table* base = doc.get_as<toml::table>("base_calibration");
    if (base == nullptr) {
        return fail(err, "missing [base_calibration]");
    }
    const toml::array* rot = base->get_as<toml::array>("rot_rpy");
    // get_as yields null for an absent key and for a value of another type, so one message covers
    // both.
    const toml::array* pos = base->get_as<toml::array>("pos_xyz");
    if (rot == nullptr || pos == nullptr) {
        return fail(err, "base_calibration needs rot_rpy and pos_xyz arrays");
    }
    Eigen::Vector3d rpy;
    // The order matters: both triples must be read before check_values looks at them, and the
    // matrix below is built from angles that have passed.
    if (!read_triple(*rot, "base_calibration.rot_rpy", &rpy, err) ||
        !read_triple(*pos, "base_calibration.pos_xyz", &calib.base_pos_m, err) ||
        !check_values(kin::DocumentValue::AngleDeg, "base_calibration.rot_rpy", rpy, err) ||
        !check_values(kin::DocumentValue::BasePositionM, "base_calibration.pos_xyz", calib.base_pos_m, err)) {
        return false;
    }
    calib.base_R = rpy_deg_to_R(rpy[0], rpy[1], rpy[2]);

    // Record which fingers had a complete table. The numbers themselves cannot show this, because
    // a field left untouched looks like one read from the document.
    std::array<bool, kFingerCount> hasBones{}, hasCoil{}, hasPad{};
    const toml::table* bones = doc.get_as<toml::table>("bone_lengths");
    if (bones == nullptr) {
        return fail(err, "missing [bone_lengths]");
    }
    const bool bonesOk = for_each_finger(*bones, err, [&](int f, const toml::table& t) {
        const std::string name = "bone_lengths." + canonical_name(f) + ".";
        const char* keys[3] = {"mcp_to_pip", "pip_to_dip", "dip_to_tip"};
        for (int k = 0; k < 3; ++k) {
            if (!read_number(t, name + keys[k], keys[k], kin::DocumentValue::BoneLengthMm, &calib.bone_lengths_mm(f, k),
                             err)) {
                return false;
            }
        }
        // The assignment is intended: it marks the finger and returns true to for_each_finger.
        return hasBones[f] = true;
    });
    if (!bonesOk) {
        return false;
    }

    const toml::table* coil = doc.get_as<toml::table>("coil_geometry");
    if (coil == nullptr) {
        return fail(err, "missing [coil_geometry]");
    }
    const bool coilOk = for_each_finger(*coil, err, [&](int f, const toml::table& t) {
        const std::string name = "coil_geometry." + canonical_name(f) + ".";
        // The flag is set by the last term of the chain, so it is reached only after both numbers
        // were read, and its value true lets the loop continue.
        return read_number(t, name + "along_bone_mm", "along_bone_mm", kin::DocumentValue::CoilAlongBoneMm,
                           &calib.coil_along_bone_mm[f], err) &&
               read_number(t, name + "dorsal_offset_mm", "dorsal_offset_mm", kin::DocumentValue::CoilDorsalOffsetMm,
                           &calib.coil_dorsal_offset_mm[f], err) &&
               (hasCoil[f] = true);
    });
    if (!coilOk) {
        return false;
    }

    // The table is optional, but a finger listed in it must give both numbers; a partial entry
    // fails instead of falling back to the defaults applied further down.
    if (const toml::table* pad = doc.get_as<toml::table>("pad_geometry")) {
        const bool ok = for_each_finger(*pad, err, [&](int f, const toml::table& t) {
            const std::string name = "pad_geometry." + canonical_name(f) + ".";
            return read_number(t, name + "along_bone_mm", "along_bone_mm", kin::DocumentValue::PadAlongBoneMm,
                               &calib.pad_along_bone_mm[f], err) &&
                   read_number(t, name + "palm_offset_mm", "palm_offset_mm", kin::DocumentValue::PadPalmOffsetMm,
                               &calib.pad_palm_offset_mm[f], err) &&
                   (hasPad[f] = true);
        });
        if (!ok) {
            return false;
        }
    }

    // Optional as well: a finger not listed keeps the values SeedCalib starts with. Angles stay in
    // degrees here, unlike the base rotation, which becomes a matrix.
    if (const toml::table* offsets = doc.get_as<toml::table>("coil_offsets")) {
        const bool ok = for_each_finger(*offsets, err, [&](int f, const toml::table& t) {
            const std::string name = "coil_offsets." + canonical_name(f);
            const toml::array* r = t.get_as<toml::array>("rot_rpy");
            const toml::array* p = t.get_as<toml::array>("pos_xyz");
            if (r == nullptr || p == nullptr) {
                return fail(err, name + " needs rot_rpy and pos_xyz");
            }
            Eigen::Vector3d rpyDeg, posM;
            if (!read_triple(*r, name + ".rot_rpy", &rpyDeg, err) || !read_triple(*p, name + ".pos_xyz", &posM, err) ||
                !check_values(kin::DocumentValue::AngleDeg, name + ".rot_rpy", rpyDeg, err) ||
                !check_values(kin::DocumentValue::CoilOffsetPositionM, name + ".pos_xyz", posM, err)) {
                return false;
            }
            calib.coil_offset_rpy_deg.row(f) = rpyDeg.transpose();
            calib.coil_offset_pos_m.row(f) = posM.transpose();
            return true;
        });
        if (!ok) {
            return false;
        }
    }

    // Holds a translation per finger, in metres, without a rotation.
    if (const toml::table* bias = doc.get_as<toml::table>("coil_tx_bias")) {
        const bool ok = for_each_finger(*bias, err, [&](int f, const toml::table& t) {
            const std::string name = "coil_tx_bias." + canonical_name(f);
            const toml::array* p = t.get_as<toml::array>("pos_xyz");
            if (p == nullptr) {
                return fail(err, name + " needs pos_xyz");
            }
            Eigen::Vector3d posM;
            if (!read_triple(*p, name + ".pos_xyz", &posM, err) ||
                !check_values(kin::DocumentValue::TxBiasPositionM, name + ".pos_xyz", posM, err)) {
                return false;
            }
            calib.coil_tx_bias_m.row(f) = posM.transpose();
            return true;
        });
        if (!ok) {
            return false;
        }
    }

    // Runs after the tables above, because it needs their flags, and before along_bones_fit,
    // because that check also reads the pad distances filled in here. A finger without a pad entry
    // gets the coil's distance along the bone and a palm offset of 7 mm.
    for (int f = 0; f < kFingerCount; ++f) {
        if (!hasBones[f] || !hasCoil[f]) {
            return fail(err, "seed toml missing finger " + canonical_name(f));
        }
        if (!hasPad[f]) {
            calib.pad_along_bone_mm[f] = calib.coil_along_bone_mm[f];
            calib.pad_palm_offset_mm[f] = kDefaultPadPalmOffsetMm;
        }
    }
    if (!along_bones_fit(calib, err)) {
        return false;
    }

    const toml::table* palm = doc.get_as<toml::table>("palm_mcp");
    // An empty table counts as absent and leaves has_palm_mcp alone. This loop does not use
    // for_each_finger because here an entry that is not a table is an error, not something to
    // skip.
    if (palm != nullptr && !palm->empty()) {
        for (const auto& [key, node] : *palm) {
            const toml::table* sub = node.as_table();
            if (sub == nullptr) {
                return fail(err, "palm_mcp." + std::string(key.str()) + " must be a table");
            }
            const int f = kin::fingerIndexFromKey(key.str());
            if (f < 0) {
                return fail(err, "unknown finger " + std::string(key.str()));
            }
            const std::string name = "palm_mcp." + canonical_name(f);
            const toml::array* xyz = sub->get_as<toml::array>("xyz_mm");
            if (xyz == nullptr) {
                return fail(err, name + " needs xyz_mm (polar is display-only)");
            }
            Eigen::Vector3d mm;
            if (!read_triple(*xyz, name + ".xyz_mm", &mm, err)) {
                return false;
            }
            // Millimetres in the document, metres in the record: 85 becomes 0.085. The range check
            // below works on the millimetre values as read, before the sideways limit is applied.
            const Eigen::Vector3d m = mm / kMmPerM;
            if (!m.allFinite()) {
                return fail(err, name + ": non-finite xyz");
            }
            if (!check_values(kin::DocumentValue::KnucklePositionMm, name + ".xyz_mm", mm, err)) {
                return false;
            }
            calib.palm_mcp_m.row(f) = m.transpose();
        }
        calib.has_palm_mcp = true;
        // Starts at 1 because the thumb has no limit. A document value of y = 5 mm is accepted if
        // in range and then kept as 0.003 m.
        for (int f = 1; f < kFingerCount; ++f) {
            calib.palm_mcp_m(f, 1) = limited_palm_y(f, calib.palm_mcp_m(f, 1));
        }
    }

    if (!read_orientation_pinch(doc, &calib.orientation_pinch, err)) {
        return false;
    }
    *out = std::move(calib);
    return true;
}

bool check_hand_calibration(const SeedCalib& calib, std::string* err)
{
    using kin::DocumentValue;
    // Applies the reader's value kinds and fit check to a record in memory, so that a document is
    // not written with values the loader would refuse. The matrix is turned into degrees first, as
    // the formatter does, since the limits apply to the written angles.
    if (!check_values(DocumentValue::AngleDeg, "base_calibration.rot_rpy", R_to_rpy_deg(calib.base_R), err) ||
        !check_values(DocumentValue::BasePositionM, "base_calibration.pos_xyz", calib.base_pos_m, err)) {
        return false;
    }
    const char* boneKeys[3] = {".mcp_to_pip", ".pip_to_dip", ".dip_to_tip"};
    for (int f = 0; f < kFingerCount; ++f) {
        const std::string finger = canonical_name(f);
        for (int k = 0; k < 3; ++k) {
            if (!check_value(DocumentValue::BoneLengthMm, "bone_lengths." + finger + boneKeys[k],
                             calib.bone_lengths_mm(f, k), err)) {
                return false;
            }
        }
        // The knuckle is tested as it will be written, in millimetres and with y already limited,
        // so a large y on a finger other than the thumb does not fail by itself. The result counts
        // only when has_palm_mcp is set, as the table is left out otherwise.
        const Eigen::Vector3d knuckleMm(calib.palm_mcp_m(f, 0) * kMmPerM,
                                        limited_palm_y(f, calib.palm_mcp_m(f, 1)) * kMmPerM,
                                        calib.palm_mcp_m(f, 2) * kMmPerM);
        if (!check_value(DocumentValue::CoilAlongBoneMm, "coil_geometry." + finger + ".along_bone_mm",
                         calib.coil_along_bone_mm[f], err) ||
            !check_value(DocumentValue::CoilDorsalOffsetMm, "coil_geometry." + finger + ".dorsal_offset_mm",
                         calib.coil_dorsal_offset_mm[f], err) ||
            !check_value(DocumentValue::PadAlongBoneMm, "pad_geometry." + finger + ".along_bone_mm",
                         calib.pad_along_bone_mm[f], err) ||
            !check_value(DocumentValue::PadPalmOffsetMm, "pad_geometry." + finger + ".palm_offset_mm",
                         calib.pad_palm_offset_mm[f], err) ||
            !check_values(DocumentValue::AngleDeg, "coil_offsets." + finger + ".rot_rpy",
                          calib.coil_offset_rpy_deg.row(f).transpose(), err) ||
            !check_values(DocumentValue::CoilOffsetPositionM, "coil_offsets." + finger + ".pos_xyz",
                          calib.coil_offset_pos_m.row(f).transpose(), err) ||
            !check_values(DocumentValue::TxBiasPositionM, "coil_tx_bias." + finger + ".pos_xyz",
                          calib.coil_tx_bias_m.row(f).transpose(), err) ||
            (calib.has_palm_mcp &&
             !check_values(DocumentValue::KnucklePositionMm, "palm_mcp." + finger + ".xyz_mm", knuckleMm, err))) {
            return false;
        }
    }
    // This tests the unrounded distances; what rounding does to them is dealt with by
    // along_bone_text during formatting.
    return along_bones_fit(calib, err);
}

bool load_seed_toml(const std::string& path, SeedCalib* out, std::string* err)
{
    return parse_and_read(true, path, out, err);
}

bool load_seed_toml_string(const std::string& text, SeedCalib* out, std::string* err)
{
    return parse_and_read(false, text, out, err);
}

bool format_hand_calibration_toml(const SeedCalib& calib, std::string* out_text, std::string* err)
{
    if (out_text == nullptr) {
        return fail(err, "out_text is null");
    }
    if (err != nullptr) {
        err->clear();
    }
    // Only the number of negatives is checked here. Ranges are the job of check_hand_calibration,
    // which the stage step calls first; a direct caller has to do that separately.
    if (calib.orientation_pinch && !pinch_negatives_readable(*calib.orientation_pinch, err)) {
        return false;
    }
    std::ostringstream os;
    // A new stream takes the global locale, which might print a decimal comma or digit grouping.
    // The pinch numbers go straight through this stream, so it is fixed to the classic form that
    // TOML needs.
    os.imbue(std::locale::classic());
    os << "schema_version = 1\n"
       << "hand = " << toml_basic_string(calib.hand) << "\n\n";
    const Eigen::Vector3d rpy = R_to_rpy_deg(calib.base_R);
    os << "[base_calibration]\n"
       << "rot_rpy = " << fixed_triple(rpy[0], rpy[1], rpy[2], 3) << "  # roll, pitch, yaw (degree)\n"
       << "pos_xyz = " << fixed_triple(calib.base_pos_m[0], calib.base_pos_m[1], calib.base_pos_m[2], 5)
       << "  # x, y, z (meters)\n\n";
    // Table names use the written finger names, while error messages use canonical_name. The
    // reader resolves keys through fingerIndexFromKey.
    const auto header = [&](const char* table, int f) { os << "[" << table << "." << kWrittenFingerNames[f] << "]\n"; };
    const auto row = [](const FingerTriples& m, int f, int decimals) {
        return fixed_triple(m(f, 0), m(f, 1), m(f, 2), decimals);
    };
    for (int f = 0; f < kFingerCount; ++f) {
        header("coil_geometry", f);
        // The coil distance has one decimal and the pad distance below two; both go through
        // along_bone_text so that rounding cannot push them past the bone length written further
        // down.
        os << "along_bone_mm = " << along_bone_text(calib.coil_along_bone_mm[f], calib.bone_lengths_mm(f, 2), 1) << "\n"
           << "dorsal_offset_mm = " << fixed(calib.coil_dorsal_offset_mm[f], 1) << "\n\n";
    }
    for (int f = 0; f < kFingerCount; ++f) {
        header("pad_geometry", f);
        os << "along_bone_mm = " << along_bone_text(calib.pad_along_bone_mm[f], calib.bone_lengths_mm(f, 2), 2) << "\n"
           << "palm_offset_mm = " << fixed(calib.pad_palm_offset_mm[f], 1) << "\n\n";
    }
    for (int f = 0; f < kFingerCount; ++f) {
        header("coil_offsets", f);
        os << "rot_rpy = " << row(calib.coil_offset_rpy_deg, f, 3) << "\n"
           << "pos_xyz = " << row(calib.coil_offset_pos_m, f, 3) << "\n\n";
    }
    for (int f = 0; f < kFingerCount; ++f) {
        header("coil_tx_bias", f);
        os << "pos_xyz = " << row(calib.coil_tx_bias_m, f, 5) << "  # mag-frame origin bias (m)\n\n";
    }
    for (int f = 0; f < kFingerCount; ++f) {
        header("bone_lengths", f);
        os << "mcp_to_pip = " << fixed(calib.bone_lengths_mm(f, 0), kBoneDecimals) << "\n"
           << "pip_to_dip = " << fixed(calib.bone_lengths_mm(f, 1), kBoneDecimals) << "\n"
           << "dip_to_tip = " << fixed(calib.bone_lengths_mm(f, 2), kBoneDecimals) << "\n\n";
    }
    // Without the flag no palm_mcp table appears, and a later read leaves its flag unset too. With
    // it, all five fingers are written.
    if (calib.has_palm_mcp) {
        for (int f = 0; f < kFingerCount; ++f) {
            header("palm_mcp", f);
            // The limit is applied again because a record need not have come from seed_from_table,
            // which limits y on its own.
            os << "xyz_mm = "
               << fixed_triple(calib.palm_mcp_m(f, 0) * kMmPerM, limited_palm_y(f, calib.palm_mcp_m(f, 1)) * kMmPerM,
                               calib.palm_mcp_m(f, 2) * kMmPerM, 3)
               << "\n\n";
        }
    }
    if (calib.orientation_pinch) {
        // With fixed notation, the precision of 12 set in the pinch writer means 12 decimals, so
        // one half is written as 0.500000000000. These tables come last, so the changed stream
        // settings affect nothing after them.
        os << std::fixed;
        write_orientation_pinch(os, *calib.orientation_pinch);
    }
    *out_text = os.str();
    return true;
}

bool stage_hand_calibration_toml(const std::string& path, const SeedCalib& calib, PendingDocument* out,
                                 std::string* err)
{
    if (err != nullptr) {
        err->clear();
    }
    std::string target = path;
    constexpr std::string_view kSuffix = ".toml";
    // Appends the suffix unless the path already ends in it: "out/a" becomes "out/a.toml". The
    // comparison is case-sensitive, and the size test comes first to keep the subtraction from
    // wrapping around.
    if (target.size() < kSuffix.size() || target.compare(target.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
        target += kSuffix;
    }
    // A leading slash, a leading backslash or a drive letter with a colon counts as absolute.
    // Other paths are joined to the working directory, so the seed test below also sees the
    // folders above; if getcwd fails, the path stays relative.
    const bool absolute = !target.empty() && (target[0] == '/' || target[0] == '\\' || (target.size() > 1 && target[1] == ':'));
    if (!absolute) {
        char cwd[4096];
        if (::getcwd(cwd, sizeof(cwd)) != nullptr) {
            target = std::string(cwd) + "/" + target;
        }
    }
    // A copy with uniform separators, used just for the test; the target keeps the separators it
    // was given.
    std::string slashed = target;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const std::string fileName = target.substr(target.find_last_of("/\\") == std::string::npos ? 0 : target.find_last_of("/\\") + 1);
    // Refuses a file name starting with hand_seed_ and also a folder of that name anywhere on the
    // path. The first test is still needed for a relative path without a slash, which the second
    // would not match.
    if (fileName.rfind("hand_seed_", 0) == 0 || slashed.find("/hand_seed_") != std::string::npos) {
        return fail(err, "refusing to overwrite frozen seed " + target + "; write out/*_staged.toml instead");
    }
    std::string text;
    // The text is complete before a file is opened, so a record that fails its checks does not
    // touch the disk.
    if (!check_hand_calibration(calib, err) || !format_hand_calibration_toml(calib, &text, err)) {
        return false;
    }
    // The temp file lies in the target's own directory, and the target itself is not written
    // during staging.
    const std::string temp = target + ".tmp";
    switch (calibengine::write_file_synced(temp, text)) {
    case calibengine::TempWrite::kOk:
        break;
    case calibengine::TempWrite::kOpenFailed:
        return fail(err, "open failed for temp " + temp);
    case calibengine::TempWrite::kWriteFailed:
        return fail(err, "write failed for temp " + temp);
    }
    // *out is set only once the temp file has been written, so a filled record means there is
    // something to commit.
    out->target = target;
    out->temp = temp;
    return true;
}

bool commit_hand_calibration_toml(const PendingDocument& pending, std::string* err)
{
    // Takes the two paths from a successful stage call; this is the step that replaces the
    // existing document.
    if (!calibengine::move_into_place(pending.temp, pending.target)) {
        return fail(err, "rename failed to " + pending.target);
    }
    return true;
}

bool write_hand_calibration_toml(const std::string& path, const SeedCalib& calib, std::string* err)
{
    PendingDocument pending;
    // The && keeps the commit from running after a failed stage, when `pending` would still hold
    // empty paths.
    return stage_hand_calibration_toml(path, calib, &pending, err) && commit_hand_calibration_toml(pending, err);
}

} // namespace tv_calib
