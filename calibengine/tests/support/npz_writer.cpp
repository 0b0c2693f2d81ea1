/*
 * Builds .npy arrays and ZIP archives byte by byte, so that tests can produce both valid files and
 * deliberately inconsistent ones. The npy_* functions turn values into array bytes, which go into
 * ZipMember entries; zip_archive() lays these out as local records, central directory and end
 * records. Optional fields of a member override what would be computed, and nothing checks them
 * against the data. The last functions put the bytes into a folder that belongs to the process.
 */
#include "support/npz_writer.h"

#include "temp_folder/temp_folder.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace calibengine::test {
namespace {

// Appends the low 16 bits, low byte first, and drops the rest. The wider writers build on it, so
// 0x04034B50 comes out as 50 4B 03 04.
void put16(Bytes& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void put64(Bytes& out, std::uint64_t v)
{
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

// A Zip64 extended information field holding `values`.
Bytes zip64_field(std::initializer_list<std::uint64_t> values)
{
    Bytes field;
    put16(field, 0x0001);
    // The length counts the values only, not the four bytes of id and length: three values give
    // 24.
    put16(field, static_cast<std::uint32_t>(8 * values.size()));
    for (std::uint64_t v : values) {
        put64(field, v);
    }
    return field;
}

std::string shape_text(const std::vector<std::uint64_t>& shape)
{
    std::string text = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // Follows Python's tuple syntax, where one dimension needs a trailing comma: {5} gives
        // "(5,)", {2, 3} gives "(2, 3)" and an empty shape gives "()", a scalar.
        text += std::to_string(shape[i]) + (shape.size() == 1 ? "," : i + 1 < shape.size() ? ", " : "");
    }
    return text + ")";
}

} // namespace

Bytes npy_from_header(const std::string& header, const Bytes& data, int version)
{
    // Six bytes of magic, two of version and a length field of two bytes in version 1, otherwise
    // four.
    const std::size_t fixed = version == 1 ? 10 : 12;
    std::string padded = header;
    // Pads so that the data starts at a multiple of 64, with one byte kept for the newline. A
    // version 1 header of 60 characters gets 57 spaces: 10 + 60 + 57 + 1 = 128. The length written
    // below is then 118, padding and newline included.
    while ((fixed + padded.size() + 1) % 64 != 0) {
        padded += ' ';
    }
    padded += '\n';
    Bytes out = {0x93, 'N', 'U', 'M', 'P', 'Y', static_cast<std::uint8_t>(version), 0};
    if (version == 1) {
        put16(out, static_cast<std::uint32_t>(padded.size()));
    } else {
        put32(out, static_cast<std::uint32_t>(padded.size()));
    }
    out.insert(out.end(), padded.begin(), padded.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes npy_bytes(const std::string& descr, const std::vector<std::uint64_t>& shape, const Bytes& data, int version)
{
    // The shape is not compared with the size of `data`, so a test can make the two disagree.
    return npy_from_header("{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shape_text(shape) + ", }",
                           data, version);
}

Bytes npy_f8(const std::vector<std::uint64_t>& shape, const std::vector<double>& values)
{
    return npy_bytes("<f8", shape, raw_bytes(values));
}

Bytes npy_i8(const std::vector<std::uint64_t>& shape, const std::vector<std::int64_t>& values)
{
    return npy_bytes("<i8", shape, raw_bytes(values));
}

Bytes npy_i4(const std::vector<std::uint64_t>& shape, const std::vector<std::int32_t>& values)
{
    return npy_bytes("<i4", shape, raw_bytes(values));
}

Bytes npy_u1(const std::vector<std::uint64_t>& shape, const std::vector<std::uint8_t>& values)
{
    return npy_bytes("|u1", shape, values);
}

Bytes npy_text(const std::string& text, std::size_t width)
{
    Bytes data(text.begin(), text.end());
    // Pads with zero bytes but never cuts: "abc" at width 5 becomes |S5 with two zeros, while a
    // longer text widens the type.
    data.resize(std::max(width, text.size()), 0);
    return npy_bytes("|S" + std::to_string(data.size()), {}, data);
}

Bytes deflate_raw(const Bytes& data)
{
    z_stream stream{};
    // Negative window bits ask zlib for a bare deflate stream without its header and checksum,
    // which is the form ZIP method 8 stores.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    // deflateBound() gives the worst-case size, so a single deflate() call with Z_FINISH can
    // complete; the buffer is cut to the real size afterwards.
    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Released before the result is checked, so the throw below does not leak the stream.
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate");
    }
    return out;
}

Bytes zip_archive(const std::vector<ZipMember>& members, const std::string& comment, ZipForm form)
{
    const bool zip64 = form == ZipForm::zip64;
    constexpr std::uint32_t kAllOnes = 0xFFFFFFFF;
    Bytes out;
    Bytes central;
    // What the headers will claim about a member. It is kept per member because the central entry
    // repeats the local values and a later member may reuse them.
    struct Written {
        std::uint16_t method;
        std::uint32_t crc;
        std::uint32_t size;
        std::uint32_t compressedSize;
        std::uint32_t offset;
    };
    std::vector<Written> written;
    for (const ZipMember& m : members) {
        Bytes stored;
        if (m.record_of) {
            // Such a member gets a directory entry of its own name but no local record or data: it
            // points at the offset of an earlier member. at() throws if the index is not that of
            // an earlier one.
            written.push_back(written.at(*m.record_of));
        } else {
            stored = m.stream ? *m.stream : (m.deflate ? deflate_raw(m.data) : m.data);
            // Checksum and size describe the uncompressed data even when `stream` replaces the
            // stored bytes. The offset is the current end of the archive, so it must be taken
            // before the local header is appended.
            written.push_back({m.method.value_or(m.deflate ? 8 : 0),
                               m.crc32.value_or(static_cast<std::uint32_t>(crc32_z(0, m.data.data(), m.data.size()))),
                               m.uncompressed_size.value_or(static_cast<std::uint32_t>(m.data.size())),
                               m.compressed_size.value_or(static_cast<std::uint32_t>(stored.size())),
                               static_cast<std::uint32_t>(out.size())});
        }
        const Written& w = written.back();
        // Writes both header kinds, which share their middle part; the central one adds a field in
        // front and several after the lengths.
        const auto header = [&](Bytes& b, bool isCentral) {
            put32(b, isCentral ? 0x02014B50 : 0x04034B50);
            if (isCentral) {
                put16(b, zip64 ? 45 : 20); // made by
            }
            put16(b, zip64 ? 45 : 20); // needed
            put16(b, 0); // flags
            put16(b, w.method);
            put16(b, 0); // time
            put16(b, 0x21); // date
            put32(b, w.crc);
            // All ones send the reader to the Zip64 extra field. The order differs there:
            // uncompressed size first, then compressed size, and the offset only in the central
            // entry.
            put32(b, zip64 ? kAllOnes : w.compressedSize);
            put32(b, zip64 ? kAllOnes : w.size);
            // The extra bytes are put together before the lengths are written, because the Zip64
            // field counts towards the extra length.
            Bytes extra = isCentral ? m.central_extra : m.local_extra;
            if (zip64) {
                const Bytes field = isCentral ? zip64_field({w.size, w.compressedSize, w.offset})
                                              : zip64_field({w.size, w.compressedSize});
                extra.insert(extra.end(), field.begin(), field.end());
            }
            put16(b, static_cast<std::uint32_t>(m.name.size()));
            put16(b, static_cast<std::uint32_t>(extra.size()));
            if (isCentral) {
                put16(b, 0); // comment
                put16(b, 0); // disk
                put16(b, 0); // internal attributes
                put32(b, 0); // external attributes
                put32(b, zip64 ? kAllOnes : w.offset);
            }
            b.insert(b.end(), m.name.begin(), m.name.end());
            b.insert(b.end(), extra.begin(), extra.end());
        };
        if (!m.record_of) {
            header(out, false);
            out.insert(out.end(), stored.begin(), stored.end());
        }
        header(central, true);
    }
    // Both values are taken here, after the last local record: the directory starts where the
    // member data ends.
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    if (zip64) {
        // The locator further down points back to this position, so it is noted before the record
        // is written.
        const auto endOffset = static_cast<std::uint64_t>(out.size());
        put32(out, 0x06064B50);
        // 2 + 2 + 4 + 4 bytes of versions and disks plus four 64-bit values make 44.
        put64(out, 44); // the record's size after this field
        put16(out, 45); // made by
        put16(out, 45); // needed
        put32(out, 0); // this disk
        put32(out, 0); // the directory's disk
        put64(out, members.size());
        put64(out, members.size());
        put64(out, central.size());
        put64(out, centralOffset);
        put32(out, 0x07064B50);
        put32(out, 0); // the end record's disk
        put64(out, endOffset);
        put32(out, 1); // disks
    }
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    // In Zip64 form the counts, size and offset are all ones here, and the real ones stand in the
    // record above.
    put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(members.size()));
    put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(members.size()));
    put32(out, zip64 ? kAllOnes : static_cast<std::uint32_t>(central.size()));
    put32(out, zip64 ? kAllOnes : centralOffset);
    put16(out, static_cast<std::uint32_t>(comment.size()));
    out.insert(out.end(), comment.begin(), comment.end());
    return out;
}

void write_bytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One check covers opening and writing, since a write to a file that did not open fails as
    // well.
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace calibengine::test

namespace calibengine::test {

std::string temp_path(const std::string& name)
{
    // CTest runs test cases as parallel processes: each keeps its files in a folder of its own,
    // removed when the process ends.
    static const tav::test::TempFolder folder("calibengine");
    return folder.path() + "/" + name;
}

std::string write_temp_file(const std::string& name, const Bytes& bytes)
{
    // A second file of the same name replaces the first, because write_bytes() truncates.
    const std::string path = temp_path(name);
    write_bytes(path, bytes);
    return path;
}

} // namespace calibengine::test
