/*
 * Tests the reading of scrambled parameter bundles, from the magic and the keystream up to the
 * calibration values of one channel. Text goes in through scrambleBundle or writeBundle and comes
 * back through decodeParamBundle, readParamBundle or CalibParams::loadForChannel, which picks a
 * section by channel number or takes the whole text. Writer and reader must use the same
 * ParamBundleConfig: with another key the load finds no calibration values.
 */
#include "api/calib_params.h"
#include "api/param_bundle.h"

#include "calib_test_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tavelin_magsensor;
using calib_test::bundleSection;
using calib_test::scrambleBundle;
using calib_test::TempDir;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// A key whose djb2 hash is 0: the digits of -5381 * 33^7 (mod 2^32) in base 33.
std::string keyWithZeroHash()
{
    // djb2 starts at 5381 and computes hash * 33 + character, so seven characters of value 0 would
    // leave 5381 * 33^7. The loop forms this number with 32-bit wraparound.
    std::uint32_t target = 5381u;
    for (int i = 0; i < 7; ++i) {
        target *= 33u;
    }
    // What the characters have to add so that the hash wraps to 0. It is below 2^32 and so below
    // 33^7 (about 4.26e10), hence seven base-33 digits are enough; six are not, as 33^6 is about
    // 1.29e9.
    std::uint64_t rest = static_cast<std::uint32_t>(0u - target);
    std::string key(7, '\0');
    // The first character is multiplied by 33^6 and the last by 1, so the lowest digit goes to the
    // end. Digits run from 0 to 32: the key can hold zero bytes and needs its length, so it must
    // not be handled as a C string.
    for (int i = 6; i >= 0; --i) {
        key[i] = static_cast<char>(rest % 33);
        rest /= 33;
    }
    return key;
}

} // namespace

TEST(ParamBundle, DescramblesWhatOurScramblerWrites)
{
    // A hash of 0 cannot seed the generator, since shifts and XORs of 0 stay 0. fallbackSeed then
    // takes its place, and this key is built to reach that path.
    ParamBundleConfig zeroHashKey;
    zeroHashKey.key = keyWithZeroHash();
    zeroHashKey.fallbackSeed = 0x12345678u;
    ParamBundleConfig otherKey;
    otherKey.key = "abc";
    const std::string text = "K_rx,1\r\n\nM_tx";
    for (const ParamBundleConfig& config : {ParamBundleConfig{}, zeroHashKey, otherKey}) {
        // Lengths 0 to 9 end before, at and after the borders of the four-byte keystream words at
        // 4 and 8, and include an empty text.
        for (std::size_t length = 0; length <= 9; ++length) {
            const std::string plain = text.substr(0, length);
            const std::string bundle = scrambleBundle(plain, config);
            ASSERT_EQ(bundle.size(), plain.size() + 4);
            const auto decoded = decodeParamBundle(bundle, config);
            ASSERT_TRUE(decoded.ok);
            EXPECT_EQ(decoded.value, plain) << "length " << length;
        }
    }
    // The first keystream word is one generator step after the seed, never the seed.
    const std::string zeros(4, '\0');
    // XOR with zero bytes shows the keystream itself. For "abc" the hash is 0x0B885C8B; the steps
    // << 13, >> 17 and << 5 turn it into 0x033EAC67, stored low byte first as 67 AC 3E 03.
    EXPECT_EQ(scrambleBundle(zeros, otherKey), std::string("MPB1\x67\xAC\x3E\x03", 8));
    // The same step done by hand on the fallback seed. Its four bytes are compared as they lie in
    // memory, so the check expects a machine that stores the low byte first.
    std::uint32_t fallbackStep = zeroHashKey.fallbackSeed;
    fallbackStep ^= fallbackStep << 13;
    fallbackStep ^= fallbackStep >> 17;
    fallbackStep ^= fallbackStep << 5;
    EXPECT_EQ(decodeParamBundle(std::string("MPB1") + zeros, zeroHashKey).value,
              std::string(reinterpret_cast<const char*>(&fallbackStep), 4));
}

