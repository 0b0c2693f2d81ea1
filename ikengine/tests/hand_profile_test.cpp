/*
 * Checks signed hand profiles from the HMAC up to the C functions that store them and open handles
 * from them. The first tests pin the MAC to published vectors and the byte layout to a magic, a
 * length, the text and a checksum, and later tests lean on that encoder to predict file contents.
 * The fixture tests then write, read, overwrite and damage real files in a temporary folder. Two
 * properties recur throughout: a refused decode leaves the output string alone, and a refused
 * write leaves the stored profile alone.
 */
#include "hand_profile.h"
#include "ikengine/tv_ik.h"
#include "temp_folder/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Copies the characters one for one without a terminator, so the vector has exactly text.size()
// elements and the MAC covers nothing extra.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Writes the high nibble first in lowercase, so 0xb0 becomes "b0" and a 32-byte MAC gives 64
// characters that compare directly with the expected strings.
std::string hex(const std::array<std::uint8_t, 32>& mac)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : mac) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Binary mode keeps line endings as stored, which the byte-exact comparisons need. A file that
// cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ProfileFiles : public testing::Test {
protected:
    // Must stay declared before dir: members are initialised in declaration order, and dir reads
    // its path from this one.
    const tav::test::TempFolder folder{"tv_ik_profiles"};
    const fs::path dir = folder.path();
};

// RFC 4231 test cases 1, 2, 3, 4, 6 and 7 (case 5 is a truncated MAC).
TEST(HandProfile, HmacSha256MatchesRfc4231)
{
    // Keys and data are std::string so that they can hold any byte. The 131-byte keys exceed the
    // 64-byte SHA-256 block and so take the path where HMAC hashes the key first.
    struct Case {
        std::string key, data, mac;
    } const cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19", 25),
         std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) {
        const auto data = bytes_of(c.data);
        EXPECT_EQ(hex(tv_ik::hmac_sha256(c.key, data.data(), data.size())), c.mac);
    }
    EXPECT_EQ(tv_ik::default_profile_key().size(), 27u);
}

