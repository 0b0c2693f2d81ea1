/*
 * Reads numpy .npz archives from memory: the zip directory is found from the end of the archive
 * and listed as ZipEntry values, each member is copied or inflated and checked against its CRC,
 * and its .npy header and data become an NpyArray stored under the member's name. load_npz runs
 * this whole chain, and the npy_to_* functions then turn an array into typed values. Those
 * conversions rely on parse_npy having checked that the shape's product does not overflow. Most
 * failures return false with a text in `err`, but a malformed number in an npy header throws.
 */
#include "frontend/npz_reader.h"

#include "frontend/failure.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <type_traits>

namespace calibengine {
namespace {

// Byte counts of the fixed parts of the zip records; names, extra fields and comments of variable
// length come on top where a record has them.
constexpr std::size_t kEocdSize = 22;
constexpr std::size_t kMaxZipCommentBytes = 65535;
constexpr std::size_t kCentralRecordSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kExtraFieldHeaderSize = 4;
// Signatures are compared through le32, so 0x06054B50 matches the bytes 50 4B 05 06 in the file.
constexpr std::uint32_t kEocdSignature = 0x06054B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// A 16- or 32-bit field of all ones says the value stands in its Zip64 field.
constexpr std::uint16_t kZip64Count = 0xFFFF;
constexpr std::uint32_t kZip64Value = 0xFFFFFFFF;
// Deflate cannot expand one input byte into more than 1032 output bytes.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// Where an inflated member's output starts before it doubles.
constexpr std::uint64_t kFirstInflateBytes = 64 * 1024;
constexpr unsigned char kNpyMagic[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};

// Built byte by byte, so `p` may have any alignment: the bytes 34 12 give 0x1234. The caller has
// checked that the bytes exist.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t le32(const std::uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would
    // overflow when shifted by 24.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t le64(const std::uint8_t* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

// True when `length` bytes from `offset` lie within `size` bytes, for any values from a file.
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size)
{
    // Subtracts instead of adding, because offset + length can wrap: with offset 10, length 2^64 -
    // 5 and size 100 the sum would be 5 and seem to fit, while length <= 90 is false. The first
    // test keeps the subtraction from wrapping.
    return offset <= size && length <= size - offset;
}

// Takes the entry count and directory offset that the end record leaves to the Zip64 end record,
// when a locator stands before the end record. Without one the end record's values stand.
bool read_zip64_end(const Bytes& archive, std::size_t eocd, std::uint64_t* entryCount, std::uint64_t* directory,
                    std::string* err)
{
    // The locator has a fixed size and stands directly before the end record, so its place follows
    // from `eocd`. The size test keeps that subtraction from going below zero.
    if (eocd < kZip64LocatorSize || le32(archive.data() + eocd - kZip64LocatorSize) != kZip64LocatorSignature) {
        return true;
    }
    const std::size_t locator = eocd - kZip64LocatorSize;
    const std::uint64_t record = le64(archive.data() + locator + 8);
    // The limit is the locator, not the archive's size: the Zip64 end record must lie wholly
    // before it. The signature is read only once the range is known to fit.
    if (!fits(record, kZip64EndSize, locator) || le32(archive.data() + record) != kZip64EndSignature) {
        return fail(err, "bad zip64 end record");
    }
    // Each value is replaced on its own, and only if its field was all ones. The count is a 16-bit
    // field and the offset a 32-bit one, hence the two different markers.
    if (*entryCount == kZip64Count) {
        *entryCount = le64(archive.data() + record + 32);
    }
    if (*directory == kZip64Value) {
        *directory = le64(archive.data() + record + 48);
    }
    return true;
}

// Fills the values whose record fields are all ones from the Zip64 extended information field
// among `extra`, in the order the format gives them; without that field the values stand. False
// when a field runs past `length` or the Zip64 field lacks a value.
bool read_zip64_extra(const std::uint8_t* extra, std::size_t length, std::initializer_list<std::uint64_t*> values)
{
    std::size_t pos = 0;
    // `pos` stays at or below `length`, so the subtraction cannot wrap. A rest of fewer than four
    // bytes cannot hold another field header and is ignored.
    while (length - pos >= kExtraFieldHeaderSize) {
        const std::uint16_t id = le16(extra + pos);
        const std::size_t fieldSize = le16(extra + pos + 2);
        pos += kExtraFieldHeaderSize;
        if (fieldSize > length - pos) {
            return false;
        }
        if (id == kZip64ExtraId) {
            std::size_t used = 0;
            for (std::uint64_t* value : values) {
                // A value that is not all ones takes no bytes from the field. If only the second
                // and third values are marked, they are read at offsets 0 and 8, not 8 and 16.
                if (*value != kZip64Value) {
                    continue;
                }
                // `used` never exceeds fieldSize, because it grows by 8 only after this test has
                // found 8 bytes left.
                if (fieldSize - used < 8) {
                    return false;
                }
                *value = le64(extra + pos + used);
                used += 8;
            }
            // The first Zip64 field settles the result; fields after it are not looked at.
            return true;
        }
        pos += fieldSize;
    }
    return true;
}

// The offset of `entry`'s data, past its local header; false when the header or the compressed
// data lie outside the archive.
bool find_member_data(const Bytes& archive, const ZipEntry& entry, std::uint64_t* dataStart, std::string* err)
{
    const std::uint64_t size = archive.size();
    const std::uint64_t local = entry.local_header_offset;
    // The fixed header must lie inside the archive before its name length at 26 and extra length
    // at 28 can be read.
    if (!fits(local, kLocalHeaderSize, size) || le32(archive.data() + local) != kLocalSignature) {
        return fail(err, "bad local header: " + entry.name);
    }
    // The local header's own sizes are not read (the directory's are), so its Zip64 field only
    // counts towards the extra length.
    *dataStart = local + kLocalHeaderSize + le16(archive.data() + local + 26) + le16(archive.data() + local + 28);
    // With a header at 100, a 5-byte name and no extra field, the data starts at 135. A start past
    // the end of the archive is refused by the first test in fits.
    if (!fits(*dataStart, entry.compressed_size, size)) {
        return fail(err, "zip data OOB: " + entry.name);
    }
    return true;
}

// Refuses records whose local header and data share bytes with another record's, or reach into
// the central directory at `directory`, as Python's zipfile refuses them: one member named by
// many records would be inflated once for each.
bool check_members_apart(const Bytes& archive, const std::vector<ZipEntry>& entries, std::uint64_t directory,
                         std::string* err)
{
    // The half-open byte range from a member's local header to the end of its compressed data.
    // `entry` points into the caller's vector, which must not change while the spans are in use.
    struct Span {
        std::uint64_t begin;
        std::uint64_t end;
        const ZipEntry* entry;
    };
    std::vector<Span> spans;
    spans.reserve(entries.size());
    for (const ZipEntry& entry : entries) {
        std::uint64_t dataStart = 0;
        if (!find_member_data(archive, entry, &dataStart, err)) {
            return false;
        }
        // This sum cannot wrap: find_member_data has just shown that the data ends within the
        // archive.
        spans.push_back({entry.local_header_offset, dataStart + entry.compressed_size, &entry});
    }
    // Stable, so that of records naming one header the first two in the directory are named.
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    // Once sorted by start, comparing neighbours is enough: a span that reaches into any later one
    // also reaches past the start of the next. Spans that merely touch pass, such as one ending at
    // 135 and the next beginning there.
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (i + 1 < spans.size() && spans[i].end > spans[i + 1].begin) {
            return fail(err, "zip members overlap: " + spans[i].entry->name + " and " + spans[i + 1].entry->name);
        }
        // This also refuses a member placed after the directory, since its end lies past the
        // directory's start as well.
        if (spans[i].end > directory) {
            return fail(err, "zip member overlaps the central directory: " + spans[i].entry->name);
        }
    }
    return true;
}

