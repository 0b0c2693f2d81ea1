#pragma once

// Documents compiled into the calibration library. The hand model, the axis map and the seeds come from the
// repository's shared/ folder (the hand IK library embeds the same files); the configuration
// default is this library's own. Each view is followed by a NUL byte.

#include <string_view>

namespace calibengine::embedded {

std::string_view urdf_xml();
std::string_view axmap_json();
std::string_view seed_toml_left();
std::string_view seed_toml_right();
std::string_view calib_ik_config_toml();

} // namespace calibengine::embedded