TEST(HandProfile, EncodeDecodeAndErrors)
{
    const std::string text = "schema_version = 1\nhand = \"left\"\n";
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(tv_ik::encode_hand_profile(text, image));
    // The 40 extra bytes are 4 of magic, 4 of length and 32 of checksum. This text has 33 bytes,
    // so the image has 73.
    ASSERT_EQ(image.size(), text.size() + 40);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "TVP1");
    // The length is stored low byte first. 33 fits in byte 4, so the next three must be zero.
    EXPECT_EQ(image[4], text.size());
    EXPECT_EQ(image[5] | image[6] | image[7], 0);
    // The checksum covers the 8 header bytes as well as the text, here 41 bytes, so magic and
    // length are signed too.
    const auto mac = tv_ik::hmac_sha256(tv_ik::default_profile_key(), image.data(), text.size() + 8);
    EXPECT_TRUE(std::equal(mac.begin(), mac.end(), image.end() - 32));
    std::string decoded;
    ASSERT_TRUE(tv_ik::decode_hand_profile(image, decoded));
    EXPECT_EQ(decoded, text);

    std::string error;
    EXPECT_FALSE(tv_ik::encode_hand_profile("", image, &error));
    EXPECT_EQ(error, "empty calibration");
    // The refused call above was handed the same vector, so the image is built again before the
    // damage cases copy it.
    ASSERT_TRUE(tv_ik::encode_hand_profile(text, image));

    // A 40-byte profile of an empty text decodes, though the writer never makes one.
    std::vector<std::uint8_t> empty{'T', 'V', 'P', '1', 0, 0, 0, 0};
    // With no text, only the 8 header bytes are signed.
    const auto emptyMac = tv_ik::hmac_sha256(tv_ik::default_profile_key(), empty.data(), empty.size());
    empty.insert(empty.end(), emptyMac.begin(), emptyMac.end());
    // A non-empty start value shows that a successful decode replaces the string even when the
    // result is empty.
    decoded = "x";
    EXPECT_TRUE(tv_ik::decode_hand_profile(empty, decoded));
    EXPECT_EQ(decoded, "");

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* error;
    };
    // 39 is one byte short of the smallest possible profile, 8 + 32. The other entries start as
    // intact copies and are damaged by index below, so their order must match those lines.
    std::vector<Case> cases{{"39 bytes", std::vector<std::uint8_t>(image.begin(), image.begin() + 39), "profile too small"},
                            {"extra byte", image, "profile size mismatch"},
                            {"text byte changed", image, "profile checksum failed"},
                            {"checksum byte changed", image, "profile checksum failed"},
                            {"other magic", image, "not a hand profile"},
                            {"length beyond the file", image, "profile size mismatch"}};
    // The length field still says 33, which calls for 73 bytes, but the image now has 74.
    cases[1].bytes.push_back(0);
    // Byte 10 is the third byte of the text, after the 8-byte header.
    cases[2].bytes[10] ^= 1;
    cases[3].bytes.back() ^= 0x80;
    // This also invalidates the checksum, yet the magic error is expected, so the decoder has to
    // test the magic first.
    cases[4].bytes[3] = '2';
    // Byte 7 is the top byte of the length, which becomes 0xff000021. The size has to be compared
    // before the checksum is computed.
    cases[5].bytes[7] = 0xff;
    for (const Case& c : cases) {
        error.clear();
        decoded = "unchanged";
        EXPECT_FALSE(tv_ik::decode_hand_profile(c.bytes, decoded, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(decoded, "unchanged") << c.name;
    }
    // One byte changed anywhere past the header, in the signed text under its old checksum or in
    // the checksum itself, is refused.
    for (std::size_t at = 8; at < image.size(); ++at) {
        // The lowest and the highest bit are flipped in turn. The loop starts at 8 because damage
        // to the header can give the magic or size error instead.
        for (const std::uint8_t flip : {0x01, 0x80}) {
            std::vector<std::uint8_t> changed = image;
            changed[at] ^= flip;
            error.clear();
            decoded = "unchanged";
            EXPECT_FALSE(tv_ik::decode_hand_profile(changed, decoded, &error)) << "byte " << at << " ^ " << int(flip);
            EXPECT_EQ(error, "profile checksum failed") << "byte " << at;
            EXPECT_EQ(decoded, "unchanged") << "byte " << at;
        }
    }
    std::vector<std::uint8_t> otherKey;
    ASSERT_TRUE(tv_ik::encode_hand_profile(text, otherKey, nullptr, "another-key-of-27-characters"));
    EXPECT_FALSE(tv_ik::decode_hand_profile(otherKey, decoded, &error));
    EXPECT_EQ(error, "profile checksum failed");
}

TEST_F(ProfileFiles, WriteReadThroughTheExportedFunctions)
{
    const fs::path path = dir / "users" / "ana" / "right.tvp"; // the directories do not exist yet
    // The added comment contains a three-byte UTF-8 character, so the sizes below count bytes, not
    // characters.
    const std::string text = std::string(tv_ik_embedded_seed_toml(1)) + "# \xe6\x89\x8b calibration\n";
    ASSERT_EQ(tv_ik_write_profile(path.c_str(), text.c_str()), 0);
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
    std::vector<std::uint8_t> expected;
    ASSERT_TRUE(tv_ik::encode_hand_profile(text, expected));
    EXPECT_EQ(file_bytes(path), expected); // byte-exact

    const auto n = static_cast<std::int32_t>(text.size());
    // A null buffer with capacity 0 asks for the size. The result leaves out the terminator, so a
    // caller must allocate one byte more.
    EXPECT_EQ(tv_ik_read_profile(path.c_str(), nullptr, 0), n);
    std::vector<char> buffer(text.size() + 1, '#');
    EXPECT_EQ(tv_ik_read_profile(path.c_str(), buffer.data(), n), n); // too small by one: nothing copied
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(tv_ik_read_profile(path.c_str(), buffer.data(), n + 1), n);
    // Building the string stops at the first zero byte. The buffer was filled with '#', so this
    // holds only if the read wrote the terminator.
    EXPECT_EQ(std::string(buffer.data()), text);

    // Overwriting replaces the whole profile; a failed or refused write keeps the old one.
    const std::string left = tv_ik_embedded_seed_toml(0);
    const auto leftSize = static_cast<std::int32_t>(left.size());
    ASSERT_EQ(tv_ik_write_profile(path.c_str(), left.c_str()), 0);
    EXPECT_EQ(tv_ik_read_profile(path.c_str(), nullptr, 0), leftSize);
    EXPECT_EQ(tv_ik_write_profile(path.c_str(), ""), TV_IK_ERR_PROFILE);
    EXPECT_EQ(tv_ik_read_profile(path.c_str(), nullptr, 0), leftSize);
    // Only what tv_ik_create_from_profile would build a hand from is stored.
    std::string farTip = left;
    // 19 is the length of the replaced text. If the seed no longer contained it, find would return
    // npos and replace would throw, so the test could not pass on an unchanged seed.
    farTip.replace(farTip.find("dip_to_tip = 23.251"), 19, "dip_to_tip = 1e300");
    for (const std::string& refused : {std::string("schema_version = 1\n"), farTip}) {
        EXPECT_EQ(tv_ik_write_profile(path.c_str(), refused.c_str()), TV_IK_ERR_PROFILE);
        EXPECT_EQ(tv_ik_read_profile(path.c_str(), nullptr, 0), leftSize);
    }
    // This directory stays for the rest of the test, which is why the C++ writer at the end fails
    // as well.
    fs::create_directories(path.string() + ".tmp"); // the temporary name cannot be opened
    EXPECT_EQ(tv_ik_write_profile(path.c_str(), text.c_str()), TV_IK_ERR_PROFILE);
    EXPECT_EQ(tv_ik_read_profile(path.c_str(), nullptr, 0), leftSize);

    EXPECT_EQ(tv_ik_write_profile(nullptr, "x"), TV_IK_ERR_PROFILE);
    EXPECT_EQ(tv_ik_write_profile(path.c_str(), nullptr), TV_IK_ERR_PROFILE);
    EXPECT_EQ(tv_ik_read_profile(nullptr, nullptr, 0), TV_IK_ERR_PROFILE);
    EXPECT_EQ(tv_ik_read_profile("", nullptr, 0), TV_IK_ERR_PROFILE);
    EXPECT_EQ(tv_ik_read_profile((dir / "missing.tvp").c_str(), nullptr, 0), TV_IK_ERR_PROFILE);
    EXPECT_EQ(tv_ik_read_profile(dir.c_str(), nullptr, 0), TV_IK_ERR_PROFILE);
    std::string error;
    std::string out;
    EXPECT_FALSE(tv_ik::read_hand_profile_file((dir / "missing.tvp").string(), out, &error));
    EXPECT_EQ(error, "cannot read profile");
    EXPECT_FALSE(tv_ik::write_hand_profile_file(path.string(), text, &error));
    EXPECT_EQ(error, "cannot write profile");
}

// A link planted at the temporary name is replaced, never written through: the file it points
// to stays as it was and the profile lands as a regular file.
TEST_F(ProfileFiles, PlantedLinkAtTheTemporaryNameIsNotFollowed)
{
    const fs::path path = dir / "right.tvp";
    const fs::path victim = dir / "victim.txt";
    // The unnamed stream is closed at the end of the statement, so the content is on disk before
    // the link is made.
    std::ofstream(victim) << "not yours";
    fs::create_symlink(victim, path.string() + ".tmp");
    // This one-line text is refused by tv_ik_write_profile in the test above, but accepted here:
    // the C++ writer does not demand a complete calibration.
    ASSERT_TRUE(tv_ik::write_hand_profile_file(path.string(), "schema_version = 1\n"));
    EXPECT_EQ(file_bytes(victim), bytes_of("not yours"));
    EXPECT_FALSE(fs::is_symlink(path));
    // symlink_status looks at the name itself. A plain exists would follow a leftover link to its
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(path.string() + ".tmp"))));
    std::string text;
    ASSERT_TRUE(tv_ik::read_hand_profile_file(path.string(), text));
    EXPECT_EQ(text, "schema_version = 1\n");
}

