#pragma once

// Documents compiled in from the repository's shared/ folder (the hand IK library embeds the
// same files). Each view is followed by a NUL byte.

#include <string_view>

namespace calibengine::embedded {

std::string_view axmap_json();

} // namespace calibengine::embedded
