/*
 * Checks the scan that finds the first line of a TOML document nested past the bound, or returns 0
 * if there is none. The first test holds the guard to the levels toml++ really builds, with
 * documents at the bound and just past it. The second uses documents that are far too deep or cut
 * off anywhere, and therefore asks only the guard and never toml++.
 */
#include "kinematics/toml_guard.h"
#include "toml_levels.h"

#include <toml++/toml.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace kin_test {
std::string_view hand_seed_toml();
}

namespace {

// Levels are counted below the root table: a key of n parts puts its value on level n, and each
// array, inline table or array element adds one. So dotted(60) as a header and a key of 40 parts
// reach 100, and 41 parts reach 101.
constexpr std::size_t kMax = kin::kMaxTomlLevels;

// Zero times gives an empty string, which makes dotted(1) a plain "a". dotted needs at least one
// part, because parts - 1 is unsigned and would wrap around at zero.
std::string repeated(std::string_view part, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += part;
    }
    return text;
}

// a.a.a with n parts.
std::string dotted(std::size_t parts) { return "a" + repeated(".a", parts - 1); }

// Each way TOML nests, at the bound and one level past it, and brackets, dots and quotes that
// strings and comments hold. toml++ reads every document here, and builds one level past the
// bound exactly where the guard says.
TEST(TomlGuard, CountsTheLevelsTomlxxBuilds)
{
    std::string arrayHeaderChain; // [[a]], [[a.a]], ...: each an array and its table
    for (std::size_t parts = 1; parts <= kMax / 2; ++parts) {
        arrayHeaderChain += "[[" + dotted(parts) + "]]\n";
    }
    const struct Case {
        const char* name;
        std::string text;
        std::size_t line; // 0: within the bound
    } kCases[] = {
        {"hand document", std::string(kin_test::hand_seed_toml()), 0},
        {"dotted key at the bound", "x = 1\n" + dotted(kMax) + " = 1\n", 0},
        {"dotted key past it", "x = 1\n" + dotted(kMax + 1) + " = 1\n", 2},
        {"header at the bound", "[" + dotted(kMax) + "]\n", 0},
        {"header past it", "x = 1\n\n[" + dotted(kMax + 1) + "]\n", 3},
        {"key below a header at the bound", "[ " + dotted(kMax) + " ]  # deep\nb = 1\n", 2},
        {"header and dotted key at the bound", "[" + dotted(60) + "]\n" + dotted(kMax - 60) + " = 1\n", 0},
        {"header and dotted key past it", "[" + dotted(60) + "]\n" + dotted(kMax - 59) + " = 1\n", 2},
        {"array of tables at the bound", "[[" + dotted(kMax - 1) + "]]\n", 0},
        {"array of tables past it", "[[" + dotted(kMax) + "]]\n", 1},
        {"header path through arrays of tables at the bound", arrayHeaderChain, 0},
        {"header path through arrays of tables past it", arrayHeaderChain + "[" + dotted(kMax / 2 + 1) + "]\n",
         kMax / 2 + 1},
        {"nested arrays at the bound", "x = " + repeated("[", kMax) + repeated("]", kMax) + "\n", 0},
        {"nested arrays past it", "x = " + repeated("[", kMax + 1) + repeated("]", kMax + 1) + "\n", 1},
        {"array element past it", "x = " + repeated("[", kMax) + "1" + repeated("]", kMax) + "\n", 1},
        {"arrays over lines past it", "x = [ # open\n" + repeated("[\n", kMax) + repeated("]\n", kMax + 1), kMax + 1},
        {"nested inline tables at the bound", "x = " + repeated("{b = ", kMax - 1) + "1" + repeated("}", kMax - 1), 0},
        {"nested inline tables past it", "x = " + repeated("{b = ", kMax) + "1" + repeated("}", kMax), 1},
        {"dotted key of an inline table past it", "x = {y = 2, " + dotted(kMax) + " = 1}\n", 1},
        {"tables in an array past it",
         "x = [1979-05-27 07:32:00, {}, " + repeated("[{b = ", kMax / 2) + "1" + repeated("}]", kMax / 2) + "]\n", 1},
        {"CR LF lines", "x = 1\r\n" + dotted(kMax + 1) + " = 1\r\n", 2},
        {"header after a byte order mark", "\xEF\xBB\xBF[" + dotted(kMax + 1) + "]\n", 1},
        {"comment", "# " + repeated("[{", 300) + " " + dotted(300) + "\nx = 1 # " + repeated("[", 300) + "\n", 0},
        {"strings", "x = \"\\\"" + repeated("[{", 300) + "\"\ny = '" + repeated("[", 300) + "\\'\n", 0},
        {"strings in arrays", "x = [\"]]\", '}', [\"[[[\", \"" + repeated("[", 300) + "\"]]\n", 0},
        {"brackets in strings before arrays past the bound",
         "x = [\"\\\"]\", ']', '''\n]''', " + repeated("[", kMax) + repeated("]", kMax) + "]\n", 2},
        {"multi-line strings",
         "x = \"\"\"\n[" + dotted(300) + "]\n\\\"\"\"\"\"\"\ny = '''\n" + dotted(300) + " = 1\n'''''\nz = 1\n", 0},
        {"quoted keys", "\"" + dotted(300) + "\" = 1\n['b" + dotted(300) + "'.\"]\"]\nb = 1\n", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kin::lineNestedTooDeep(c.text), c.line);
        // Throws on malformed text, so every case has to be valid TOML as well as shallow enough
        // for toml++ to build.
        const toml::table parsed = toml::parse(c.text);
        // Compared as two booleans, so the test fails both when the guard misses a document that
        // is too deep and when it refuses one within the bound.
        EXPECT_EQ(kin_test::tomlLevels(parsed) > kMax, c.line != 0) << kin_test::tomlLevels(parsed);
    }
    // Spells out the bound as a number, so changing kMaxTomlLevels means changing this text too.
    EXPECT_EQ(kin::nestedTooDeepText(7), "line 7 nests deeper than 100 levels");
}

