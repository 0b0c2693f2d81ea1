#pragma once

#include "kinematics/file_bytes.h"
#include "kinematics/toml_guard.h"

#include <toml++/toml.h>

#include <string>

namespace calibengine {

// Parses a TOML file (path passed to the parser unchanged) or text (empty source path), once the
// nesting guard passes it. False with the parser's description of the error, or the guard's.
inline bool parse_toml_source(bool isPath, const std::string& source, toml::table* doc, std::string* description)
{
    std::string fileText;
    if (isPath && kin::readFileBytes(source, &fileText) != kin::FileRead::Done) {
        *description = "File could not be opened for reading";
        return false;
    }
    const std::string_view text = isPath ? std::string_view(fileText) : std::string_view(source);
    kin::GuardedToml parsed = kin::parseGuardedToml(text, isPath ? std::string_view(source) : std::string_view{});
    if (!parsed.table) {
        *description = parsed.reason;
        return false;
    }
    *doc = std::move(*parsed.table);
    return true;
}

} // namespace calibengine
