#pragma once

// Rules of the hand-calibration document that both hand libraries read: finger names,
// numbers and quaternions. Each library keeps its own error texts around them.

#include <array>
#include <cmath>
#include <optional>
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