// A shape dimension: leading decimal digits, anything after them ignored.
std::uint64_t parse_dimension(std::string_view piece)
{
    // Reports by exception, unlike the functions around it. parse_npy does not catch it, so it
    // travels up through load_npz_bytes to the caller.
    if (piece.empty() || piece[0] < '0' || piece[0] > '9') {
        throw std::invalid_argument("npy shape dimension: " + std::string(piece));
    }
    std::uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') {
            break;
        }
        // "12L" gives 12: the value goes 0, 1, 12, and the L ends the loop. Both steps are tested
        // for overflow, so a number beyond 64 bits throws instead of wrapping.
        if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
            throw std::out_of_range("npy shape dimension: " + std::string(piece));
        }
    }
    return value;
}

std::string_view strip(std::string_view s)
{
    constexpr std::string_view kBlank = " \t\r\n\f\v";
    const auto first = s.find_first_not_of(kBlank);
    // A blank piece has no first character to start from; it comes back empty, and parse_npy skips
    // it.
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

// Big-endian numbers are turned into the little-endian order every accessor reads.
void swap_big_endian(const std::string& descr, std::int64_t itemsize, std::vector<std::uint8_t>* data)
{
    // Reading descr[0] and descr[1] relies on parse_npy having checked the length. `descr` keeps
    // its '>' afterwards, so a second call on the same data would undo the swap.
    if (descr[0] != '>' || std::string_view("iuf").find(descr[1]) == std::string_view::npos ||
        (itemsize != 2 && itemsize != 4 && itemsize != 8)) {
        return;
    }
    const auto size = static_cast<std::size_t>(itemsize);
    // Reverses each item in place: the bytes 00 00 01 02 of a ">i4" item become 02 01 00 00, which
    // reads as 258.
    for (std::size_t i = 0; i + size <= data->size(); i += size) {
        std::reverse(data->begin() + static_cast<std::ptrdiff_t>(i),
                     data->begin() + static_cast<std::ptrdiff_t>(i + size));
    }
}

// The kind letter numpy writes after the byte order: b bool, i signed, u unsigned, f float, and
// others (complex, text, time, ...) that no field takes.
char element_kind(const NpyArray& array) { return array.descr.size() < 2 ? '\0' : array.descr[1]; }

// `v` as a T when T holds exactly that value (-0.0 counts as 0).
template <typename T, typename Stored>
bool convert_exactly(Stored v, T* out)
{
    // The same type needs no check, so a NaN in a float64 array passes through to a double
    // unchanged.
    if constexpr (std::is_same_v<T, Stored>) {
        *out = v;
        return true;
    } else if constexpr (std::is_integral_v<T> && std::is_integral_v<Stored>) {
        // The one integer pairing that reaches this branch is unsigned to signed of equal width,
        // so only the upper bound matters: for int32, 2147483647 passes and 2147483648 is refused.
        static_assert(std::is_signed_v<T> && std::is_unsigned_v<Stored> && sizeof(T) == sizeof(Stored));
        if (v > static_cast<Stored>(std::numeric_limits<T>::max())) {
            return false;
        }
        *out = static_cast<T>(v);
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        // The lowest value is minus a power of two, so both bounds are exact in Stored.
        constexpr Stored kLowest = static_cast<Stored>(std::numeric_limits<T>::min());
        // The upper bound is -kLowest, which is 2^31 for int32, because the maximum 2147483647 has
        // no exact float value. The negated form also refuses NaN, for which both comparisons are
        // false. The range test must come before the cast, which is undefined for values out of
        // range. 3.0 gives 3, and 3.5 fails the trunc test.
        if (!(v >= kLowest && v < -kLowest) || std::trunc(v) != v) {
            return false;
        }
        *out = static_cast<T>(v);
        return true;
    } else {
        // In this branch a 64-bit integer becomes a double, which holds 53 significant bits.
        // 9007199254740992 survives the way there and back; 9007199254740993 rounds to
        // 9007199254740992 and is refused by the comparison below.
        const T converted = static_cast<T>(v);
        // A value rounded up to 2^bits lies past Stored and cannot be converted back.
        if (std::numeric_limits<Stored>::digits > std::numeric_limits<T>::digits &&
            !(converted < static_cast<T>(std::numeric_limits<Stored>::max()))) {
            return false;
        }
        if (static_cast<Stored>(converted) != v) {
            return false;
        }
        *out = converted;
        return true;
    }
}

// The caller has sized `out` and checked that the data holds that many Stored items. When a value
// does not convert, the elements before it are already written, so `out` must not be used after
// false.
template <typename Stored, typename T>
bool convert_elements(const NpyArray& array, std::vector<T>* out)
{
    for (std::size_t i = 0; i < out->size(); ++i) {
        Stored v;
        // Copied rather than read through a cast pointer, since a byte vector promises no type for
        // its contents.
        std::memcpy(&v, array.data.data() + i * sizeof(Stored), sizeof(Stored));
        if (!convert_exactly(v, &(*out)[i])) {
            return false;
        }
    }
    return true;
}

// Maps an item size to the three number types of that width. The general template has no body, so
// using another size fails to compile.
template <std::size_t Size>
struct NumbersOfSize;
template <>
struct NumbersOfSize<4> {
    using Signed = std::int32_t;
    using Unsigned = std::uint32_t;
    using Float = float;
};
template <>
struct NumbersOfSize<8> {
    using Signed = std::int64_t;
    using Unsigned = std::uint64_t;
    using Float = double;
};

// The array's values as T ("int32", "int64" or "float64" in `typeName`): the item size must be
// T's, and a signed, unsigned or float array of another kind than T is taken only when every
// value converts exactly.
template <typename T>
bool read_numbers(const NpyArray& array, std::vector<T>* out, std::string* err, const std::string& name,
                  const char* typeName)
{
    if (array.itemsize != static_cast<std::int64_t>(sizeof(T))) {
        return fail(err, name + ": unexpected itemsize " + std::to_string(array.itemsize) + " want " +
                             std::to_string(sizeof(T)));
    }
    const std::uint64_t count = npy_element_count(array);
    // Divides the data size rather than multiplying the count, so a large count cannot wrap and
    // pass.
    if (count > array.data.size() / sizeof(T)) {
        return fail(err, name + ": size mismatch");
    }
    out->resize(static_cast<std::size_t>(count));
    using Numbers = NumbersOfSize<sizeof(T)>;
    bool exact = false;
    // The item size already matches, so the kind letter alone selects the stored type. A matching
    // size with another kind, such as complex "<c8" for a double, ends in the default branch.
    switch (element_kind(array)) {
    case 'i':
        exact = convert_elements<typename Numbers::Signed>(array, out);
        break;
    case 'u':
        exact = convert_elements<typename Numbers::Unsigned>(array, out);
        break;
    case 'f':
        exact = convert_elements<typename Numbers::Float>(array, out);
        break;
    default:
        return fail(err, name + ": unsupported dtype " + array.descr);
    }
    if (!exact) {
        return fail(err, name + ": unsupported dtype " + array.descr + " (not every value is an exact " + typeName +
                             ")");
    }
    return true;
}

} // namespace

