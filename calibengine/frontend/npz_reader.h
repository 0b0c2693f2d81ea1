#pragma once

// Reader for capture archives: a ZIP file (stored or raw-deflated members, Zip64 sizes and
// offsets read) whose members are NPY arrays (format 1.0 to 3.0). Every operation that can fail
// returns false and writes a text to *err when err is set. A header number that does not parse
// throws (std::invalid_argument / std::out_of_range) instead.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace calibengine {

// One central-directory record; all values come from the central directory (sizes and offset
// from its Zip64 field where the record's own read all ones).
struct ZipEntry {
    std::string name;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;
};

struct NpyArray {
    std::string descr; // e.g. "<f8"
    bool fortran_order = false;
    std::vector<std::uint64_t> shape; // empty for a scalar
    std::vector<std::uint8_t> data; // element count x itemsize bytes, little-endian
    std::int64_t itemsize = 0;
};

using NpyMap = std::map<std::string, NpyArray>;
using Bytes = std::vector<std::uint8_t>;

bool read_file_bytes(const std::string& path, Bytes* out, std::string* err);
// Refuses records whose spans, from the local header to the end of the data, share a byte or
// reach into the central directory.
bool zip_list_entries(const Bytes& archive, std::vector<ZipEntry>* out, std::string* err);
// The member's uncompressed bytes, checked against the directory's CRC-32.
bool zip_read_entry(const Bytes& archive, const ZipEntry& entry, Bytes* out, std::string* err);
// Inflates a raw deflate stream that must end exactly at `expectedSize` output bytes. The output
// grows as the stream fills it, so memory follows the stream, not `expectedSize`.
bool inflate_raw(const std::uint8_t* input, std::size_t inputSize, std::uint64_t expectedSize, Bytes* out,
                 std::string* err);
// Big-endian numeric arrays (">f8", ">i4", ...) are byte-swapped into little-endian data.
bool parse_npy(const Bytes& member, NpyArray* out, std::string* err);
bool load_npz(const std::string& path, NpyMap* out, std::string* err);
// load_npz on archive bytes already in memory.
bool load_npz_bytes(const Bytes& archive, NpyMap* out, std::string* err);

std::uint64_t npy_element_count(const NpyArray& array);
// The values as the field's type. The item size must be the type's; a signed, unsigned or float
// array of another kind is taken when every value converts exactly. Anything else fails with
// the array's name and dtype.
bool npy_to_int32(const NpyArray& array, std::vector<std::int32_t>* out, std::string* err, const std::string& name);
bool npy_to_int64(const NpyArray& array, std::vector<std::int64_t>* out, std::string* err, const std::string& name);
bool npy_to_double(const NpyArray& array, std::vector<double>* out, std::string* err, const std::string& name);
// Each element as 1 when non-zero, else 0, from a bool, signed, unsigned or float array of
// 1-byte or 4-byte items (a 4-byte item judged by its bits), or of 8-byte signed or float items.
bool npy_to_flags(const NpyArray& array, std::vector<std::uint8_t>* out, std::uint64_t expectedCount,
                  std::string* err, const std::string& name);
// All data bytes with trailing NUL bytes removed.
std::string npy_to_text(const NpyArray& array);

} // namespace calibengine
