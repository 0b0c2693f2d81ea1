#pragma once

// What toml++ itself reads from a hand document, for the tests and the fuzz target that check
// an edit: every other value must read as before, whatever the application's own reader says.

#include <QString>

#include <toml++/toml.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tav::test {

using TomlPaths = std::set<std::string>;
using TomlValues = std::map<std::string, std::string>;

// toml++'s table of the text; nothing when it refuses it. Call these only on text that the
// application's reader took: it passed the nesting guard.
inline std::optional<toml::table> tomlTable(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    try {
        return toml::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

// Every value toml++ reads from the text by its path ("a.b[2]"), but those at or below the paths
// in besides; a float by its bits, so that nan equals nan. Nothing when toml++ refuses the text.
inline std::optional<TomlValues> tomlValues(const QString& text, const TomlPaths& besides = {})
{
    const std::optional<toml::table> root = tomlTable(text);
    if (!root) {
        return std::nullopt;
    }
    TomlValues values;
    std::vector<std::pair<const toml::node*, std::string>> pending{{&*root, ""}};
    while (!pending.empty()) {
        const auto [node, path] = std::move(pending.back());
        pending.pop_back();
        if (besides.count(path) != 0) {
            continue;
        }
        if (const toml::table* table = node->as_table()) {
            for (const auto& [key, child] : *table) {
                pending.emplace_back(&child, path.empty() ? std::string(key.str()) : path + "." + std::string(key.str()));
            }
        } else if (const toml::array* array = node->as_array()) {
            for (std::size_t i = 0; i < array->size(); ++i) {
                pending.emplace_back(array->get(i), path + "[" + std::to_string(i) + "]");
            }
        } else if (const auto* floating = node->as_floating_point()) {
            std::uint64_t bits = 0;
            const double value = floating->get();
            std::memcpy(&bits, &value, sizeof bits);
            values[path] = "float " + std::to_string(bits);
        } else {
            std::ostringstream shown;
            node->visit([&](const auto& value) { shown << value.type() << ' ' << value; });
            values[path] = shown.str();
        }
    }
    return values;
}

}  // namespace tav::test
