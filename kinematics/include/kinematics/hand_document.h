#pragma once

// Rules of the hand-calibration document that both hand libraries read: finger names,
// numbers, their ranges and quaternions. Each library keeps its own error texts around them.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace kin {

constexpr std::array<std::string_view, 5> kDocumentFingerNames{"thumb", "index", "middle", "ring", "little"};

// 0..4 for a per-finger table key: blanks and tabs trimmed, ASCII letters lower-cased,
// "pinky" read as "little"; -1 when the key names no finger.
inline int fingerIndexFromKey(std::string_view key)
{
    const auto first = key.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return -1;
    }
    key = key.substr(first, key.find_last_not_of(" \t") - first + 1);
    std::array<char, 8> lowered{};
    if (key.size() > lowered.size()) {
        return -1;
    }
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view name(lowered.data(), key.size());
    if (name == "pinky") {
        name = "little";
    }
    for (std::size_t i = 0; i < kDocumentFingerNames.size(); ++i) {
        if (name == kDocumentFingerNames[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A TOML node's number: a float as it is, an integer converted to double, nothing for any
// other value or a null node. `Node` is toml++'s node type (kept generic so this layer needs
// no TOML dependency).
template <typename Node>
std::optional<double> documentNumber(const Node* node)
{
    if (node == nullptr) {
        return std::nullopt;
    }
    if (const auto* f = node->as_floating_point()) {
        return f->get();
    }
    if (const auto* i = node->as_integer()) {
        return static_cast<double>(i->get());
    }
    return std::nullopt;
}

// The numbers of the document, each in the unit the document writes it in.
enum class DocumentValue {
    BoneLengthMm,       // bone_lengths.*
    CoilAlongBoneMm,    // coil_geometry.*.along_bone_mm, measured back from the fingertip
    CoilDorsalOffsetMm, // coil_geometry.*.dorsal_offset_mm
    PadAlongBoneMm,     // pad_geometry.*.along_bone_mm, measured back from the fingertip
    PadPalmOffsetMm,    // pad_geometry.*.palm_offset_mm
    AngleDeg,           // base_calibration.rot_rpy, coil_offsets.*.rot_rpy
    BasePositionM,      // base_calibration.pos_xyz
    CoilOffsetPositionM, // coil_offsets.*.pos_xyz
    TxBiasPositionM,    // coil_tx_bias.*.pos_xyz
    KnucklePositionMm,  // palm_mcp.*.xyz_mm
};

// Inclusive. Generous, but no hand lies outside them, so a wild number is refused rather than
// carried into a pose. Each bound is a multiple of the precision the calibration library writes
// its field with (bones 3 decimals, coil geometry 1, pad along-bone 2), so a value within its
// range stays within it once written and read again.
struct DocumentRange {
    double min;
    double max;
};

constexpr DocumentRange documentRange(DocumentValue value)
{
    switch (value) {
    case DocumentValue::BoneLengthMm: return {0.001, 200.0};
    case DocumentValue::CoilAlongBoneMm:
    case DocumentValue::PadAlongBoneMm: return {0.0, 200.0};
    case DocumentValue::CoilDorsalOffsetMm:
    case DocumentValue::PadPalmOffsetMm: return {-100.0, 100.0};
    case DocumentValue::AngleDeg: return {-360.0, 360.0};
    case DocumentValue::BasePositionM:
    case DocumentValue::CoilOffsetPositionM:
    case DocumentValue::TxBiasPositionM: return {-5.0, 5.0};
    case DocumentValue::KnucklePositionMm: return {-200.0, 200.0};
    }
    return {0.0, 0.0};
}

// "min .. max" in the shortest decimal form, for error texts.
inline std::string documentRangeText(DocumentValue value)
{
    const DocumentRange range = documentRange(value);
    char text[64];
    char* end = std::to_chars(text, text + 31, range.min).ptr;
    end = std::copy_n(" .. ", 4, end);
    end = std::to_chars(end, text + sizeof(text), range.max).ptr;
    return std::string(text, end);
}

enum class DocumentFault { None, NotFinite, Negative, OutOfRange };

// Why `number` cannot stand as `value`: not finite, below zero where the range starts at zero
// or above (a length), or outside the range.
inline DocumentFault documentFault(DocumentValue value, double number)
{
    const DocumentRange range = documentRange(value);
    if (!std::isfinite(number)) {
        return DocumentFault::NotFinite;
    }
    if (number < 0.0 && range.min >= 0.0) {
        return DocumentFault::Negative;
    }
    return number < range.min || number > range.max ? DocumentFault::OutOfRange : DocumentFault::None;
}

// A coil or pad lies on the distal bone: its along-bone distance from the fingertip may exceed
// dip_to_tip by no more than 1e-9 m.
constexpr double kAlongBoneSlackMm = 1e-6;

inline bool alongBoneFits(double alongBoneMm, double dipToTipMm)
{
    return !(alongBoneMm > dipToTipMm + kAlongBoneSlackMm);
}

// Normalises the quaternion q[0..3] in place. False (q unchanged) when a component is not
// finite or the norm, taken without overflow, is below 1e-8 or not finite.
inline bool normalizeQuaternion(double* q)
{
    for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(q[i])) {
            return false;
        }
    }
    const double norm = std::hypot(std::hypot(q[0], q[1]), std::hypot(q[2], q[3]));
    if (!std::isfinite(norm) || norm < 1e-8) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        q[i] /= norm;
    }
    return true;
}

} // namespace kin
