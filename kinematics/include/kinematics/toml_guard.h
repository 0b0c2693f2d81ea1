#pragma once

// What every reader of the process checks before toml++ 3.3 sees a document from outside. Its
// parser, its tables and its destructors walk the tree recursively, one call per level, and
// nothing in it bounds the levels that dotted keys and table headers make: a document of about
// 100 KB nested 50,000 levels deep overflows the stack of any reader that parses it.

#include <toml++/toml.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kin {

// Levels of tables and arrays, the root's keys being level 1. A hand document nests three; this
// is far above what any document of ours needs and far below what overflows a stack.
constexpr std::size_t kMaxTomlLevels = 100;

// The line (from 1) of the first key, header or value that `toml` places deeper than
// kMaxTomlLevels, counted as toml++ builds them: each part of a dotted key or a header, each
// array and inline table, and in a header one level more for each [[array]] header of fewer
// parts before it, since its path may go through that array; strings and comments hold no
// levels. 0 when nothing is that deep. What follows a syntax error is counted as well as it can
// be: toml++ refuses it anyway. Linear in the text, with no recursion.
std::size_t lineNestedTooDeep(std::string_view toml);

// "line 7 nests deeper than 100 levels", for the refusal of each library.
std::string nestedTooDeepText(std::size_t line);

// A document as toml++ reads it, or why it is refused.
struct GuardedToml {
    std::optional<toml::table> table;
    std::string reason;    // toml++'s description, or nestedTooDeepText
    std::size_t line = 0;  // of the refusal, from 1
    bool nestedTooDeep = false;
};

// The one way the process hands text to toml++: the nesting guard first, then the parser.
// sourcePath only names the document in toml++'s source positions.
GuardedToml parseGuardedToml(std::string_view text, std::string_view sourcePath = {});

} // namespace kin
