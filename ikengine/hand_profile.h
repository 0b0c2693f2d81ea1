#pragma once

// Hand profile files ("TVP1"): a hand-calibration TOML text in a small envelope of magic,
// length and HMAC-SHA256, so that a damaged or foreign file is refused before it is parsed.
// The checksum guards against accidents, not against tampering: the key ships inside the
// library and anyone holding the library can produce a valid profile.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv_ik {

constexpr std::size_t kProfileHeaderBytes = 8;
constexpr std::size_t kProfileChecksumBytes = 32;

// The built-in key (27 ASCII characters) every profile function uses unless given another.
std::string_view default_profile_key();

// HMAC-SHA256 of data under key.
std::array<std::uint8_t, kProfileChecksumBytes> hmac_sha256(std::string_view key, const std::uint8_t* data,
                                                            std::size_t size);

bool encode_hand_profile(const std::string& text, std::vector<std::uint8_t>& out, std::string* error = nullptr,
                         std::string_view key = default_profile_key());
bool decode_hand_profile(const std::vector<std::uint8_t>& bytes, std::string& text, std::string* error = nullptr,
                         std::string_view key = default_profile_key());
// Written under path + ".tmp" and renamed over the path; missing parent directories are created.
bool write_hand_profile_file(const std::string& path, const std::string& text, std::string* error = nullptr,
                             std::string_view key = default_profile_key());
bool read_hand_profile_file(const std::string& path, std::string& text, std::string* error = nullptr,
                            std::string_view key = default_profile_key());

} // namespace tv_ik