// isParamBundle and readParamBundle must agree on each case: both accept the four magic bytes with
// or without a body, and refuse a shorter file or a wrong byte at either end of the magic.
TEST(ParamBundle, RecognisesOnlyTheMagic)
{
    const TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        bool bundle;
    } const kCases[] = {
        {"exactly the magic", "MPB1", true},
        {"magic and body", scrambleBundle("bias,1\n"), true},
        {"shorter than the magic", "MPB", false},
        {"empty", "", false},
        {"first byte differs", "NPB1xxxx", false},
        {"last byte differs", "MPB2xxxx", false},
        {"plain text", "bias,1,2,3\n", false},
    };
    for (const auto& c : kCases) {
        const std::string path = dir.write("b.param", c.bytes);
        EXPECT_EQ(isParamBundle(path), c.bundle) << c.name;
        const auto read = readParamBundle(path);
        EXPECT_EQ(read.ok, c.bundle) << c.name;
        if (!c.bundle) {
            EXPECT_THAT(read.error, HasSubstr(path)) << c.name;
        }
    }
    // An absent file is simply no bundle for isParamBundle, while readParamBundle reports that it
    // cannot be opened.
    EXPECT_FALSE(isParamBundle((dir.path() / "absent").string()));
    EXPECT_THAT(readParamBundle((dir.path() / "absent").string()).error, HasSubstr("Cannot open parameter bundle"));

    // The magic alone is a valid bundle with an empty text: no lines, no sections and no channels.
    const std::string empty = dir.write("empty.param", "MPB1");
    EXPECT_EQ(readParamBundle(empty).value, "");
    EXPECT_TRUE(splitBundleLines("").empty());
    EXPECT_FALSE(isJointBundle(empty));
    EXPECT_TRUE(bundleChannels(empty).value.empty());
}

// A line ends at the line feed and loses one carriage return before it, so a "b" followed by two
// of them keeps the first. A final line feed does not start another, empty line.
TEST(ParamBundle, SplitsLinesKeepingEmptyOnes)
{
    EXPECT_THAT(splitBundleLines("a\r\n\r\nb\r\r\nc"), ElementsAre("a", "", "b\r", "c"));
    EXPECT_THAT(splitBundleLines("a\n"), ElementsAre("a"));
}

// The number is read from the start of what follows the prefix: blanks and a sign may come before
// it and letters after it, so "2abc" gives 2. 2147483648 is one more than a 32-bit int holds. An
// unreadable number fails the call and leaves the list empty.
TEST(ParamBundle, ListsSectionChannelsInTextOrder)
{
    const TempDir dir;
    const ParamBundleConfig config;
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::vector<int> channels;
    } const kCases[] = {
        {"sections 1 and 4", bundleSection(1, {"bias,1"}) + bundleSection(4, {"bias,4"}), true, {1, 4}},
        {"no header line", "bias,1\n" + config.sectionTerminator + "\n", true, {}},
        {"numbers outside 0-5 and repeats are kept", bundleSection(9, {}) + bundleSection(-2, {}) + bundleSection(9, {}),
         true, {9, -2, 9}},
        {"trailing letters after the number", config.sectionPrefix + "2abc\r\n", true, {2}},
        {"blanks and a sign before the number", config.sectionPrefix + " +3\n", true, {3}},
        {"empty number part", config.sectionPrefix + "\n", false, {}},
        {"letters for a number", config.sectionPrefix + "x1\n", false, {}},
        {"number beyond 32 bits", config.sectionPrefix + "2147483648\n", false, {}},
    };
    for (const auto& c : kCases) {
        const std::string path = dir.writeBundle("joint.param", c.text);
        const auto channels = bundleChannels(path);
        EXPECT_EQ(channels.ok, c.ok) << c.name;
        EXPECT_EQ(channels.value, c.channels) << c.name;
        // The prefix anywhere in the text makes a bundle joint, even when its number cannot be
        // read and bundleChannels fails. A terminator on its own does not.
        EXPECT_EQ(bundleHasSections(c.text), c.text.find(config.sectionPrefix) != std::string::npos) << c.name;
        EXPECT_EQ(isJointBundle(path), bundleHasSections(c.text)) << c.name;
        if (!c.ok) {
            EXPECT_THAT(channels.error, HasSubstr(path)) << c.name;
        }
    }
    EXPECT_TRUE(bundleChannels(dir.write("plain.param", "bias,1\n")).value.empty());
}

