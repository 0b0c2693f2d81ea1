#pragma once

// Documents compiled in from the repository's shared/ folder (the calibration library embeds
// the same files). Each view is followed by a NUL byte.

#include <cstdint>
#include <string_view>

namespace tv_ik::embedded {

std::string_view urdf_xml();
std::string_view seed_toml_left();
std::string_view seed_toml_right();
std::string_view axmap_json();
std::string_view ik_config_toml(); // the IK configuration every handle is built from

// The seed hand-calibration document of hand 0 (left) or 1 (right); empty for any other hand.
std::string_view seed_toml(std::uint8_t hand);

} // namespace tv_ik::embedded
