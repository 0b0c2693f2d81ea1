/*
 * Reads a hand calibration from TOML text into a Calibengine record and refuses a document it
 * cannot use by throwing std::runtime_error. Both load functions pass their text through
 * parse_document to parse_calibengine_table, which reads the sections in turn and then checks that
 * no finger is missing from the required ones. Finger keys go through normalize_finger_name, so
 * the record's maps and indices use one set of names. Lengths given in millimetres are stored in
 * metres, while angles stay in degrees until a pose is built from them.
 */
#include "calibengine.h"

#include "kinematics/file_bytes.h"
#include "kinematics/hand_document.h"
#include "kinematics/toml_guard.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tv_ik {
namespace {

// Being [[noreturn]], it lets callers use a pointer or optional after the check that calls it, and
// lets switch cases end with it.
[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// Also used when the file cannot be read, so both failures begin with the same words.
constexpr char kParseErrorText[] = "hand calibration TOML parse error: ";

// The path is handed on to the parser; text that did not come from a file has an empty one.
toml::table parse_document(std::string_view text, std::string_view path)
{
    kin::GuardedToml parsed = kin::parseGuardedToml(text, path);
    if (!parsed.table) {
        fail(kParseErrorText + parsed.reason);
    }
    return std::move(*parsed.table);
}

// Changes A to Z only and does not depend on the locale.
std::string ascii_lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::optional<double> as_number(const toml::node* node) { return kin::documentNumber(node); }

// A key that is absent and one that holds something other than a table fail alike. The reference
// points into root and is valid only as long as root is.
const toml::table& required_table(const toml::table& root, const char* name)
{
    const toml::table* table = root.get_as<toml::table>(name);
    if (table == nullptr) {
        fail(std::string("hand calibration missing [") + name + "]");
    }
    return *table;
}

// Calls visit(finger name, sub-table) for every sub-table in ascending key order; other values are skipped.
template <typename Visit>
void for_each_finger_table(const toml::table& table, Visit&& visit)
{
    for (const auto& [key, node] : table) {
        if (const toml::table* sub = node.as_table()) {
            // An unknown finger name throws here, before the visitor runs. Should two keys name
            // the same finger, the later one overwrites the earlier in the visitors that store by
            // finger.
            visit(normalize_finger_name(std::string(key.str())), *sub);
        }
    }
}

// Refuses a finite number outside its range (the callers refuse non-finite ones with their own texts).
void check_range(kin::DocumentValue kind, const std::string& field, double value)
{
    if (kin::documentFault(kind, value) == kin::DocumentFault::OutOfRange) {
        fail("hand calibration out of range " + field + ": must lie within " + kin::documentRangeText(kind));
    }
}

// Checks x, y and z in turn against the same range; the message names the field without the index.
void check_range(kin::DocumentValue kind, const std::string& field, const Eigen::Vector3d& values)
{
    for (int i = 0; i < 3; ++i) {
        check_range(kind, field, values[i]);
    }
}

// Takes the first three elements and ignores any more. The caller has already made sure there are
// three.
Eigen::Vector3d read_triple(const toml::array& array)
{
    Eigen::Vector3d v;
    for (int i = 0; i < 3; ++i) {
        const auto number = as_number(array.get(static_cast<std::size_t>(i)));
        if (!number) {
            fail("expected number in SE3 table");
        }
        v[i] = *number;
    }
    return v;
}

// Angles in degrees and position in metres, both as written in the document, before any pose is
// made from them.
struct Se3Angles {
    Eigen::Vector3d rpyDeg;
    Eigen::Vector3d posM;
};

// The base pose and the coil offsets share this layout but not their position limits, so the
// caller names the range to apply to pos_xyz.
Se3Angles read_se3(const toml::table& table, const std::string& context, kin::DocumentValue position)
{
    const toml::node* rot = table.get("rot_rpy");
    const toml::node* pos = table.get("pos_xyz");
    if (rot == nullptr || pos == nullptr) {
        fail("hand calibration missing rot_rpy/pos_xyz in " + context);
    }
    const toml::array* rotArray = rot->as_array();
    const toml::array* posArray = pos->as_array();
    if (rotArray == nullptr || posArray == nullptr || rotArray->size() < 3 || posArray->size() < 3) {
        fail("hand calibration bad rot_rpy/pos_xyz in " + context);
    }
    const Se3Angles se3{read_triple(*rotArray), read_triple(*posArray)};
    // A non-finite angle or offset would turn every target of the hand into NaN.
    if (!se3.rpyDeg.allFinite()) {
        fail("hand calibration non-finite number in " + context + ".rot_rpy");
    }
    if (!se3.posM.allFinite()) {
        fail("hand calibration non-finite number in " + context + ".pos_xyz");
    }
    // check_range reacts only to OutOfRange, so the finiteness checks have to come before it.
    check_range(kin::DocumentValue::AngleDeg, context + ".rot_rpy", se3.rpyDeg);
    check_range(position, context + ".pos_xyz", se3.posM);
    return se3;
}

// A number in millimetres, returned in metres. A non-finite value would poison every later
// pose, a negative bone or along-bone distance would place frames behind the bone, and a value
// outside the document's range is no hand, so all are refused here; sideways offsets of coils
// and pads keep their sign.
double read_mm(const toml::table& table, const std::string& context, const char* key, kin::DocumentValue kind)
{
    const toml::node* node = table.get(key);
    if (node == nullptr) {
        fail("hand calibration missing " + context + "." + key);
    }
    const auto value = as_number(node);
    if (!value) {
        fail("hand calibration bad number " + context + "." + key);
    }
    // The first two cases need no break because fail does not return. OutOfRange goes through
    // check_range so that the message states the permitted range.
    switch (kin::documentFault(kind, *value)) {
    case kin::DocumentFault::NotFinite:
        fail("hand calibration bad length " + context + "." + key + ": must be finite");
    case kin::DocumentFault::Negative:
        fail("hand calibration bad length " + context + "." + key + ": must be >= 0");
    case kin::DocumentFault::OutOfRange:
        check_range(kind, context + "." + key, *value);
        break;
    case kin::DocumentFault::None:
        break;
    }
    // The range applies to the millimetre value; only the result is scaled, so 45 in the document
    // returns 0.045.
    return *value / 1000.0;
}

void read_base_calibration(const toml::table& root, Calibengine& rec)
{
    const toml::table& base = required_table(root, "base_calibration");
    const Se3Angles se3 = read_se3(base, "base_calibration", kin::DocumentValue::BasePositionM);
    double trim = 0.0;
    // The trim is optional and counts as 0 when absent, but a trim that is not a number is
    // refused.
    if (const toml::node* node = base.get("heading_trim_deg")) {
        const auto value = as_number(node);
        if (!value) {
            fail("expected number in SE3 table");
        }
        trim = *value;
    }
    rec.rot_rpy_deg = se3.rpyDeg;
    // An excessive or non-finite trim is corrected here and not refused, unlike the angles in
    // rot_rpy.
    rec.heading_trim_deg = clamp_heading_trim_deg(trim);
    // rot_rpy_deg keeps the angles without the trim, and only the pose combines the two. The pose
    // can therefore be rebuilt for another trim without adding the old one twice.
    rec.base_pose = base_pose_from(rec.rot_rpy_deg, rec.heading_trim_deg, se3.posM);
}

void read_coil_tx_bias(const toml::table& root, Calibengine& rec)
{
    const toml::table* table = root.get_as<toml::table>("coil_tx_bias");
    // The section is optional: without it, and for fingers it does not list, the record's initial
    // bias stands.
    if (table == nullptr) {
        return;
    }
    for_each_finger_table(*table, [&](const std::string& name, const toml::table& sub) {
        const std::string context = "coil_tx_bias." + name;
        const toml::array* pos = sub.get_as<toml::array>("pos_xyz");
        if (pos == nullptr) {
            fail(context + " needs pos_xyz array");
        }
        if (pos->size() < 3) {
            fail(context + " pos_xyz needs 3 numbers");
        }
        Eigen::Vector3d bias;
        for (int i = 0; i < 3; ++i) {
            const auto value = as_number(pos->get(static_cast<std::size_t>(i)));
            if (!value) {
                fail("coil_tx_bias pos_xyz expected number");
            }
            bias[i] = *value;
        }
        if (!bias.allFinite()) {
            fail("hand calibration non-finite number in " + context + ".pos_xyz");
        }
        // The bias is already in metres, so it is checked and stored without scaling.
        check_range(kin::DocumentValue::TxBiasPositionM, context + ".pos_xyz", bias);
        rec.coil_tx_bias.row(finger_index(name)) = bias.transpose();
    });
}

void read_palm_mcp(const toml::table& root, Calibengine& rec)
{
    const toml::table* table = root.get_as<toml::table>("palm_mcp");
    if (table == nullptr) {
        return;
    }
    for (const auto& [key, node] : *table) {
        const toml::table* sub = node.as_table();
        // Stricter than for_each_finger_table, which skips such entries: here a value that is not
        // a table is an error.
        if (sub == nullptr) {
            fail("palm_mcp." + std::string(key.str()) + " must be a table");
        }
        const std::string name = normalize_finger_name(std::string(key.str()));
        const std::string context = "palm_mcp." + name;
        const toml::node* xyzNode = sub->get("xyz_mm");
        if (xyzNode == nullptr) {
            fail(context + " needs xyz_mm (polar is display-only)");
        }
        const toml::array* xyz = xyzNode->as_array();
        if (xyz == nullptr || xyz->size() < 3) {
            fail(context + " bad xyz_mm");
        }
        Eigen::Vector3d positionMm;
        // Runs from z to x, so if several elements are bad the message names the one with the
        // highest index.
        for (int i = 2; i >= 0; --i) {
            const auto value = as_number(xyz->get(static_cast<std::size_t>(i)));
            if (!value) {
                fail("expected number in " + context + ".xyz_mm[" + std::to_string(i) + "]");
            }
            positionMm[i] = *value;
        }
        Eigen::Vector3d positionM = positionMm / 1000.0;
        if (!positionM.allFinite()) {
            fail(context + ": non-finite xyz");
        }
        // The limits are in millimetres, so the value is checked as written and not as positionM.
        check_range(kin::DocumentValue::KnucklePositionMm, context + ".xyz_mm", positionMm);
        // Clamping comes after the range check: a y within the document's range but beyond the
        // dorsal limit is pulled back to the limit, not refused. The thumb keeps its y.
        if (name != "thumb") {
            positionM.y() = std::clamp(positionM.y(), -kPalmMcpDorsalLimitM, kPalmMcpDorsalLimitM);
        }
        rec.palm_mcp[name] = positionM;
    }
}

PinchReferencePose read_pinch_pose(const toml::node& node)
{
    const toml::array* array = node.as_array();
    // Five quaternions of four numbers each, stored one after another, with quaternion k starting
    // at 4 * k.
    if (array == nullptr || array->size() != 20) {
        fail("orientation_pinch: each pose needs 20 wxyz numbers");
    }
    PinchReferencePose pose{};
    for (std::size_t k = 0; k < 5; ++k) {
        double sumSquares = 0.0;
        for (std::size_t i = 0; i < 4; ++i) {
            const auto value = as_number(array->get(4 * k + i));
            if (!value) {
                fail("expected number in orientation_pinch");
            }
            if (!std::isfinite(*value)) {
                fail("orientation_pinch: nonfinite quaternion");
            }
            pose[4 * k + i] = *value;
            sumSquares += *value * *value;
        }
        // The limit corresponds to a norm of 1e-8, below which dividing would mostly magnify
        // rounding. The first test catches finite components whose squares overflow, such as
        // 1e200.
        if (!std::isfinite(sumSquares) || sumSquares < 1e-16) {
            fail("orientation_pinch: invalid quaternion norm");
        }
        const double norm = std::sqrt(sumSquares);
        // Scales the quaternion to unit length: (2, 0, 0, 0) becomes (1, 0, 0, 0).
        for (std::size_t i = 0; i < 4; ++i) {
            pose[4 * k + i] /= norm;
        }
    }
    return pose;
}

void read_orientation_pinch(const toml::table& root, Calibengine& rec)
{
    const toml::node* node = root.get("orientation_pinch");
    if (node == nullptr) {
        return;
    }
    const toml::table* table = node->as_table();
    std::string frame; // missing or not a string: empty
    if (table != nullptr) {
        if (const toml::value<std::string>* value = table->get_as<std::string>("frame")) {
            frame = value->get();
        }
    }
    // The frame name must match exactly, and it is checked even when ready is false.
    if (table == nullptr || frame != "axis_mapped_coil_wxyz") {
        fail("orientation_pinch: expected axis_mapped_coil_wxyz frame");
    }
    const toml::value<bool>* ready = table->get_as<bool>("ready");
    if (ready == nullptr) {
        fail("orientation_pinch: ready must be boolean");
    }
    // A section marked not ready is accepted without looking at its lists, and the record's pinch
    // references stay as they were.
    if (!ready->get()) {
        return;
    }
    const toml::array* positive = table->get_as<toml::array>("positive");
    const toml::array* negative = table->get_as<toml::array>("negative");
    if (positive == nullptr || negative == nullptr || positive->size() != 4 || negative->empty()
        || negative->size() > kMaxPinchNegatives) {
        // The text spells out the upper limit, so it has to change together with
        // kMaxPinchNegatives.
        fail("orientation_pinch: require 4 positives and 1..128 negatives");
    }
    // Filled locally and moved into the record at the end, so a bad pose cannot leave half a set
    // of references behind.
    OrientationPinchReferences refs;
    for (std::size_t i = 0; i < 4; ++i) {
        refs.positive[i] = read_pinch_pose(*positive->get(i));
    }
    refs.negative.resize(negative->size());
    for (std::size_t i = 0; i < negative->size(); ++i) {
        refs.negative[i] = read_pinch_pose(*negative->get(i));
    }
    refs.ready = true;
    rec.orientation_pinch = std::move(refs);
}

} // namespace

// Returns the entry of kFingerNames for the key, which makes the result fit as a map key and for
// comparisons such as the one with "thumb".
std::string normalize_finger_name(const std::string& key)
{
    const int finger = kin::fingerIndexFromKey(key);
    if (finger < 0) {
        throw std::runtime_error("Unknown finger name in calibration: " + key);
    }
    return kFingerNames[finger];
}

double clamp_heading_trim_deg(double trimDeg)
{
    // std::clamp would hand NaN back unchanged. Infinity also becomes 0 here, not the limit.
    if (!std::isfinite(trimDeg)) {
        return 0.0;
    }
    return std::clamp(trimDeg, -kHeadingTrimLimitDeg, kHeadingTrimLimitDeg);
}

kin::Transform base_pose_from(const Eigen::Vector3d& rotRpyDeg, double headingTrimDeg,
                              const Eigen::Vector3d& translationM)
{
    // The trim is added to the second angle before the rotation is built: (10, 20, 30) with a trim
    // of 5 gives (10, 25, 30) degrees.
    return pose_from_rpy_deg(Eigen::Vector3d(rotRpyDeg[0], rotRpyDeg[1] + headingTrimDeg, rotRpyDeg[2]),
                             translationM);
}

Calibengine parse_calibengine_table(const toml::table& root)
{
    Calibengine rec;
    // The hand is optional, and a missing one leaves the record's default. The comparison ignores
    // case, so "Left" is stored as "left".
    if (const toml::node* node = root.get("hand")) {
        const toml::value<std::string>* hand = node->as_string();
        if (hand == nullptr) {
            fail("hand calibration hand= must be a string");
        }
        const std::string lowered = ascii_lower(hand->get());
        if (lowered != "left" && lowered != "right") {
            fail("hand calibration hand= must be left|right");
        }
        rec.hand = lowered;
    }

    read_base_calibration(root, rec);

    for_each_finger_table(required_table(root, "bone_lengths"), [&](const std::string& name, const toml::table& sub) {
        const std::string context = "bone_lengths." + name;
        // Each length is read in its own statement, which fixes the order of the checks; as
        // constructor arguments they could be evaluated in any order, and so could the error
        // reported first.
        const double mcpToPip = read_mm(sub, context, "mcp_to_pip", kin::DocumentValue::BoneLengthMm);
        const double pipToDip = read_mm(sub, context, "pip_to_dip", kin::DocumentValue::BoneLengthMm);
        const double dipToTip = read_mm(sub, context, "dip_to_tip", kin::DocumentValue::BoneLengthMm);
        rec.bone_lengths[name] = Eigen::Vector3d(mcpToPip, pipToDip, dipToTip);
    });

    // Coil offsets are stored by finger index, so these flags note which sub-tables were seen. For
    // the sections keyed by name, count() answers that.
    std::array<bool, kFingerCount> hasCoilOffset{};
    for_each_finger_table(required_table(root, "coil_offsets"), [&](const std::string& name, const toml::table& sub) {
        const Se3Angles se3 = read_se3(sub, "coil_offsets." + name, kin::DocumentValue::CoilOffsetPositionM);
        const int finger = finger_index(name);
        rec.coil_offsets[finger] = pose_from_rpy_deg(se3.rpyDeg, se3.posM);
        hasCoilOffset[finger] = true;
    });

    read_coil_tx_bias(root, rec);

    for_each_finger_table(required_table(root, "coil_geometry"), [&](const std::string& name, const toml::table& sub) {
        const std::string context = "coil_geometry." + name;
        const double alongBone = read_mm(sub, context, "along_bone_mm", kin::DocumentValue::CoilAlongBoneMm);
        rec.coil_geometry[name] =
            Eigen::Vector2d(alongBone, read_mm(sub, context, "dorsal_offset_mm", kin::DocumentValue::CoilDorsalOffsetMm));
    });
    for_each_finger_table(required_table(root, "pad_geometry"), [&](const std::string& name, const toml::table& sub) {
        const std::string context = "pad_geometry." + name;
        const double alongBone = read_mm(sub, context, "along_bone_mm", kin::DocumentValue::PadAlongBoneMm);
        rec.pad_geometry[name] =
            Eigen::Vector2d(alongBone, read_mm(sub, context, "palm_offset_mm", kin::DocumentValue::PadPalmOffsetMm));
    });

    // Runs once the four required sections are read. A finger whose entry is not a table was
    // skipped by for_each_finger_table and is reported here as missing.
    for (int finger = 0; finger < kFingerCount; ++finger) {
        const std::string name = kFingerNames[finger];
        if (rec.bone_lengths.count(name) == 0) {
            fail("hand calibration missing [bone_lengths." + name + "]");
        }
        if (rec.coil_geometry.count(name) == 0) {
            fail("hand calibration missing [coil_geometry." + name + "]");
        }
        if (rec.pad_geometry.count(name) == 0) {
            fail("hand calibration missing [pad_geometry." + name + "]");
        }
        if (!hasCoilOffset[finger]) {
            fail("hand calibration missing [coil_offsets." + name + "]");
        }
    }

    // The palm knuckles and pinch references are optional, so no finger is required of them.
    read_palm_mcp(root, rec);
    read_orientation_pinch(root, rec);
    return rec;
}

Calibengine load_calibengine_from_string(const std::string& tomlText)
{
    return parse_calibengine_table(parse_document(tomlText, {}));
}

Calibengine load_calibengine(const std::string& path)
{
    std::string text;
    // Any result other than Done gives the same message, whatever stopped the read.
    if (kin::readFileBytes(path, &text) != kin::FileRead::Done) {
        fail(std::string(kParseErrorText) + "File could not be opened for reading");
    }
    return parse_calibengine_table(parse_document(text, path));
}

} // namespace tv_ik
