#include "kinematics/toml_guard.h"

#include <algorithm>
#include <vector>

namespace kin {
namespace {

constexpr std::size_t kNowhere = std::string_view::npos;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Bytes past ASCII too: toml++ refuses them outside strings and comments, so whatever they start
// is refused before it is built.
bool isBareKeyChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Where a number, date, boolean or other bare value ends.
bool endsBareValue(char c)
{
    return std::string_view(" \t\r\n#,[]{}\"'=").find(c) != std::string_view::npos || c == '\0';
}

// Reads TOML's structure, not its values: where keys, headers, strings, comments, arrays and
// inline tables start and end. toml++ stops at the first syntax error and builds nothing past
// it, so after one the scan only has to end.
class NestingScan {
public:
    explicit NestingScan(std::string_view text) : text_(text)
    {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") { // toml++ skips a leading byte order mark
            at_ = 3;
        }
    }

    // The offset of the first key, header or value deeper than kMaxTomlLevels, or kNowhere.
    std::size_t firstTooDeep()
    {
        std::size_t tableLevels = 0; // of the table the last header opened
        // Part counts of the [[array]] headers so far: a later header's path may go through any
        // of them, each an array and its last table.
        std::vector<bool> arrayHeaderParts(kMaxTomlLevels + 1, false);
        for (skipSpace(); at_ < text_.size(); skipToLineEnd(), skipSpace()) {
            const std::size_t start = at_;
            if (text_[at_] != '[') {
                const std::size_t parts = keyParts();
                skipBlanks();
                if (parts > 0 && next() == '=') {
                    ++at_;
                    if (const std::size_t deep = valueTooDeep(tableLevels + parts); deep != kNowhere) {
                        return deep;
                    }
                }
                continue;
            }
            const bool arrayHeader = next(1) == '[';
            at_ += arrayHeader ? 2 : 1;
            const std::size_t parts = keyParts();
            std::size_t levels = parts + (arrayHeader ? 1 : 0);
            for (std::size_t shorter = 1; shorter < std::min(parts, arrayHeaderParts.size()); ++shorter) {
                levels += arrayHeaderParts[shorter] ? 1 : 0;
            }
            if (levels > kMaxTomlLevels) {
                return start;
            }
            if (arrayHeader) {
                arrayHeaderParts[parts] = true; // parts <= levels
            }
            tableLevels = levels;
        }
        return kNowhere;
    }

private:
    enum class Expect { Value, Key, Separator };
    struct Open {
        char close;         // ']' of an array, '}' of an inline table
        std::size_t levels; // its own
    };

    char next(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }

    void skipBlanks()
    {
        while (isBlank(next())) {
            ++at_;
        }
    }

    void skipToLineEnd() { at_ = std::min(text_.find('\n', at_), text_.size()); }

    // Blanks, line breaks and comments.
    void skipSpace()
    {
        for (;;) {
            const char c = next();
            if (isBlank(c) || c == '\r' || c == '\n') {
                ++at_;
            } else if (c == '#') {
                skipToLineEnd();
            } else {
                return;
            }
        }
    }

    // From its opening quote; a single-line string ends at the line break at the latest.
    void skipString()
    {
        skipStringFrom(text_[at_]);
        at_ = std::min(at_, text_.size()); // past a backslash that ends the text
    }

    void skipStringFrom(char quote)
    {
        const bool escapes = quote == '"';
        const std::string triple(3, quote);
        if (text_.compare(at_, 3, triple) == 0) {
            for (at_ += 3; at_ < text_.size(); ++at_) {
                if (escapes && text_[at_] == '\\') {
                    ++at_;
                } else if (text_.compare(at_, 3, triple) == 0) {
                    // Up to two quotes before the closing three belong to the string.
                    std::size_t run = 3;
                    while (run < 5 && next(run) == quote) {
                        ++run;
                    }
                    at_ += run;
                    return;
                }
            }
            return;
        }
        for (++at_; at_ < text_.size() && text_[at_] != '\n'; ++at_) {
            if (escapes && text_[at_] == '\\' && next(1) != '\n') {
                ++at_;
            } else if (text_[at_] == quote) {
                ++at_;
                return;
            }
        }
    }

