#pragma once

// Variants of the embedded hand URDF for tests that need a model the shipped one is not.

#include "embedded_documents.h"

#include <stdexcept>
#include <string>

namespace tv_ik_test {

inline std::string hand_urdf() { return std::string(tv_ik::embedded::urdf_xml()); }

// Replaces every occurrence; fails loudly when the text is absent, so a fixture cannot go stale.
inline std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    std::size_t at = text.find(from);
    if (at == std::string::npos) {
        throw std::logic_error("fixture text not found: " + from);
    }
    for (; at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Removes the joint element of that name.
inline std::string without_joint(std::string text, const std::string& joint)
{
    const std::size_t begin = text.find("<joint name=\"" + joint + "\"");
    const std::size_t end = text.find("</joint>", begin);
    if (begin == std::string::npos || end == std::string::npos) {
        throw std::logic_error("fixture joint not found: " + joint);
    }
    return text.erase(begin, end + 8 - begin);
}

} // namespace tv_ik_test