bool read_file_bytes(const std::string& path, Bytes* out, std::string* err)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return fail(err, "cannot open: " + path);
    }
    // Closes the file on every return below. It is declared after the null test, because fclose
    // must not be given a null pointer.
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return fail(err, "seek failed: " + path);
    }
    // The position at the end of the file is its size; the file must therefore be seekable, and
    // ftello reports failure as a negative value.
    const off_t size = ftello(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        return fail(err, "seek failed: " + path);
    }
    // Read into a local vector first, so a failed read leaves the caller's bytes as they were. An
    // empty file skips fread and succeeds with no bytes.
    Bytes bytes(static_cast<std::size_t>(size));
    if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        return fail(err, "read failed: " + path);
    }
    *out = std::move(bytes);
    return true;
}

bool zip_list_entries(const Bytes& archive, std::vector<ZipEntry>* out, std::string* err)
{
    const std::size_t size = archive.size();
    if (size < kEocdSize) {
        return fail(err, "zip too small");
    }
    const std::uint8_t* data = archive.data();
    // The end record may be followed by a comment of up to 65535 bytes, which limits how far back
    // it can start. For an archive of 100000 bytes the lowest position is 34443; a small archive
    // is searched down to 0, without the subtraction wrapping.
    const std::size_t lowest = size > kEocdSize + kMaxZipCommentBytes ? size - kEocdSize - kMaxZipCommentBytes : 0;
    std::size_t eocd = 0;
    bool found = false;
    // Searches backwards, so the signature nearest the end wins. The comparison happens before the
    // decrement: an archive of 22 bytes starts with 1, tests position 0 in the body and stops
    // without going below zero.
    for (std::size_t pos = size - kEocdSize + 1; pos-- > lowest;) {
        if (le32(data + pos) == kEocdSignature) {
            eocd = pos;
            found = true;
            break;
        }
    }
    if (!found) {
        return fail(err, "zip EOCD not found");
    }
    std::uint64_t entryCount = le16(data + eocd + 10);
    std::uint64_t d = le32(data + eocd + 16);
    // Either marker alone is enough to look for the Zip64 record; read_zip64_end then decides for
    // each value whether to replace it.
    if ((entryCount == kZip64Count || d == kZip64Value) && !read_zip64_end(archive, eocd, &entryCount, &d, err)) {
        return false;
    }
    // `d` moves from record to record below, while the start of the directory is still needed for
    // the overlap check at the end.
    const std::uint64_t directory = d;
    out->clear();
    // No memory is reserved from the count, which is just a number in the file. A count that is
    // too high ends at the first position that has no record.
    for (std::uint64_t i = 0; i < entryCount; ++i) {
        if (!fits(d, kCentralRecordSize, size) || le32(data + d) != kCentralSignature) {
            return fail(err, "bad zip central directory");
        }
        const std::uint8_t* record = data + d;
        ZipEntry entry;
        entry.method = le16(record + 10);
        entry.crc32 = le32(record + 16);
        entry.compressed_size = le32(record + 20);
        entry.uncompressed_size = le32(record + 24);
        const std::uint16_t nameLength = le16(record + 28);
        const std::uint16_t extraLength = le16(record + 30);
        const std::uint16_t commentLength = le16(record + 32);
        entry.local_header_offset = le32(record + 42);
        if (!fits(d + kCentralRecordSize, nameLength, size)) {
            return fail(err, "zip name OOB");
        }
        entry.name.assign(reinterpret_cast<const char*>(record + kCentralRecordSize), nameLength);
        const bool zip64 = entry.uncompressed_size == kZip64Value || entry.compressed_size == kZip64Value ||
                           entry.local_header_offset == kZip64Value;
        const std::uint64_t extra = d + kCentralRecordSize + nameLength;
        // This order matters: read_zip64_extra takes the 64-bit values one after another. It
        // differs from the record itself, where the compressed size stands before the uncompressed
        // one.
        const std::initializer_list<std::uint64_t*> zip64Values = {&entry.uncompressed_size, &entry.compressed_size,
                                                                   &entry.local_header_offset};
        if (zip64 && (!fits(extra, extraLength, size) || !read_zip64_extra(data + extra, extraLength, zip64Values))) {
            return fail(err, "bad zip64 extra field: " + entry.name);
        }
        out->push_back(std::move(entry));
        // The new position may lie past the archive; the fits test at the top of the next turn
        // catches that before anything is read there.
        d += kCentralRecordSize + nameLength + extraLength + commentLength;
    }
    // Runs once all records are known, since overlaps can only be seen between them. When it
    // fails, `out` already holds the listed entries.
    return check_members_apart(archive, *out, directory, err);
}

