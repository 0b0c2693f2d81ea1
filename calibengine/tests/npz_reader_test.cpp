/*
 * Exercises the npz reader by building archives in memory, damaging chosen header fields and
 * comparing the outcome with exact error texts or exact bytes. Small helpers make a member, which
 * the test writer packs into an archive; the archive then goes through a temporary file into an
 * NpyMap, whose arrays the typed accessors turn into numbers. The broken-archive tests patch bytes
 * at fixed distances from the end, so they rely on the writer's record sizes and on an archive
 * without a comment. The later tests skip the archive and hand ready-made arrays straight to the
 * accessors. Since error texts are compared whole, rewording a reader message means changing the
 * expected strings here too.
 */
#include "frontend/npz_reader.h"

#include "alloc_counter/alloc_counter.h"
#include "frontend/calib_session.h"
#include "support/npz_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

namespace calibengine {
namespace {

using test::Bytes;
using test::ZipMember;

Bytes f8_member(const std::vector<double>& values) { return test::npy_f8({values.size()}, values); }

ZipMember member(const std::string& name, Bytes data, bool deflate = false)
{
    // The empty braces leave every override unset, so the writer derives those header values from
    // the data. A test then sets just the one field that should disagree with the contents.
    return ZipMember{name, std::move(data), deflate, {}, {}, {}, {}, {}, {}, {}, {}};
}

bool load(const Bytes& archive, NpyMap* out, std::string* err)
{
    // Each call writes under the same file name, so an archive is meant to be read before the next
    // one is made.
    return load_npz(test::write_temp_file("archive.npz", archive), out, err);
}

Bytes with_trailing(Bytes archive, std::size_t extra)
{
    archive.resize(archive.size() + extra, 'z');
    return archive;
}

// Extra fields as Info-ZIP's zip writes them: the extended time stamp (modification and access
// times in a local header, the modification time alone in the central directory) and the owner's
// user and group ids.
Bytes zip_tool_extra(bool central)
{
    // The two forms differ in length on purpose: with the 15 bytes of ids appended, the local
    // field takes 28 bytes and the central one 24. A reader that used one header's extra length
    // for the other would land four bytes off.
    Bytes extra = central ? Bytes{0x55, 0x54, 5, 0, 0x03, 0xC3, 0xB2, 0xA1, 0x65}
                          : Bytes{0x55, 0x54, 9, 0, 0x03, 0xC3, 0xB2, 0xA1, 0x65, 0xC3, 0xB2, 0xA1, 0x65};
    const Bytes ids{0x75, 0x78, 11, 0, 1, 4, 0xE8, 0x03, 0, 0, 4, 0xE8, 0x03, 0, 0};
    extra.insert(extra.end(), ids.begin(), ids.end());
    return extra;
}

// `archive` with the 64-bit little-endian `value` written at `pos` bytes before its end.
Bytes with_le64_from_end(Bytes archive, std::size_t pos, std::uint64_t value)
{
    for (std::size_t i = 0; i < 8; ++i) {
        // The lowest byte goes first, at size - pos, so pos must be at least 8 and no more than
        // the archive's size.
        archive[archive.size() - pos + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return archive;
}

// One archive that must be refused, with the whole error text expected for it; `what` only labels
// a failed expectation.
struct FailCase {
    const char* what;
    Bytes archive;
    std::string text;
};

TEST(NpzReader, RejectsBrokenArchivesWithTheirTexts)
{
    const Bytes x = f8_member({1.0, 2.0});
    // 65535 is the longest comment the end record's 16-bit length can state. The record then
    // starts 22 + 65535 bytes before the end, so a single byte more puts it beyond the range where
    // it may be found.
    const Bytes comment65535 = test::zip_archive({member("x.npy", x)}, std::string(65535, 'c'));
    ZipMember method12 = member("x.npy", x);
    method12.method = 12;
    ZipMember badCrc = member("x.npy", x, true);
    // The deflate stream and both sizes stay right, so only the checksum comparison can refuse
    // this member.
    badCrc.crc32 = 0x12345678;
    ZipMember shortStream = member("x.npy", x, true);
    // The stream ends ten bytes before the declared size is reached. The next member is the
    // opposite case: its declared size is used up while the stream still has a byte to deliver.
    shortStream.uncompressed_size = static_cast<std::uint32_t>(x.size() + 10);
    ZipMember longStream = member("x.npy", x, true);
    longStream.uncompressed_size = static_cast<std::uint32_t>(x.size() - 1);
    ZipMember huge = member("x.npy", x, true);
    // All ones is also the mark that sends a reader to a Zip64 field. This member has no such
    // field, and the expected text shows the value being taken as a plain size that the stream
    // fails to fill.
    huge.uncompressed_size = 0xFFFFFFFF;
    ZipMember truncatedStream = member("x.npy", x, true);
    truncatedStream.stream = test::deflate_raw(x);
    // Half a deflate stream has no final block end, so inflating runs out of input.
    truncatedStream.stream->resize(truncatedStream.stream->size() / 2);
    ZipMember storedTooLong = member("x.npy", x);
    // A stored member's bytes are copied as they are, so its uncompressed size must itself be
    // checked against the archive's end; there is no inflate step to notice the lie.
    storedTooLong.uncompressed_size = 1 << 20;

    Bytes badCentral = test::zip_archive({member("x.npy", x)});
    // The end record is 22 bytes long, so 12 from the end is its offset 10, the low byte of the
    // total entry count.
    badCentral[badCentral.size() - 12] = 2; // two entries declared, one present
    Bytes badLocal = test::zip_archive({member("x.npy", x)});
    // The archive starts with the first member's local header, so this spoils that header's
    // signature and leaves the directory intact.
    badLocal[0] = 'Q';
    Bytes nameOob = test::zip_archive({member("x.npy", x)});
    // Steps back over the end record (22), the directory record (46) and the name "x.npy" (5),
    // then forward to offset 28. The length turns from 5 into 255, while only 27 bytes follow the
    // start of the name.
    nameOob[nameOob.size() - 22 - 46 - 5 + 28] = 0xFF; // central record's name length

    // One member x.npy in Zip64 form: from the end, the end record (22 bytes), the locator (20,
    // the Zip64 end record's offset 34 bytes before the end), the Zip64 end record (56: entry
    // count at 66, directory offset at 50) and the directory record (46 + 5 + 28: its Zip64
    // field's size at 124, the uncompressed size at 122, the compressed size at 114 and the
    // local header's offset at 106).
    const Bytes zip64 = test::zip_archive({member("x.npy", x, true)}, {}, test::ZipForm::zip64);
    // This is 2^64 - 8, chosen so that adding a record size wraps round: 2^64 - 8 + 46 gives 38. A
    // bounds check written as offset + size <= total would let it pass, so the reader has to
    // compare by subtraction.
    constexpr std::uint64_t kNear64Bits = ~std::uint64_t{0} - 7;
    Bytes zip64BadEnd = zip64;
    // 22 + 20 + 56 = 98, the first byte of the Zip64 end record's signature.
    zip64BadEnd[zip64BadEnd.size() - 98] = 'Q';
    Bytes zip64ShortField = zip64;
    // The extra field starts 98 + 28 = 126 bytes from the end with a two-byte id, which puts its
    // size at 124. The size drops from 24 to 16, enough for two 8-byte values.
    zip64ShortField[zip64ShortField.size() - 124] = 16; // two values for three all-ones fields
    Bytes zip64FieldTooLong = zip64;
    zip64FieldTooLong[zip64FieldTooLong.size() - 124] = 0xFF; // past the record's extra fields

    // Records whose spans share bytes: a second record naming x's local header, a compressed size
    // reaching into the next member's local header and one reaching into the central directory.
    ZipMember secondRecord = member("y.npy", {});
    // record_of is an index into the member list, so this directory record points at member 0 and
    // brings no local header or data of its own.
    secondRecord.record_of = 0;
    const auto overstated = [&](const char* name) {
        ZipMember m = member(name, x, true);
        // One byte too many is the smallest possible overlap: the claimed span ends on the first
        // byte of whatever record follows.
        m.compressed_size = static_cast<std::uint32_t>(test::deflate_raw(x).size() + 1);
        return m;
    };

    Bytes version4 = x;
    // Byte 6 follows the six-byte magic and holds the major version. Bytes 8 and 9, set below,
    // hold version 1's header length, which becomes 65535.
    version4[6] = 4;
    Bytes headerOob = x;
    headerOob[8] = 0xFF;
    headerOob[9] = 0xFF;

    // Texts that start with "key x:" come from parsing the array, the others from the zip layer.
    // Several cases sit right at a limit: 21 bytes is one short of an end record, the version 2
    // member has 11 bytes where its length field ends at 12, 2^32 * 2^32 elements overflow the
    // count, and 2^62 elements fit the count but overflow once multiplied by 8 bytes.
    const FailCase cases[] = {
        {"21 bytes", Bytes(21, 0), "zip too small"},
        {"trailing data past the longest comment", with_trailing(comment65535, 1), "zip EOCD not found"},
        {"no end record", Bytes(100, 0), "zip EOCD not found"},
        {"entry count past the directory", badCentral, "bad zip central directory"},
        {"name past the end", nameOob, "zip name OOB"},
        {"bad local header", badLocal, "bad local header: x.npy"},
        {"stored size past the end", test::zip_archive({storedTooLong}), "zip data OOB: x.npy"},
        {"method 12", test::zip_archive({method12}), "unsupported zip method 12 for x.npy"},
        {"wrong crc", test::zip_archive({badCrc}), "zip crc mismatch: x.npy"},
        {"stream shorter than declared", test::zip_archive({shortStream}), "inflate failed"},
        {"stream longer than declared", test::zip_archive({longStream}), "inflate failed"},
        {"4 GiB declared for a tiny stream", test::zip_archive({huge}), "inflate failed"},
        {"cut stream", test::zip_archive({truncatedStream}), "inflate failed"},
        {"two records naming one member", test::zip_archive({member("x.npy", x, true), secondRecord}),
         "zip members overlap: x.npy and y.npy"},
        {"compressed size into the next member", test::zip_archive({overstated("x.npy"), member("y.npy", x)}),
         "zip members overlap: x.npy and y.npy"},
        {"compressed size into the directory", test::zip_archive({member("x.npy", x), overstated("y.npy")}),
         "zip member overlaps the central directory: y.npy"},
        {"readme.txt", test::zip_archive({member("readme.txt", Bytes{'h', 'i', '\n'})}), "key readme.txt: not an .npy"},
        {"zip64 end record offset near 2^64", with_le64_from_end(zip64, 34, kNear64Bits), "bad zip64 end record"},
        {"zip64 end record without its signature", zip64BadEnd, "bad zip64 end record"},
        {"zip64 entry count past the directory", with_le64_from_end(zip64, 66, 2), "bad zip central directory"},
        {"zip64 directory offset near 2^64", with_le64_from_end(zip64, 50, kNear64Bits), "bad zip central directory"},
        {"zip64 field shorter than its all-ones fields", zip64ShortField, "bad zip64 extra field: x.npy"},
        {"zip64 field longer than the extra fields", zip64FieldTooLong, "bad zip64 extra field: x.npy"},
        {"zip64 local header offset near 2^64", with_le64_from_end(zip64, 106, kNear64Bits),
         "bad local header: x.npy"},
        {"zip64 compressed size near 2^64", with_le64_from_end(zip64, 114, kNear64Bits), "zip data OOB: x.npy"},
        {"zip64 stored size near 2^64",
         with_le64_from_end(test::zip_archive({member("x.npy", x)}, {}, test::ZipForm::zip64), 122, kNear64Bits),
         "zip data OOB: x.npy"},
        {"npy version 4", test::zip_archive({member("x.npy", version4)}), "key x: unsupported npy version"},
        {"npy header past the end", test::zip_archive({member("x.npy", headerOob)}), "key x: npy header OOB"},
        {"npy version 2 without its length",
         test::zip_archive({member("x.npy", Bytes{0x93, 'N', 'U', 'M', 'P', 'Y', 2, 0, 0, 0, 0})}),
         "key x: npy header OOB"},
        {"no descr", test::zip_archive({member("x.npy", test::npy_from_header("{'shape': (1,)}", {}))}),
         "key x: npy missing descr"},
        {"descr without quotes",
         test::zip_archive({member("x.npy", test::npy_from_header("{'shape': (1,), 'descr': <f8}", {}))}),
         "key x: npy bad descr"},
        {"no shape", test::zip_archive({member("x.npy", test::npy_from_header("{'descr': '<f8'}", {}))}),
         "key x: npy missing shape"},
        {"shape unclosed",
         test::zip_archive({member("x.npy", test::npy_from_header("{'descr': '<f8', 'shape': (1,", {}))}),
         "key x: npy bad shape"},
        {"descr of one character", test::zip_archive({member("x.npy", test::npy_bytes("f", {}, {}))}),
         "key x: npy bad descr len"},
        {"descr without byte order", test::zip_archive({member("x.npy", test::npy_bytes("f8", {}, {}))}),
         "key x: npy unsupported descr f8"},
        {"negative item size", test::zip_archive({member("x.npy", test::npy_bytes("|S-5", {2}, {}))}),
         "key x: npy negative itemsize |S-5"},
        {"element count beyond 64 bits",
         test::zip_archive({member("x.npy", test::npy_bytes("<f8", {1ULL << 32, 1ULL << 32}, {}))}),
         "key x: npy shape too large"},
        {"bytes beyond 64 bits", test::zip_archive({member("x.npy", test::npy_bytes("<f8", {1ULL << 62}, {}))}),
         "key x: npy shape too large"},
        {"data truncated", test::zip_archive({member("x.npy", test::npy_bytes("<f8", {3}, Bytes(16, 0)))}),
         "key x: npy data truncated"},
        {"fortran order (2, 3)",
         test::zip_archive({member("x.npy", test::npy_from_header(
                                                "{'descr': '<f8', 'fortran_order': True, 'shape': (2, 3), }",
                                                Bytes(48, 0)))}),
         "key x: npy fortran_order not supported for ndim>1"},
    };
    for (const FailCase& c : cases) {
        // A new map and error string for each case keep one case's leftovers from satisfying the
        // next.
        NpyMap map;
        std::string err;
        EXPECT_FALSE(load(c.archive, &map, &err)) << c.what;
        EXPECT_EQ(err, c.text) << c.what;
    }
}

// Archives that ask for far more memory than their bytes hold are refused by each reader at a
// cost that follows those bytes: a 1 MiB member that declares 1 GiB, and a 55 KB archive whose
// 1000 records name one member of 1 MiB.
TEST(NpzReader, SwollenArchivesAreRefusedWithinABound)
{
    // No more than a whole calibration from real takes costs at its peak (about 16 MB).
    constexpr unsigned long long kBoundBytes = 16 << 20;
    constexpr std::uint32_t kMiB = 1 << 20;

    // Random bytes hardly compress, so the member really takes about 1 MiB in the archive. The
    // fixed seed makes the same bytes on each run.
    std::mt19937 random(7);
    Bytes noise(kMiB);
    std::generate(noise.begin(), noise.end(), [&] { return static_cast<std::uint8_t>(random()); });
    ZipMember liar = member("x.npy", noise, true);
    // 1 GiB is 64 times the bound, so a reader that reserved the declared size up front would fail
    // the allocation check even though it returned the right error.
    liar.uncompressed_size = 1U << 30;

    // A MiB of zeros deflates to very little, yet inflating it once for each of the 1000 records
    // would produce about 1 GiB. The overlap therefore has to be found before the members are
    // inflated.
    std::vector<ZipMember> records{member("m0.npy", test::npy_bytes("|u1", {kMiB}, Bytes(kMiB, 0)), true)};
    for (int i = 1; i < 1000; ++i) {
        records.push_back(member("m" + std::to_string(i) + ".npy", {}));
        records.back().record_of = 0;
    }

    const struct {
        const char* what;
        Bytes archive;
        std::string text;
    } cases[] = {
        {"1 MiB member declaring 1 GiB", test::zip_archive({liar}), "inflate failed"},
        {"1000 records naming one member", test::zip_archive(records), "zip members overlap: m0.npy and m1.npy"},
    };
    using Read = bool (*)(const std::string& path, const Bytes& archive, std::string* err);
    // The lambdas capture nothing, so they convert to one function pointer type. Each takes both
    // the path and the bytes and ignores the one it does not need.
    const struct {
        const char* what;
        Read read;
    } readers[] = {
        {"load_npz",
         [](const std::string& path, const Bytes&, std::string* err) {
             NpyMap map;
             return load_npz(path, &map, err);
         }},
        {"load_npz_bytes",
         [](const std::string&, const Bytes& archive, std::string* err) {
             NpyMap map;
             return load_npz_bytes(archive, &map, err);
         }},
        {"load_calib_session_v2",
         [](const std::string& path, const Bytes&, std::string* err) {
             CalibSession session;
             return load_calib_session_v2(path, "", &session, err);
         }},
    };
    for (const auto& c : cases) {
        const std::string path = test::write_temp_file("swollen.npz", c.archive);
        for (const auto& reader : readers) {
            SCOPED_TRACE(std::string(c.what) + " through " + reader.what);
            std::string err;
            // Counting starts after the file is written and the trace text is built, so it covers
            // the read itself, including the map or session made inside the lambda.
            const tav::testing::AllocationCounter counter;
            const bool read = reader.read(path, c.archive, &err);
            // The count is taken before the expectations, whose own messages could allocate.
            const unsigned long long bytes = counter.bytes();
            EXPECT_FALSE(read);
            EXPECT_EQ(err, c.text);
            EXPECT_LT(bytes, kBoundBytes);
        }
    }
}

// Pins two ways of failing: a missing file returns false with a text, while a number in the header
// that does not parse escapes as a standard exception. Callers that only test the return value do
// not see the second.
TEST(NpzReader, MissingFileAndHeaderNumbersThatDoNotParse)
{
    NpyMap map;
    std::string err;
    EXPECT_FALSE(load_npz(test::temp_path("no-such.npz"), &map, &err));
    EXPECT_EQ(err, "cannot open: " + test::temp_path("no-such.npz"));

    const auto header = [](const std::string& text) {
        // The 64 data bytes are more than these shapes would need, so the header's numbers alone
        // cause the failure.
        return test::zip_archive({member("x.npy", test::npy_from_header(text, Bytes(64, 0)))});
    };
    EXPECT_THROW(load(header("{'descr': '<f8', 'shape': (a,), }"), &map, &err), std::invalid_argument);
    // std::stoull would accept the minus sign and wrap to 2^64 - 1, so the sign has to be refused
    // before such a conversion.
    EXPECT_THROW(load(header("{'descr': '<f8', 'shape': (-1,), }"), &map, &err), std::invalid_argument);
    EXPECT_THROW(load(header("{'descr': '<f8', 'shape': (99999999999999999999,), }"), &map, &err),
                 std::out_of_range);
    EXPECT_THROW(load(header("{'descr': '<fx', 'shape': (1,), }"), &map, &err), std::invalid_argument);
    // 99999999999 fits a 64-bit integer but not a 32-bit one, so this also pins the range of the
    // item size.
    EXPECT_THROW(load(header("{'descr': '<f99999999999', 'shape': (1,), }"), &map, &err), std::out_of_range);
}

// Shows what the reader must keep accepting. The same map goes through each load, so the checks
// also depend on a load replacing what the map held before.
TEST(NpzReader, AcceptedLayouts)
{
    const Bytes x = f8_member({1.5, -2.5});
    NpyMap map;
    std::string err;

    // An archive without members is valid and gives an empty map, not an error.
    ASSERT_TRUE(load(test::zip_archive({}), &map, &err)) << err;
    EXPECT_TRUE(map.empty());

    ASSERT_TRUE(load(test::zip_archive({member("x.npy", x)}, std::string(65535, 'c')), &map, &err)) << err;
    EXPECT_EQ(map.count("x"), 1u);

    // A name ending in a slash and an empty name are passed over silently, whereas another name
    // without an array behind it, such as readme.txt, is an error.
    ASSERT_TRUE(load(test::zip_archive({member("data/", {}), member("", {}), member("x.npy", x)}), &map, &err))
        << err;
    EXPECT_EQ(map.size(), 1u);

    // Later duplicate wins; ".npy" alone keeps its name; folders stay in the key.
    const Bytes y = f8_member({7.0});
    // "x.npy" and "x" both end up under the key x, because the suffix is dropped when present and
    // not required. The second array has one value instead of two, so data and shape must both
    // come from it.
    ASSERT_TRUE(load(test::zip_archive({member("x.npy", x), member("x", y), member(".npy", x), member("d/z.npy", x)}),
                     &map, &err))
        << err;
    EXPECT_EQ(map.at("x").data, test::raw_bytes(std::vector<double>{7.0}));
    EXPECT_EQ(npy_element_count(map.at("x")), 1u);
    EXPECT_EQ(map.count(".npy"), 1u);
    EXPECT_EQ(map.count("d/z"), 1u);

    // Each directory record is stepped over with its own extra field, each member's data found past
    // its local header's.
    std::vector<ZipMember> stamped{member("x.npy", x), member("y.npy", y, true), member("z.npy", x)};
    for (ZipMember& m : stamped) {
        m.local_extra = zip_tool_extra(false);
        m.central_extra = zip_tool_extra(true);
    }
    for (test::ZipForm form : {test::ZipForm::classic, test::ZipForm::zip64}) {
        ASSERT_TRUE(load(test::zip_archive(stamped, "comment", form), &map, &err)) << err;
        // The map still held ".npy" and "d/z" from the earlier load; merging would give five keys,
        // so three proves that the old contents are gone.
        EXPECT_EQ(map.size(), 3u);
        EXPECT_EQ(map.at("y").data, test::raw_bytes(std::vector<double>{7.0}));
        EXPECT_EQ(map.at("z").data, map.at("x").data);
    }

    // Header spellings that must parse: a Python 2 long suffix, an empty tuple with and without a
    // blank, and a trailing comma. Fortran order is accepted for one dimension, where both orders
    // are the same. In the last header a later key is True, which must not be taken for
    // fortran_order's value.
    struct ShapeCase {
        const char* header;
        std::vector<std::uint64_t> shape;
        bool fortran;
    } const shapes[] = {
        {"{'descr': '<f8', 'fortran_order': False, 'shape': (3, 4L), }", {3, 4}, false},
        {"{'descr': '<f8', 'fortran_order': False, 'shape': (), }", {}, false},
        {"{'descr': '<f8', 'fortran_order': False, 'shape': ( ), }", {}, false},
        {"{'descr': '<f8', 'fortran_order': True, 'shape': (5,), }", {5}, true},
        {"{'descr': '<f8', 'fortran_order': False, 'shape': (2,), 'x': True}", {2}, false},
    };
    for (const ShapeCase& c : shapes) {
        for (int version : {1, 2, 3}) {
            // 96 bytes fill the largest shape, 3 * 4 * 8. The smaller ones leave a surplus that
            // must be cut off: shape (5,) keeps 40 bytes. Versions 2 and 3 have a four-byte header
            // length instead of two, which moves the start of the data.
            const Bytes npy = test::npy_from_header(c.header, Bytes(96, 1), version);
            ASSERT_TRUE(load(test::zip_archive({member("x.npy", npy)}), &map, &err)) << c.header << err;
            EXPECT_EQ(map.at("x").shape, c.shape) << c.header;
            EXPECT_EQ(map.at("x").fortran_order, c.fortran) << c.header;
            EXPECT_EQ(map.at("x").data.size(), npy_element_count(map.at("x")) * 8) << c.header;
        }
    }
}

TEST(NpzReader, StoredAndDeflatedRoundTripsAreByteExact)
{
    std::vector<double> values(3000);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Quarter steps from -1.0 to 3.0 are exact in binary, and the period of 17 gives deflate
        // something to compress.
        values[i] = static_cast<double>(i % 17) * 0.25 - 1.0;
    }
    const Bytes raw = test::raw_bytes(values);
    for (bool deflate : {false, true}) {
        for (int version : {1, 2, 3}) {
            NpyMap map;
            std::string err;
            ASSERT_TRUE(load(test::zip_archive({member("v.npy", test::npy_bytes("<f8", {1000, 3}, raw, version),
                                                       deflate)}),
                             &map, &err))
                << err;
            EXPECT_EQ(map.at("v").data, raw);
            std::vector<double> back;
            ASSERT_TRUE(npy_to_double(map.at("v"), &back, &err, "v"));
            EXPECT_EQ(back, values);
        }
    }
}

// Reverses each element's bytes in place, which yields big-endian data when raw_bytes gives the
// little-endian order of the host.
template <typename T>
Bytes big_endian_bytes(const std::vector<T>& values)
{
    Bytes bytes = test::raw_bytes(values);
    for (std::size_t i = 0; i < bytes.size(); i += sizeof(T)) {
        std::reverse(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i + sizeof(T)));
    }
    return bytes;
}

TEST(NpzReader, BigEndianNumbersAreSwapped)
{
    std::vector<double> values{1.25, -3.5e10};
    NpyMap map;
    std::string err;
    ASSERT_TRUE(load(test::zip_archive({member("x.npy", test::npy_bytes(">f8", {2}, big_endian_bytes(values)))}),
                     &map, &err));
    std::vector<double> back;
    ASSERT_TRUE(npy_to_double(map.at("x"), &back, &err, "x"));
    EXPECT_EQ(back, values);

    // Swapped before they are converted to another kind.
    const Bytes floats = big_endian_bytes(std::vector<double>{5.0e9, -3.0});
    // Read without a swap, the integer 3 would be 3 * 2^56, which is also an exact double. The
    // conversion would succeed with a wrong number, so the values are compared and not just the
    // result.
    const Bytes integers64 = big_endian_bytes(std::vector<std::int64_t>{3, -250});
    ASSERT_TRUE(load(test::zip_archive({member("f.npy", test::npy_bytes(">f8", {2}, floats)),
                                        member("i.npy", test::npy_bytes(">i8", {2}, integers64))}),
                     &map, &err))
        << err;
    std::vector<std::int64_t> integers;
    ASSERT_TRUE(npy_to_int64(map.at("f"), &integers, &err, "f")) << err;
    EXPECT_EQ(integers, (std::vector<std::int64_t>{5'000'000'000, -3}));
    ASSERT_TRUE(npy_to_double(map.at("i"), &back, &err, "i")) << err;
    EXPECT_EQ(back, (std::vector<double>{3.0, -250.0}));
}

// Builds an array without the reader. The item size is the number after the byte order and kind,
// so "<f8" gives 8, and a descr without digits there makes std::stoi throw. Nothing checks that
// the data fits the shape; the caller must see to that.
NpyArray array_of(const std::string& descr, std::vector<std::uint64_t> shape, Bytes data)
{
    NpyArray a;
    a.descr = descr;
    a.shape = std::move(shape);
    a.itemsize = std::stoi(descr.substr(2));
    a.data = std::move(data);
    return a;
}

TEST(NpzReader, FlagsFromEveryStoredType)
{
    // The sign bit makes this float's bytes nonzero, so it counts as a set flag, while the <f8
    // case reads -0.0 by value and gives 0.
    const float negZero = -0.0f;
    // Any nonzero value becomes 1, so 2 and 9 do not come through as they are. 2^40 has 32 zero
    // low bits and would read as 0 if cut to an int32. The last case shows that the element count
    // matters, not the number of dimensions.
    const struct FlagCase {
        const char* what;
        NpyArray array;
        std::vector<std::uint8_t> expected;
    } cases[] = {
        {"|b1", array_of("|b1", {3}, {0, 1, 2}), {0, 1, 1}},
        {"|u1", array_of("|u1", {3}, {0, 9, 0}), {0, 1, 0}},
        {"<i4", array_of("<i4", {3}, test::raw_bytes(std::vector<std::int32_t>{0, -1, 5})), {0, 1, 1}},
        {"<i8", array_of("<i8", {3}, test::raw_bytes(std::vector<std::int64_t>{1LL << 40, 0, 1})), {1, 0, 1}},
        {"<f8 NaN", array_of("<f8", {3}, test::raw_bytes(std::vector<double>{0.0, NAN, -0.0})), {0, 1, 0}},
        {"<f4 bit pattern", array_of("<f4", {3}, test::raw_bytes(std::vector<float>{0.0f, negZero, 2.0f})), {0, 1, 1}},
        {"shape (1, 3)", array_of("|u1", {1, 3}, {1, 1, 0}), {1, 1, 0}},
    };
    for (const FlagCase& c : cases) {
        std::vector<std::uint8_t> flags;
        std::string err;
        ASSERT_TRUE(npy_to_flags(c.array, &flags, 3, &err, "f")) << c.what << err;
        EXPECT_EQ(flags, c.expected) << c.what;
    }
    std::vector<std::uint8_t> flags;
    std::string err;
    // Being all zeros does not help: the type is refused before the values matter.
    EXPECT_FALSE(npy_to_flags(array_of("<u8", {3}, Bytes(24, 0)), &flags, 3, &err, "f"));
    EXPECT_EQ(err, "f: unsupported dtype <u8");
    // Flags need numbers: text and raw bytes of a flag's size are not read as bytes.
    EXPECT_FALSE(npy_to_flags(array_of("|S1", {3}, {'0', '1', '0'}), &flags, 3, &err, "f"));
    EXPECT_EQ(err, "f: unsupported dtype |S1");
    EXPECT_FALSE(npy_to_flags(array_of("<U1", {3}, Bytes(12, 0)), &flags, 3, &err, "f"));
    EXPECT_EQ(err, "f: unsupported dtype <U1");
    // The count must equal the expected 3 exactly; a longer array is not cut short.
    EXPECT_FALSE(npy_to_flags(array_of("|u1", {4}, Bytes(4, 0)), &flags, 3, &err, "f"));
    EXPECT_EQ(err, "f: size mismatch");
}

TEST(NpzReader, TypedAccessorsCheckItemSize)
{
    std::vector<std::int64_t> i64;
    std::vector<std::int32_t> i32;
    std::string err;
    // Widening int32 to int64 would lose nothing, yet the item size must match exactly.
    EXPECT_FALSE(npy_to_int64(array_of("<i4", {1}, Bytes(4, 0)), &i64, &err, "seq"));
    EXPECT_EQ(err, "seq: unexpected itemsize 4 want 8");
    EXPECT_FALSE(npy_to_int32(array_of("<i8", {1}, Bytes(8, 0)), &i32, &err, "p"));
    EXPECT_EQ(err, "p: unexpected itemsize 8 want 4");
    ASSERT_TRUE(npy_to_int32(array_of("<i4", {2}, test::raw_bytes(std::vector<std::int32_t>{-7, 9})), &i32, &err, "p"));
    EXPECT_EQ(i32, (std::vector<std::int32_t>{-7, 9}));

    // Padding NULs at the end are dropped and the one inside is kept, so 8 bytes become 3. The
    // expected string needs its explicit length, or it would stop after "a".
    EXPECT_EQ(npy_to_text(array_of("|S8", {}, {'a', 0, 'b', 0, 0, 0, 0, 0})), std::string("a\0b", 3));
}

// An empty `expected` doubles as the sign for refusal, so this table cannot describe an empty
// array that converts successfully.
template <typename T>
struct ConversionCase {
    const char* what;
    NpyArray array;
    std::vector<T> expected; // empty: refused with `err`
    std::string err;
};

// Runs one accessor over its table. The field name passed is "a", which is why the expected errors
// start with "a: ".
template <typename T>
void expect_conversions(const std::vector<ConversionCase<T>>& cases,
                        bool (*read)(const NpyArray&, std::vector<T>*, std::string*, const std::string&))
{
    for (const ConversionCase<T>& c : cases) {
        std::vector<T> out;
        std::string err;
        EXPECT_EQ(read(c.array, &out, &err, "a"), !c.expected.empty()) << c.what;
        if (c.expected.empty()) {
            EXPECT_EQ(err, c.err) << c.what;
        } else {
            EXPECT_EQ(out, c.expected) << c.what;
        }
    }
}

// An array of another kind than the field's is taken when every value converts exactly, and
// refused with its name and type otherwise.
TEST(NpzReader, TypedAccessorsConvertOnlyExactValues)
{
    // Above 2^53 a double no longer holds every integer. 2^63 is one more than the largest int64,
    // while -2^63 is exactly the smallest, so the two ends of the range need different
    // comparisons.
    constexpr double k2To53 = 9007199254740992.0;
    constexpr double k2To63 = 9223372036854775808.0;
    constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
    // A kind that could convert but holds an unsuitable value gets this longer text; a kind that
    // is never converted gets only the "unsupported dtype" part.
    const auto lossy = [](const char* descr, const char* type) {
        return std::string("a: unsupported dtype ") + descr + " (not every value is an exact " + type + ")";
    };
    const auto f8 = [](std::vector<double> v) { return array_of("<f8", {v.size()}, test::raw_bytes(v)); };
    const auto i8 = [](std::vector<std::int64_t> v) { return array_of("<i8", {v.size()}, test::raw_bytes(v)); };
    const auto u8 = [](std::vector<std::uint64_t> v) { return array_of("<u8", {v.size()}, test::raw_bytes(v)); };

    // One bad value refuses the whole array, as with {1.0, 1.5}. 2^63 is the trap here: the
    // largest int64 rounds up to 2^63 as a double, so a check of value <= double(max) would let it
    // in. The timedelta, complex and text cases have the right item size and are refused for their
    // kind.
    expect_conversions<std::int64_t>(
        {
            {"float64 integers", f8({5.0e9, -0.0, -k2To63, 1e18}),
             {5'000'000'000, 0, kInt64Min, 1'000'000'000'000'000'000}, {}},
            {"uint64 up to the largest int64", u8({0, std::uint64_t{kInt64Max}}), {0, kInt64Max}, {}},
            {"float64 with a fraction", f8({1.0, 1.5}), {}, lossy("<f8", "int64")},
            {"float64 2^63", f8({k2To63}), {}, lossy("<f8", "int64")},
            {"float64 NaN", f8({NAN}), {}, lossy("<f8", "int64")},
            {"float64 -infinity", f8({-INFINITY}), {}, lossy("<f8", "int64")},
            {"uint64 2^63", u8({std::uint64_t{1} << 63}), {}, lossy("<u8", "int64")},
            {"timedelta64", array_of("<m8", {1}, Bytes(8, 0)), {}, "a: unsupported dtype <m8"},
            {"complex64", array_of("<c8", {1}, Bytes(8, 0)), {}, "a: unsupported dtype <c8"},
            {"text", array_of("|S8", {1}, Bytes(8, '1')), {}, "a: unsupported dtype |S8"},
        },
        npy_to_int64);

    // Between 2^62 and 2^63 doubles lie 1024 apart, so 2^62 + 1024 is exact, while 2^53 + 1 falls
    // between two doubles. The largest int64 and uint64 round up to 2^63 and 2^64, which no longer
    // fit their own types, so converting back to compare needs a range check first.
    expect_conversions<double>(
        {
            {"int64 within 2^53, and beyond where exact",
             i8({-7, std::int64_t{1} << 53, kInt64Min, (std::int64_t{1} << 62) + 1024}),
             {-7.0, k2To53, -k2To63, std::ldexp(1.0, 62) + 1024.0}, {}},
            {"uint64", u8({0, std::uint64_t{1} << 63}), {0.0, k2To63}, {}},
            {"int64 2^53 + 1", i8({(std::int64_t{1} << 53) + 1}), {}, lossy("<i8", "float64")},
            {"largest int64", i8({kInt64Max}), {}, lossy("<i8", "float64")},
            {"largest uint64", u8({~std::uint64_t{0}}), {}, lossy("<u8", "float64")},
            {"complex64", array_of("<c8", {1}, Bytes(8, 0)), {}, "a: unsupported dtype <c8"},
            {"datetime64", array_of("<M8", {1}, Bytes(8, 0)), {}, "a: unsupported dtype <M8"},
        },
        npy_to_double);

    // The same limits at 32 bits: -2^31 is accepted and 2^31 refused, from float and unsigned
    // alike. A plain cast of 0x80000000 would turn into a negative number instead of an error.
    expect_conversions<std::int32_t>(
        {
            {"float32 integers",
             array_of("<f4", {3}, test::raw_bytes(std::vector<float>{4.0f, -2147483648.0f, 16777216.0f})),
             {4, std::numeric_limits<std::int32_t>::min(), 16777216}, {}},
            {"uint32 up to the largest int32",
             array_of("<u4", {1}, test::raw_bytes(std::vector<std::uint32_t>{0x7FFFFFFF})), {0x7FFFFFFF}, {}},
            {"float32 2^31", array_of("<f4", {1}, test::raw_bytes(std::vector<float>{2147483648.0f})), {},
             lossy("<f4", "int32")},
            {"uint32 2^31", array_of("<u4", {1}, test::raw_bytes(std::vector<std::uint32_t>{0x80000000})), {},
             lossy("<u4", "int32")},
            {"text", array_of("|S4", {1}, Bytes(4, '1')), {}, "a: unsupported dtype |S4"},
        },
        npy_to_int32);
}

} // namespace
} // namespace calibengine
