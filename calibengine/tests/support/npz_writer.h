#pragma once

// Test equipment: writes NPY members and ZIP archives the way numpy's savez does (stored or raw
// deflate, NPY version 1, 2 or 3), or in Zip64 form, with hooks to spoil single fields for the
// reader's error paths.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace calibengine::test {

using Bytes = std::vector<std::uint8_t>;

// An NPY member from its header dictionary text (padded and ended by '\n' as numpy does).
Bytes npy_from_header(const std::string& header, const Bytes& data, int version = 1);
// An NPY member for `descr` and `shape` (fortran_order False).
Bytes npy_bytes(const std::string& descr, const std::vector<std::uint64_t>& shape, const Bytes& data,
                int version = 1);

template <typename T>
Bytes raw_bytes(const std::vector<T>& values)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(values.data());
    return Bytes(p, p + values.size() * sizeof(T));
}

Bytes npy_f8(const std::vector<std::uint64_t>& shape, const std::vector<double>& values);
Bytes npy_i8(const std::vector<std::uint64_t>& shape, const std::vector<std::int64_t>& values);
Bytes npy_i4(const std::vector<std::uint64_t>& shape, const std::vector<std::int32_t>& values);
Bytes npy_u1(const std::vector<std::uint64_t>& shape, const std::vector<std::uint8_t>& values);
// A 0-d byte string padded with NUL bytes to `width` ("|S<width>").
Bytes npy_text(const std::string& text, std::size_t width = 256);

struct ZipMember {
    std::string name;
    Bytes data;
    bool deflate = false;
    std::optional<std::uint16_t> method; // written instead of 0 / 8
    std::optional<std::uint32_t> crc32; // written instead of the true CRC
    std::optional<std::uint32_t> uncompressed_size; // written instead of the true size
    std::optional<Bytes> stream; // written instead of the member's own compressed bytes
    Bytes local_extra; // extra fields of the local header
    Bytes central_extra; // extra fields of the central directory record
    std::optional<std::uint32_t> compressed_size; // written instead of the stored bytes' size
    // A directory record alone, under this member's name, naming the local header, method, CRC
    // and sizes of the earlier member of that index.
    std::optional<std::size_t> record_of;
};

enum class ZipForm {
    classic,
    // Every size, offset and count in its 64-bit field: each local header's sizes, each directory
    // record's sizes and offset, and the end record's count, size and offset read all ones and
    // stand in a Zip64 extended information field (after the member's own extra fields, as
    // Info-ZIP's zip writes it) or in the Zip64 end record, which its locator names.
    zip64,
};

// The archive's bytes: local headers and data, central directory, end record with `comment`.
Bytes zip_archive(const std::vector<ZipMember>& members, const std::string& comment = {},
                  ZipForm form = ZipForm::classic);
// Raw deflate of `data` (no zlib header).
Bytes deflate_raw(const Bytes& data);

void write_bytes(const std::string& path, const Bytes& bytes);

} // namespace calibengine::test

namespace calibengine::test {

// A path in this process's own temporary folder, which is removed when the process ends.
std::string temp_path(const std::string& name);
// Writes `bytes` to a fresh file in that folder and returns its path.
std::string write_temp_file(const std::string& name, const Bytes& bytes);

} // namespace calibengine::test