bool zip_read_entry(const Bytes& archive, const ZipEntry& entry, Bytes* out, std::string* err)
{
    std::uint64_t dataStart = 0;
    if (!find_member_data(archive, entry, &dataStart, err)) {
        return false;
    }
    // find_member_data has checked the compressed size, but a stored member is copied by its
    // uncompressed size, which is a separate field and needs its own bound.
    if (entry.method == 0 && !fits(dataStart, entry.uncompressed_size, archive.size())) {
        return fail(err, "zip data OOB: " + entry.name);
    }
    const std::uint8_t* member = archive.data() + dataStart;
    Bytes bytes;
    if (entry.method == 0) {
        bytes.assign(member, member + entry.uncompressed_size);
    } else if (entry.method == 8) {
        if (!inflate_raw(member, entry.compressed_size, entry.uncompressed_size, &bytes, err)) {
            return false;
        }
    } else {
        return fail(err, "unsupported zip method " + std::to_string(entry.method) + " for " + entry.name);
    }
    // The checksum covers the uncompressed bytes. For an empty member data() may be null, and
    // crc32_z then returns its starting value of 0.
    const uLong crc = crc32_z(crc32_z(0L, Z_NULL, 0), bytes.data(), bytes.size());
    if (crc != entry.crc32) {
        return fail(err, "zip crc mismatch: " + entry.name);
    }
    *out = std::move(bytes);
    return true;
}

