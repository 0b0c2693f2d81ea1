#pragma once

#include <QString>

#include <array>
#include <vector>

namespace tav {

// The body joints the view holds and draws (rotations w, x, y, z; parent -1 for a root).
struct BodyJointSet {
    bool active = false;
    std::vector<std::array<float, 3>> positions;
    std::vector<int> parents;
    std::vector<QString> names;
    std::vector<std::array<float, 4>> rotations;
};

}  // namespace tav
