#pragma once

#include <toml++/toml.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace kin_test {

// The deepest level of the tree toml++ built, the root's keys being level 1: what the nesting
// guard bounds. Walked with a stack of its own.
inline std::size_t tomlLevels(const toml::table& root)
{
    std::size_t deepest = 0;
    std::vector<std::pair<const toml::node*, std::size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        const auto [node, level] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, level);
        if (const toml::table* table = node->as_table()) {
            for (const auto& entry : *table) {
                pending.emplace_back(&entry.second, level + 1);
            }
        } else if (const toml::array* array = node->as_array()) {
            for (const toml::node& element : *array) {
                pending.emplace_back(&element, level + 1);
            }
        }
    }
    return deepest;
}

} // namespace kin_test