TEST_F(ProfileFiles, HandlesFromAProfileAndFromAFile)
{
    const fs::path profile = dir / "right.tvp";
    ASSERT_EQ(tv_ik_write_profile(profile.c_str(), tv_ik_embedded_seed_toml(1)), 0);
    TvIkHandle* fromProfile = tv_ik_create_from_profile(profile.c_str(), 1);
    EXPECT_NE(fromProfile, nullptr);
    tv_ik_destroy(fromProfile);
    EXPECT_EQ(tv_ik_create_from_profile(profile.c_str(), 0), nullptr); // names the right hand

    auto bytes = file_bytes(profile);
    // Byte 20 lies in the text, so magic and length still match and only the checksum can reveal
    // the change.
    bytes[20] ^= 1;
    std::ofstream(profile, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_EQ(tv_ik_create_from_profile(profile.c_str(), 1), nullptr); // checksum fails

    // tv_ik_create reads plain TOML, without the header and checksum of a profile.
    const fs::path toml = dir / "left.toml";
    std::ofstream(toml) << tv_ik_embedded_seed_toml(0);
    TvIkHandle* fromFile = tv_ik_create(toml.c_str(), 0);
    EXPECT_NE(fromFile, nullptr);
    tv_ik_destroy(fromFile);
}

} // namespace
