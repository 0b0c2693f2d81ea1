#pragma once

#include <toml++/toml.h>

#include <string>

namespace calibengine {

// Parses a TOML file (path passed to the parser unchanged) or text (empty source path).
// False with the parser's description of the error.
inline bool parse_toml_source(bool isPath, const std::string& source, toml::table* doc, std::string* description)
{
    try {
        *doc = isPath ? toml::parse_file(source) : toml::parse(source, std::string_view{});
        return true;
    } catch (const toml::parse_error& e) {
        *description = std::string(e.description());
        return false;
    }
}

} // namespace calibengine