TEST(ParamBundle, LoadsOneChannelSectionOrTheWholeText)
{
    const TempDir dir;
    const ParamBundleConfig config;
    // K_rx with 3s stands before the first header, so K_avg=1 in the output shows that this line
    // was skipped and K_avg=3 that the whole text was read. The headers inside section 2 must not
    // fail its load.
    const std::string joint = dir.writeBundle(
        "joint.param", "K_rx,3,0,0,0,3,0,0,0,3\n" + bundleSection(0, {"bias,0"})
                           + bundleSection(2, {"bias,2", config.sectionPrefix + "2", config.sectionPrefix + "4",
                                               "t_coil,2"}));
    // The folder has to exist before this table, because some entries write their file while the
    // table is built.
    struct Case {
        const char* name;
        std::string path;
        // -1 asks for the whole text, where the last bias line wins and gives 2, not 0. A channel
        // number has no effect on a file without sections: channel 4 of "single.param" still gives
        // bias 7.
        int channel;
        // A part of the expected error; nullptr marks a case that must load.
        const char* error;
        Eigen::Vector3d bias;
        // The exact standard output, line end included; a failed load must print nothing.
        std::string printed;
    } const kCases[] = {
        {"a section skips its repeated header and other headers", joint, 2, nullptr, {2, 0, 0},
         "[CalibParams] Loaded joint bundle: " + joint + "  channel=2  K_avg=1\n"},
        {"lines outside the section are not read", joint, 0, nullptr, {0, 0, 0},
         "[CalibParams] Loaded joint bundle: " + joint + "  channel=0  K_avg=1\n"},
        {"a missing section", joint, 3, "Channel 3", {}, ""},
        {"an unterminated section", dir.writeBundle("open.param", config.sectionPrefix + "1\nbias,1\n"), 1,
         "Channel 1", {}, ""},
        {"no channel reads the whole text", joint, -1, nullptr, {2, 0, 0},
         "[CalibParams] Loaded param: " + joint + "  K_avg=3\n"},
        {"a bundle without sections is read whole",
         dir.writeBundle("single.param", "bias,7\nK_rx,2,0,0,0,2,0,0,0,2\n"), 4, nullptr, {7, 0, 0},
         "[CalibParams] Loaded param: " + (dir.path() / "single.param").string() + "  K_avg=2\n"},
        {"a file that is not a bundle is read as text", dir.write("plain.param", "bias,5\n"), 1, nullptr,
         {5, 0, 0}, "[CalibParams] Loaded: " + (dir.path() / "plain.param").string() + "  K_avg=1\n"},
        {"a bundle scrambled with another key sets nothing",
         dir.write("foreign.param", scrambleBundle("bias,1\n", ParamBundleConfig{"another key", 1u, "#section",
                                                                                  "#endsection"})),
         -1, "no calibration values", {}, ""},
    };
    for (const auto& c : kCases) {
        testing::internal::CaptureStdout();
        const auto loaded = CalibParams::loadForChannel(c.path, c.channel);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
        if (c.error == nullptr) {
            ASSERT_TRUE(loaded.ok) << c.name << ": " << loaded.error;
            EXPECT_EQ(loaded.value.bias, c.bias) << c.name;
        } else {
            EXPECT_FALSE(loaded.ok) << c.name;
            EXPECT_THAT(loaded.error, HasSubstr(c.error)) << c.name;
            EXPECT_THAT(loaded.error, HasSubstr(c.path)) << c.name;
        }
    }
}

// Covers three failures: a foreign bundle asked for a channel, the same bundle read whole, and a
// file that ends within the magic. The loader reads with the default config, so the key of that
// config is the one searched for.
TEST(ParamBundle, ErrorsNeverShowTheKey)
{
    const TempDir dir;
    const ParamBundleConfig config;
    const std::string foreign = dir.write("x.param", scrambleBundle("zz\n", ParamBundleConfig{"k", 1u, "#s", "#e"}));
    for (const std::string& error :
         {CalibParams::loadForChannel(foreign, 0).error, CalibParams::loadForChannel(foreign, -1).error,
          readParamBundle(dir.write("y.param", "MPB")).error}) {
        // An empty error would pass the key check without showing anything, so a text is required
        // first.
        EXPECT_FALSE(error.empty());
        EXPECT_THAT(error, testing::Not(HasSubstr(config.key)));
    }
}