bool inflate_raw(const std::uint8_t* input, std::size_t inputSize, std::uint64_t expectedSize, Bytes* out,
                 std::string* err)
{
    // A stream too short for the declared size would fail anyway; refuse before inflating.
    if (inputSize > UINT32_MAX || expectedSize > UINT32_MAX || expectedSize > kMaxDeflateRatio * inputSize) {
        // The size limits also keep the arithmetic in range: zlib counts in 32 bits here, and
        // testing inputSize first keeps its product with 1032 within 64 bits.
        return fail(err, "inflate failed");
    }
    z_stream stream{};
    // Negative window bits make zlib expect raw deflate data, with no zlib header or checksum
    // around it. That is why zip_read_entry compares the CRC itself.
    if (inflateInit2(&stream, -15) != Z_OK) {
        return fail(err, "inflateInit2 failed");
    }
    // The cast serves zlib's interface, whose input pointer is not const by default; inflate does
    // not write to the input.
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = static_cast<uInt>(inputSize);
    // The output doubles as inflate fills it, so a member that declares more than its stream
    // holds costs what the stream holds. It never grows past one byte more than declared: that
    // byte shows a stream that runs on.
    const std::uint64_t limit = expectedSize + 1;
    Bytes bytes;
    std::uint64_t produced = 0;
    int result = Z_OK;
    while (result == Z_OK && produced < limit) {
        // For a declared size of 200000 the capacity goes 65536, 131072, 200001. It is greater
        // than `produced` on every turn, so inflate has room to write.
        const std::uint64_t capacity = std::min(std::max(kFirstInflateBytes, 2 * produced), limit);
        bytes.reserve(static_cast<std::size_t>(capacity));
        bytes.resize(static_cast<std::size_t>(capacity));
        // Set again on every turn, because growing the vector may have moved its buffer.
        stream.next_out = bytes.data() + produced;
        stream.avail_out = static_cast<uInt>(capacity - produced);
        // When the input runs out before the stream ends, a turn without progress returns
        // Z_BUF_ERROR instead of Z_OK, and that ends the loop.
        result = inflate(&stream, Z_NO_FLUSH);
        produced = capacity - stream.avail_out;
    }
    inflateEnd(&stream);
    // A stream that ends early would leave zero bytes that were never in the member.
    if (result != Z_STREAM_END || produced != expectedSize) {
        return fail(err, "inflate failed");
    }
    // Drops the room beyond the declared size, which at this point equals `produced`.
    bytes.resize(static_cast<std::size_t>(produced));
    *out = std::move(bytes);
    return true;
}

