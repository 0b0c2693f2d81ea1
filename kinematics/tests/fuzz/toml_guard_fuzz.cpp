// Arbitrary bytes as a TOML document for the nesting guard: no crash, no sanitizer report, a
// refusal on a line the text has, and whatever the guard passes toml++ builds no deeper than
// the bound (the guard never counts fewer levels than toml++ makes).
#include "../toml_levels.h"
#include "kinematics/toml_guard.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const std::size_t line = kin::lineNestedTooDeep(text)) {
        if (line > 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'))) {
            std::abort();
        }
        return 0;
    }
    try {
        if (kin_test::tomlLevels(toml::parse(text)) > kin::kMaxTomlLevels) {
            std::abort();
        }
    } catch (const toml::parse_error&) {
        // most inputs are no TOML
    }
    return 0;
}
