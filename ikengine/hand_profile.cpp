/*
 * Packs calibration text into a checksummed binary profile and stores or loads it as a file. The
 * image holds the magic, the text length in four bytes, the text, and an HMAC-SHA256 over
 * everything before it. Writing encodes in memory, syncs a temporary file and renames it over the
 * target; reading loads the whole file before decoding it. Expected failures return false with a
 * short reason, while a failing HMAC call throws.
 */
#include "hand_profile.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tv_ik {
namespace {

constexpr char kMagic[4] = {'T', 'V', 'P', '1'};
// The key takes part in the checksum, so changing a byte makes profiles written with it fail to
// decode.
constexpr std::string_view kProfileKey = "tavelin-hand-profile-key-v1";
static_assert(kProfileKey.size() == 27);

bool fail(std::string* error, const char* text)
{
    if (error != nullptr) {
        *error = text;
    }
    return false;
}

// Creates path afresh, never through a link or into another file planted under its name,
// writes every byte and syncs it. Whatever stood at path is removed first (a link itself, not
// its target); on failure nothing is left there.
bool write_new_file_synced(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    std::size_t written = 0;
    bool ok = true;
    // write may take only part of the bytes, so the loop continues from the count so far; EINTR is
    // retried, and a result of 0 ends it as a failure.
    while (ok && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        ok = n > 0 || (n < 0 && errno == EINTR);
        written += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released even after a failed
    // write.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(path.c_str());
    }
    return ok;
}

} // namespace

std::string_view default_profile_key() { return kProfileKey; }

std::array<std::uint8_t, kProfileChecksumBytes> hmac_sha256(std::string_view key, const std::uint8_t* data,
                                                            std::size_t size)
{
    std::array<std::uint8_t, kProfileChecksumBytes> mac{};
    unsigned int length = 0;
    static const std::uint8_t kNoData = 0;
    // Empty input may come with a null pointer, so HMAC gets a valid address with size 0 instead.
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), size > 0 ? data : &kNoData, size, mac.data(),
             &length) == nullptr ||
        length != mac.size()) {
        throw std::runtime_error("profile: HMAC-SHA256 unavailable");
    }
    return mac;
}

bool encode_hand_profile(const std::string& text, std::vector<std::uint8_t>& out, std::string* error,
                         std::string_view key)
{
    if (text.empty()) {
        return fail(error, "empty calibration");
    }
    const auto n = static_cast<std::uint32_t>(text.size());
    out.assign(std::begin(kMagic), std::end(kMagic));
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: a length of 300 is stored as 44, 1, 0, 0.
        out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    }
    out.insert(out.end(), text.begin(), text.end());
    // Computed before the checksum is appended, so it covers magic, length and text, as decoding
    // expects.
    const auto mac = hmac_sha256(key, out.data(), out.size());
    out.insert(out.end(), mac.begin(), mac.end());
    return true;
}

bool decode_hand_profile(const std::vector<std::uint8_t>& bytes, std::string& text, std::string* error,
                         std::string_view key)
{
    // Past this check the header and checksum bytes exist, so the fixed offsets below stay in
    // range.
    if (bytes.size() < kProfileHeaderBytes + kProfileChecksumBytes) {
        return fail(error, "profile too small");
    }
    if (!std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin())) {
        return fail(error, "not a hand profile");
    }
    // 64 bits keep the size sum below from wrapping at the largest stored length.
    std::uint64_t n = 0;
    for (int i = 0; i < 4; ++i) {
        n |= static_cast<std::uint64_t>(bytes[4 + i]) << (8 * i);
    }
    if (bytes.size() != n + kProfileHeaderBytes + kProfileChecksumBytes) {
        return fail(error, "profile size mismatch");
    }
    const std::size_t signedBytes = kProfileHeaderBytes + static_cast<std::size_t>(n);
    const auto mac = hmac_sha256(key, bytes.data(), signedBytes);
    // Gathers the differences of all bytes instead of stopping at the first, so the time taken
    // does not depend on where they differ.
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        difference |= static_cast<std::uint8_t>(mac[i] ^ bytes[signedBytes + i]);
    }
    if (difference != 0) {
        return fail(error, "profile checksum failed");
    }
    // Reached only after the checksum matched; on a false return the caller's text is unchanged.
    text.assign(bytes.begin() + kProfileHeaderBytes, bytes.begin() + static_cast<std::ptrdiff_t>(signedBytes));
    return true;
}

bool write_hand_profile_file(const std::string& path, const std::string& text, std::string* error,
                             std::string_view key)
{
    std::vector<std::uint8_t> image;
    if (!encode_hand_profile(text, image, error, key)) {
        return false;
    }
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec); // a failure shows up when opening below
    }
    // Placed beside the target so that the rename stays in one directory and replaces an old
    // profile in a single step; a failed write leaves the old one intact.
    const std::string tmpPath = path + ".tmp";
    if (!write_new_file_synced(tmpPath, image)) {
        return fail(error, "cannot write profile");
    }
    std::filesystem::rename(tmpPath, path, ec);
    if (ec) {
        std::filesystem::remove(tmpPath, ec);
        return fail(error, "cannot write profile");
    }
    return true;
}

bool read_hand_profile_file(const std::string& path, std::string& text, std::string* error, std::string_view key)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) { // a directory opens like a file on Linux
        return fail(error, "cannot read profile");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail(error, "cannot read profile");
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return fail(error, "cannot read profile");
    }
    return decode_hand_profile(bytes, text, error, key);
}

} // namespace tv_ik