bool parse_npy(const Bytes& member, NpyArray* out, std::string* err)
{
    const std::size_t size = member.size();
    // Ten bytes cover the magic, two version bytes and the two-byte header length of version 1.
    if (size < 10 || std::memcmp(member.data(), kNpyMagic, sizeof(kNpyMagic)) != 0) {
        return fail(err, "not an .npy");
    }
    std::uint64_t headerStart = 0;
    std::uint64_t headerLength = 0;
    // Version 1 has a two-byte header length, so its header starts at 10; the later versions have
    // a four-byte length and start at 12, which needs a size check of its own.
    if (member[6] == 1) {
        headerLength = le16(member.data() + 8);
        headerStart = 10;
    } else if (member[6] == 2 || member[6] == 3) {
        // Format 3.0 is 2.0 with a UTF-8 header; the keys and values read here are ASCII in both.
        if (size < 12) {
            return fail(err, "npy header OOB");
        }
        headerLength = le32(member.data() + 8);
        headerStart = 12;
    } else {
        return fail(err, "unsupported npy version");
    }
    const std::uint64_t dataStart = headerStart + headerLength;
    // The sum is made in 64 bits from a length of at most 32, so it cannot wrap.
    if (dataStart > size) {
        return fail(err, "npy header OOB");
    }
    const std::string header(reinterpret_cast<const char*>(member.data() + headerStart),
                             static_cast<std::size_t>(headerLength));

    NpyArray array;
    // The header is a Python dict literal such as {'descr': '<f8', 'fortran_order': False,
    // 'shape': (3, 2), }. It is searched for its keys rather than parsed, so their order does not
    // matter.
    const auto descrKey = header.find("'descr'");
    if (descrKey == std::string::npos) {
        return fail(err, "npy missing descr");
    }
    const auto colon = header.find(':', descrKey);
    // Searching from the colon skips the closing quote of the key; otherwise the text between key
    // and value would be taken as the type.
    const auto open = header.find('\'', colon == std::string::npos ? descrKey : colon);
    const auto close = open == std::string::npos ? std::string::npos : header.find('\'', open + 1);
    if (close == std::string::npos) {
        return fail(err, "npy bad descr");
    }
    array.descr = header.substr(open + 1, close - open - 1);

    const auto fortranKey = header.find("'fortran_order'");
    if (fortranKey != std::string::npos) {
        const auto isTrue = header.find("True", fortranKey);
        const auto isFalse = header.find("False", fortranKey);
        // Other keys may follow, so whichever of True and False comes first after this key is its
        // value.
        array.fortran_order = isTrue != std::string::npos && (isFalse == std::string::npos || isTrue < isFalse);
    }

    const auto shapeKey = header.find("'shape'");
    if (shapeKey == std::string::npos) {
        return fail(err, "npy missing shape");
    }
    // "()" has nothing between the parentheses, so the shape stays empty and the array counts as a
    // single element.
    const auto lparen = header.find('(', shapeKey);
    const auto rparen = lparen == std::string::npos ? std::string::npos : header.find(')', lparen);
    if (rparen == std::string::npos) {
        return fail(err, "npy bad shape");
    }
    std::string_view dims(header.data() + lparen + 1, rparen - lparen - 1);
    while (true) {
        const auto comma = dims.find(',');
        const std::string_view piece = strip(dims.substr(0, comma));
        // A one-dimensional shape is written "(3,)": the piece after its comma is empty and
        // skipped, which leaves {3}. "(3, 2)" gives {3, 2}.
        if (!piece.empty()) {
            array.shape.push_back(parse_dimension(piece));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        dims.remove_prefix(comma + 1);
    }

    // The byte order and the kind take one character each. The checks and the substr below, as
    // well as swap_big_endian, depend on both being there.
    if (array.descr.size() < 2) {
        return fail(err, "npy bad descr len");
    }
    if (std::string_view("|<>=").find(array.descr[0]) == std::string_view::npos) {
        return fail(err, "npy unsupported descr " + array.descr);
    }
    // "<f8" gives 8. A type with no number after its kind letter, such as "|O", makes stoi throw
    // instead of returning false from here.
    array.itemsize = std::stoi(array.descr.substr(2));
    if (array.itemsize < 0) {
        return fail(err, "npy negative itemsize " + array.descr);
    }

    // npy_element_count repeats this product without a check, so a shape that overflows must be
    // refused here: (4294967296, 4294967296) fails at its second dimension.
    std::uint64_t count = 1;
    for (std::uint64_t dim : array.shape) {
        if (__builtin_mul_overflow(count, dim, &count)) {
            return fail(err, "npy shape too large");
        }
    }
    std::uint64_t byteCount = 0;
    if (__builtin_mul_overflow(count, static_cast<std::uint64_t>(array.itemsize), &byteCount)) {
        return fail(err, "npy shape too large");
    }
    // dataStart is known to be at most `size`, so the subtraction cannot wrap. Bytes left over
    // after the array are accepted and ignored.
    if (byteCount > size - dataStart) {
        return fail(err, "npy data truncated");
    }
    // With one dimension or none, Fortran and C order lay out the items alike, so the flag makes a
    // difference only from two dimensions on.
    if (array.fortran_order && array.shape.size() >= 2) {
        return fail(err, "npy fortran_order not supported for ndim>1");
    }
    const auto* begin = member.data() + dataStart;
    array.data.assign(begin, begin + byteCount);
    // Swaps the copy in `array`, not the member, and has to come before the array is handed out,
    // because the conversions do not look at the byte order.
    swap_big_endian(array.descr, array.itemsize, &array.data);
    *out = std::move(array);
    return true;
}

bool load_npz_bytes(const Bytes& archive, NpyMap* out, std::string* err)
{
    std::vector<ZipEntry> entries;
    if (!zip_list_entries(archive, &entries, err)) {
        return false;
    }
    // Cleared only after the directory was listed, so a bad directory leaves the map as it was. A
    // failure at a later member leaves the arrays read before it.
    out->clear();
    constexpr std::string_view kSuffix = ".npy";
    for (const ZipEntry& entry : entries) {
        // A zip name ending in a slash stands for a folder and has no array to read.
        if (entry.name.empty() || entry.name.back() == '/') {
            continue;
        }
        // Members whose names give the same key replace one another: with both "a" and "a.npy"
        // present, the one later in the directory stands.
        std::string key = entry.name;
        // The size must exceed the suffix, so a member named just ".npy" keeps its name instead of
        // getting an empty key. "K.npy" becomes "K".
        if (key.size() > kSuffix.size() && key.compare(key.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
            key.resize(key.size() - kSuffix.size());
        }
        Bytes member;
        if (!zip_read_entry(archive, entry, &member, err)) {
            return false;
        }
        NpyArray array;
        // parse_npy does not know which member it is given, so its message is caught here and the
        // key is put in front.
        std::string parseErr;
        if (!parse_npy(member, &array, &parseErr)) {
            return fail(err, "key " + key + ": " + parseErr);
        }
        (*out)[key] = std::move(array);
    }
    return true;
}

bool load_npz(const std::string& path, NpyMap* out, std::string* err)
{
    Bytes archive;
    if (!read_file_bytes(path, &archive, err)) {
        return false;
    }
    return load_npz_bytes(archive, out, err);
}

std::uint64_t npy_element_count(const NpyArray& array)
{
    // Starting from 1 gives a shape without dimensions one element; a dimension of 0 makes the
    // count 0.
    std::uint64_t count = 1;
    for (std::uint64_t dim : array.shape) {
        count *= dim;
    }
    return count;
}

bool npy_to_int32(const NpyArray& array, std::vector<std::int32_t>* out, std::string* err, const std::string& name)
{
    return read_numbers(array, out, err, name, "int32");
}

bool npy_to_int64(const NpyArray& array, std::vector<std::int64_t>* out, std::string* err, const std::string& name)
{
    return read_numbers(array, out, err, name, "int64");
}

bool npy_to_double(const NpyArray& array, std::vector<double>* out, std::string* err, const std::string& name)
{
    return read_numbers(array, out, err, name, "float64");
}

bool npy_to_flags(const NpyArray& array, std::vector<std::uint8_t>* out, std::uint64_t expectedCount,
                  std::string* err, const std::string& name)
{
    // Sized before the checks, so `out` has expectedCount elements even when the function returns
    // false.
    out->resize(static_cast<std::size_t>(expectedCount));
    const std::uint64_t count = npy_element_count(array);
    // The count must match the caller's exactly. The item size is tested before the division,
    // which would otherwise divide by zero for a type such as "|u0".
    if (count != expectedCount ||
        (array.itemsize > 0 && count > array.data.size() / static_cast<std::uint64_t>(array.itemsize))) {
        return fail(err, name + ": size mismatch");
    }
    const char kind = element_kind(array);
    if (std::string_view("biuf").find(kind) == std::string_view::npos) {
        return fail(err, name + ": unsupported dtype " + array.descr);
    }
    const std::uint8_t* p = array.data.data();
    for (std::size_t i = 0; i < count; ++i) {
        bool set = false;
        if (array.itemsize == 1) {
            set = p[i] != 0;
        } else if (kind == 'f' && array.itemsize == 8) {
            double v;
            std::memcpy(&v, p + i * 8, 8);
            // Compared as a number, not as bits, so -0.0 gives 0. NaN equals nothing and gives 1.
            set = !(v == 0.0);
        } else if (array.itemsize == 4) {
            set = le32(p + i * 4) != 0;
        } else if (kind == 'i' && array.itemsize == 8) {
            std::int64_t v;
            std::memcpy(&v, p + i * 8, 8);
            set = v != 0;
        } else {
            // Combinations without a branch above are refused here, among them two-byte items. An
            // array with no elements does not get this far and succeeds.
            return fail(err, name + ": unsupported dtype " + array.descr);
        }
        (*out)[i] = set ? 1 : 0;
    }
    return true;
}

std::string npy_to_text(const NpyArray& array)
{
    std::size_t end = array.data.size();
    // Only NUL bytes at the end are dropped, the padding numpy gives byte strings of fixed width:
    // 61 62 00 00 becomes "ab". A NUL between other bytes stays, and data of nothing but NULs
    // gives an empty text.
    while (end > 0 && array.data[end - 1] == 0) {
        --end;
    }
    return std::string(array.data.begin(), array.data.begin() + static_cast<std::ptrdiff_t>(end));
}

} // namespace calibengine