// Each way to nest, far deeper than toml++ survives, found on its line with no recursion of the
// guard's own; and every prefix of a document of strings and arrays ends the scan.
TEST(TomlGuard, DeepAndCutDocumentsEndTheScan)
{
    constexpr std::size_t kDeep = 50000;
    // These go only to the guard, so the arrays and inline tables can stay unclosed. A harmless
    // first line in two of them shows that the line is counted and not just reported as 1.
    const std::pair<std::string, std::size_t> kDeepCases[] = {
        {"x = 1\n" + dotted(kDeep) + " = 1\n", 2},
        {"[" + dotted(kDeep) + "]\n", 1},
        {"x = 1\n[[" + dotted(kDeep) + "]]\n", 2},
        {"x = " + repeated("[", kDeep), 1},
        {"x = " + repeated("{a = ", kDeep), 1},
    };
    for (const auto& [text, line] : kDeepCases) {
        // Only the start of the text goes into the message, as the longest document here is about
        // 250,000 bytes.
        EXPECT_EQ(kin::lineNestedTooDeep(text), line) << text.substr(0, 20);
    }
    // Nests five levels at most: x, the inline table, d, e and its elements. A cut can only remove
    // levels, so 0 is right for every prefix, even one that ends inside a string, an escape or the
    // byte order mark.
    const std::string document = "\xEF\xBB\xBFx = [\"a\\\"\", '''b''', \"\"\"\nc\\\n\"\"\", {d.e = [1, 2,], f = {}}]\n"
                                 "[[g.h]] # i\n'j'.\"k\" = 1979-05-27 07:32:00\n";
    // Runs from the empty document up to and including the whole one.
    for (std::size_t size = 0; size <= document.size(); ++size) {
        EXPECT_EQ(kin::lineNestedTooDeep(std::string_view(document).substr(0, size)), 0u) << size;
    }
}

} // namespace
