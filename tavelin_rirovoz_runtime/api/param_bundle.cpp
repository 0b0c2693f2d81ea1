/*
 * Reads parameter text that is stored scrambled behind a four-byte magic and, for joint bundles,
 * cuts it into per-channel sections. The file functions test the magic, load the bytes, undo the
 * scrambling in memory and pass plain text to the text functions, which touch no files and can be
 * used on their own. The same ParamBundleConfig has to go to each step, since key, prefix and
 * terminator decide what is found.
 */
#include "api/param_bundle.h"

#include "api/c_number_parse.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tavelin_magsensor {

namespace {

constexpr std::string_view kBundleMagic = "MPB1";

// The result seeds the keystream, so a change here makes existing bundles unreadable. Arithmetic
// wraps modulo 2^32; "a" gives 5381 * 33 + 97 = 177670.
std::uint32_t djb2(std::string_view bytes)
{
    std::uint32_t hash = 5381u;
    for (const char c : bytes) {
        // Without the cast, key bytes above 127 would be sign-extended where char is signed and
        // give another seed.
        hash = hash * 33u + static_cast<unsigned char>(c);
    }
    return hash;
}

// Maps zero to zero and any other value to a non-zero one.
std::uint32_t xorshift32(std::uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// XOR with the keystream; the same call scrambles and descrambles.
void applyKeystream(std::string& bytes, const ParamBundleConfig& config)
{
    std::uint32_t state = djb2(config.key);
    // A zero state would stay zero and leave the bytes as they are.
    if (state == 0) {
        state = config.fallbackSeed;
    }
    for (std::size_t j = 0; j < bytes.size(); ++j) {
        if (j % 4 == 0) {
            // A new word is drawn for every four bytes, before its first use, and spent low byte
            // first: byte 5 is XORed with bits 8 to 15 of the second word.
            state = xorshift32(state);
            if (state == 0) {
                state = config.fallbackSeed;
            }
        }
        bytes[j] = static_cast<char>(static_cast<unsigned char>(bytes[j]) ^ ((state >> (8 * (j % 4))) & 0xFFu));
    }
}

std::string_view withoutFinalCr(std::string_view line)
{
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

// Also false for a file that cannot be opened or is shorter than four bytes.
bool isParamBundle(const std::string& pathUtf8)
{
    try {
        std::ifstream in(std::filesystem::u8path(pathUtf8), std::ios::binary);
        char magic[4] = {};
        return in.read(magic, sizeof magic) && std::string_view(magic, sizeof magic) == kBundleMagic;
    } catch (...) {
        return false;
    }
}

LoadResult<std::string> decodeParamBundle(std::string_view fileBytes, const ParamBundleConfig& config)
{
    if (!startsWith(fileBytes, kBundleMagic)) {
        return LoadResult<std::string>::failure("Parameter bundle has no MPB1 header");
    }
    std::string text(fileBytes.substr(kBundleMagic.size()));
    // The keystream starts at the first byte after the magic. Success only says that the magic was
    // there: a different key also gives ok, with unreadable text.
    applyKeystream(text, config);
    return LoadResult<std::string>::success(std::move(text));
}

LoadResult<std::string> readParamBundle(const std::string& pathUtf8, const ParamBundleConfig& config)
{
    try {
        std::ifstream in(std::filesystem::u8path(pathUtf8), std::ios::binary);
        if (!in) {
            return LoadResult<std::string>::failure("Cannot open parameter bundle: " + pathUtf8);
        }
        // The extra parentheses keep this from being parsed as a function declaration.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            return LoadResult<std::string>::failure("Cannot read parameter bundle: " + pathUtf8);
        }
        auto decoded = decodeParamBundle(bytes, config);
        if (!decoded.ok) {
            decoded.error += ": " + pathUtf8;
        }
        return decoded;
    } catch (const std::exception& e) {
        // Turns a throw, for instance from an allocation, into the failure that callers test for.
        return LoadResult<std::string>::failure("Cannot read parameter bundle: " + pathUtf8 + " (" + e.what() + ")");
    } catch (...) {
        return LoadResult<std::string>::failure("Cannot read parameter bundle: " + pathUtf8);
    }
}

// For example, "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> splitBundleLines(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t lineFeed = text.find('\n');
        lines.emplace_back(withoutFinalCr(text.substr(0, lineFeed)));
        // npos + 1 would be 0 and never shorten the text, so a last line without a line feed is
        // handled apart.
        text.remove_prefix(lineFeed == std::string_view::npos ? text.size() : lineFeed + 1);
    }
    return lines;
}

bool bundleHasSections(std::string_view text, const ParamBundleConfig& config)
{
    for (const auto& line : splitBundleLines(text)) {
        if (startsWith(line, config.sectionPrefix)) {
            return true;
        }
    }
    return false;
}

// "#section3" gives 3, and repeated headers give repeated numbers. One bad header fails the whole
// call and discards the numbers found before it. The terminator must not begin with the prefix, or
// it would be taken for a header.
LoadResult<std::vector<int>> bundleChannelsInText(std::string_view text, const ParamBundleConfig& config)
{
    std::vector<int> channels;
    for (const auto& line : splitBundleLines(text)) {
        if (!startsWith(line, config.sectionPrefix)) {
            continue;
        }
        const LeadingInt32 number = parseLeadingInt32(line.substr(config.sectionPrefix.size()));
        if (number.status == IntParseStatus::NoNumber) {
            return LoadResult<std::vector<int>>::failure("Parameter bundle section header has no channel number");
        }
        if (number.status == IntParseStatus::OutOfRange) {
            return LoadResult<std::vector<int>>::failure("Parameter bundle section number is out of range");
        }
        channels.push_back(number.value);
    }
    return LoadResult<std::vector<int>>::success(std::move(channels));
}

LoadResult<std::vector<int>> bundleChannels(const std::string& pathUtf8, const ParamBundleConfig& config)
{
    if (!isParamBundle(pathUtf8)) {
        return LoadResult<std::vector<int>>::success({});
    }
    const auto text = readParamBundle(pathUtf8, config);
    if (!text.ok) {
        return LoadResult<std::vector<int>>::failure(text.error);
    }
    auto channels = bundleChannelsInText(text.value, config);
    if (!channels.ok) {
        channels.error += ": " + pathUtf8;
    }
    return channels;
}

bool isJointBundle(const std::string& pathUtf8, const ParamBundleConfig& config)
{
    if (!isParamBundle(pathUtf8)) {
        return false;
    }
    const auto text = readParamBundle(pathUtf8, config);
    // A read error counts as not joint, and its reason is dropped.
    return text.ok && bundleHasSections(text.value, config);
}

LoadResult<std::vector<std::string>> bundleSectionLines(std::string_view text, int channel,
                                                        const ParamBundleConfig& config)
{
    const std::string header = config.sectionPrefix + std::to_string(channel);
    std::vector<std::string> section;
    bool inSection = false;
    for (auto& line : splitBundleLines(text)) {
        // The whole line must match, so "#section12" does not open channel 1. Inside the section,
        // another channel's header is kept as an ordinary line; terminators before the header are
        // passed over.
        if (line == header) {
            inSection = true;
        } else if (inSection && line == config.sectionTerminator) {
            // The first closed section wins; later ones for the same channel are not reached.
            return LoadResult<std::vector<std::string>>::success(std::move(section));
        } else if (inSection) {
            section.push_back(std::move(line));
        }
    }
    return LoadResult<std::vector<std::string>>::failure(
        "Channel " + std::to_string(channel) + " has no complete section in the parameter bundle");
}

} // namespace tavelin_magsensor