    // The parts of the dotted key (or header name) that starts here.
    std::size_t keyParts()
    {
        std::size_t parts = 0;
        for (;;) {
            skipBlanks();
            const char c = next();
            if (c == '"' || c == '\'') {
                skipString();
            } else if (isBareKeyChar(c)) {
                while (isBareKeyChar(next())) {
                    ++at_;
                }
            } else {
                return parts;
            }
            ++parts;
            skipBlanks();
            if (next() != '.') {
                return parts;
            }
            ++at_;
        }
    }

    // The value that starts here, at `levels`: the offset of the first value in it deeper than
    // kMaxTomlLevels, or kNowhere. Arrays and inline tables open on a stack of their own, which
    // the bound keeps short, rather than by recursion.
    std::size_t valueTooDeep(std::size_t levels)
    {
        std::vector<Open> open;
        Expect expect = Expect::Value;
        for (;;) {
            if (open.empty()) {
                if (expect == Expect::Separator) {
                    return kNowhere;
                }
                skipBlanks(); // a key's value starts on its line
            } else {
                skipSpace();
            }
            const char c = next();
            if (at_ >= text_.size() || (open.empty() && (c == '\r' || c == '\n' || c == '#'))) {
                return kNowhere; // no value where one must be: toml++ refuses it
            }
            if (c == ']' || c == '}') {
                // An empty array or inline table, a trailing comma, or one closed: toml++ refuses
                // one that does not close what is open.
                if (open.empty() || open.back().close != c || (expect == Expect::Value && c == '}')) {
                    return kNowhere;
                }
                open.pop_back();
                ++at_;
                expect = Expect::Separator;
                continue;
            }
            switch (expect) {
            case Expect::Value:
                if (levels > kMaxTomlLevels) {
                    return at_;
                }
                if (c == '[' || c == '{') {
                    open.push_back({c == '[' ? ']' : '}', levels});
                    ++at_;
                    expect = c == '[' ? Expect::Value : Expect::Key;
                    levels += c == '[' ? 1 : 0;
                } else {
                    skipScalar();
                    expect = Expect::Separator;
                }
                break;
            case Expect::Key: {
                const std::size_t parts = keyParts();
                skipBlanks();
                if (parts == 0 || next() != '=') {
                    return kNowhere;
                }
                ++at_;
                levels = open.back().levels + parts;
                expect = Expect::Value;
                break;
            }
            case Expect::Separator:
                if (c != ',') {
                    skipScalar(); // the time of a date and time written with a blank
                } else {
                    ++at_;
                    const bool inArray = open.back().close == ']';
                    levels = open.back().levels + (inArray ? 1 : 0);
                    expect = inArray ? Expect::Value : Expect::Key;
                }
                break;
            }
        }
    }

    // A string, or a bare value; at least one character, so that the scan goes on.
    void skipScalar()
    {
        const char c = next();
        if (c == '"' || c == '\'') {
            skipString();
            return;
        }
        const std::size_t start = at_;
        while (!endsBareValue(next())) {
            ++at_;
        }
        at_ = std::max(at_, start + 1);
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

std::size_t lineNestedTooDeep(std::string_view toml)
{
    const std::size_t deep = NestingScan(toml).firstTooDeep();
    return deep == kNowhere ? 0 : 1 + static_cast<std::size_t>(std::count(toml.begin(), toml.begin() + deep, '\n'));
}

std::string nestedTooDeepText(std::size_t line)
{
    return "line " + std::to_string(line) + " nests deeper than " + std::to_string(kMaxTomlLevels) + " levels";
}

GuardedToml parseGuardedToml(std::string_view text, std::string_view sourcePath)
{
    GuardedToml parsed;
    if (const std::size_t line = lineNestedTooDeep(text)) {
        parsed.reason = nestedTooDeepText(line);
        parsed.line = line;
        parsed.nestedTooDeep = true;
        return parsed;
    }
    try {
        parsed.table = toml::parse(text, sourcePath);
    } catch (const toml::parse_error& e) {
        parsed.reason = std::string(e.description());
        parsed.line = e.source().begin.line;
    }
    return parsed;
}

} // namespace kin
