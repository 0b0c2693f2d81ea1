#include "frontend/npz_reader.h"
#include "support/npz_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace calibengine {
namespace {

using test::Bytes;
using test::ZipMember;

Bytes f8_member(const std::vector<double>& values) { return test::npy_f8({values.size()}, values); }

ZipMember member(const std::string& name, Bytes data, bool deflate = false)
{
    return ZipMember{name, std::move(data), deflate, {}, {}, {}, {}, {}, {}};
}

bool load(const Bytes& archive, NpyMap* out, std::string* err)
{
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
    Bytes extra = central ? Bytes{0x55, 0x54, 5, 0, 0x03, 0xC3, 0xB2, 0xA1, 0x65}
                          : Bytes{0x55, 0x54, 9, 0, 0x03, 0xC3, 0xB2, 0xA1, 0x65, 0xC3, 0xB2, 0xA1, 0x65};
    const Bytes ids{0x75, 0x78, 11, 0, 1, 4, 0xE8, 0x03, 0, 0, 4, 0xE8, 0x03, 0, 0};
    extra.insert(extra.end(), ids.begin(), ids.end());
    return extra;
}

struct FailCase {
    const char* what;
    Bytes archive;
    std::string text;
};

TEST(NpzReader, RejectsBrokenArchivesWithTheirTexts)
{
    const Bytes x = f8_member({1.0, 2.0});
    const Bytes comment65535 = test::zip_archive({member("x.npy", x)}, std::string(65535, 'c'));
    ZipMember method12 = member("x.npy", x);
    method12.method = 12;
    ZipMember badCrc = member("x.npy", x, true);
    badCrc.crc32 = 0x12345678;
    ZipMember shortStream = member("x.npy", x, true);
    shortStream.uncompressed_size = static_cast<std::uint32_t>(x.size() + 10);
    ZipMember longStream = member("x.npy", x, true);
    longStream.uncompressed_size = static_cast<std::uint32_t>(x.size() - 1);
    ZipMember huge = member("x.npy", x, true);
    huge.uncompressed_size = 0xFFFFFFFF;
    ZipMember truncatedStream = member("x.npy", x, true);
    truncatedStream.stream = test::deflate_raw(x);
    truncatedStream.stream->resize(truncatedStream.stream->size() / 2);
    ZipMember storedTooLong = member("x.npy", x);
    storedTooLong.uncompressed_size = 1 << 20;

    Bytes badCentral = test::zip_archive({member("x.npy", x)});
    badCentral[badCentral.size() - 12] = 2; // two entries declared, one present
    Bytes badLocal = test::zip_archive({member("x.npy", x)});
    badLocal[0] = 'Q';
    Bytes nameOob = test::zip_archive({member("x.npy", x)});
    nameOob[nameOob.size() - 22 - 46 - 5 + 28] = 0xFF; // central record's name length

    Bytes version3 = x;
    version3[6] = 3;
    Bytes headerOob = x;
    headerOob[8] = 0xFF;
    headerOob[9] = 0xFF;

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
        {"readme.txt", test::zip_archive({member("readme.txt", Bytes{'h', 'i', '\n'})}), "key readme.txt: not an .npy"},
        {"npy version 3", test::zip_archive({member("x.npy", version3)}), "key x: unsupported npy version"},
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
        NpyMap map;
        std::string err;
        EXPECT_FALSE(load(c.archive, &map, &err)) << c.what;
        EXPECT_EQ(err, c.text) << c.what;
    }
}

TEST(NpzReader, MissingFileAndHeaderNumbersThatDoNotParse)
{
    NpyMap map;
    std::string err;
    EXPECT_FALSE(load_npz(test::temp_path("no-such.npz"), &map, &err));
    EXPECT_EQ(err, "cannot open: " + test::temp_path("no-such.npz"));

    const auto header = [](const std::string& text) {
        return test::zip_archive({member("x.npy", test::npy_from_header(text, Bytes(64, 0)))});
    };
    EXPECT_THROW(load(header("{'descr': '<f8', 'shape': (a,), }"), &map, &err), std::invalid_argument);
    EXPECT_THROW(load(header("{'descr': '<f8', 'shape': (-1,), }"), &map, &err), std::invalid_argument);
    EXPECT_THROW(load(header("{'descr': '<f8', 'shape': (99999999999999999999,), }"), &map, &err),
                 std::out_of_range);
    EXPECT_THROW(load(header("{'descr': '<fx', 'shape': (1,), }"), &map, &err), std::invalid_argument);
    EXPECT_THROW(load(header("{'descr': '<f99999999999', 'shape': (1,), }"), &map, &err), std::out_of_range);
}

TEST(NpzReader, AcceptedLayouts)
{
    const Bytes x = f8_member({1.5, -2.5});
    NpyMap map;
    std::string err;

    ASSERT_TRUE(load(test::zip_archive({}), &map, &err)) << err;
    EXPECT_TRUE(map.empty());

    ASSERT_TRUE(load(test::zip_archive({member("x.npy", x)}, std::string(65535, 'c')), &map, &err)) << err;
    EXPECT_EQ(map.count("x"), 1u);

    ASSERT_TRUE(load(test::zip_archive({member("data/", {}), member("", {}), member("x.npy", x)}), &map, &err))
        << err;
    EXPECT_EQ(map.size(), 1u);

    // Later duplicate wins; ".npy" alone keeps its name; folders stay in the key.
    const Bytes y = f8_member({7.0});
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
    ASSERT_TRUE(load(test::zip_archive(stamped), &map, &err)) << err;
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at("y").data, test::raw_bytes(std::vector<double>{7.0}));
    EXPECT_EQ(map.at("z").data, map.at("x").data);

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
        for (int version : {1, 2}) {
            ASSERT_TRUE(load(test::zip_archive({member("x.npy", test::npy_from_header(c.header, Bytes(96, 1)),
                                                       version == 2)}),
                             &map, &err))
                << c.header << err;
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
        values[i] = static_cast<double>(i % 17) * 0.25 - 1.0;
    }
    const Bytes raw = test::raw_bytes(values);
    for (bool deflate : {false, true}) {
        for (int version : {1, 2}) {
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

TEST(NpzReader, BigEndianNumbersAreSwapped)
{
    std::vector<double> values{1.25, -3.5e10};
    Bytes bigEndian = test::raw_bytes(values);
    for (std::size_t i = 0; i < bigEndian.size(); i += 8) {
        std::reverse(bigEndian.begin() + static_cast<long>(i), bigEndian.begin() + static_cast<long>(i + 8));
    }
    NpyMap map;
    std::string err;
    ASSERT_TRUE(load(test::zip_archive({member("x.npy", test::npy_bytes(">f8", {2}, bigEndian))}), &map, &err));
    std::vector<double> back;
    ASSERT_TRUE(npy_to_double(map.at("x"), &back, &err, "x"));
    EXPECT_EQ(back, values);
}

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
    const float negZero = -0.0f;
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
    EXPECT_FALSE(npy_to_flags(array_of("<u8", {3}, Bytes(24, 0)), &flags, 3, &err, "f"));
    EXPECT_EQ(err, "f: unsupported dtype <u8");
    EXPECT_FALSE(npy_to_flags(array_of("|u1", {4}, Bytes(4, 0)), &flags, 3, &err, "f"));
    EXPECT_EQ(err, "f: size mismatch");
}

TEST(NpzReader, TypedAccessorsCheckItemSize)
{
    std::vector<std::int64_t> i64;
    std::vector<std::int32_t> i32;
    std::string err;
    EXPECT_FALSE(npy_to_int64(array_of("<i4", {1}, Bytes(4, 0)), &i64, &err, "seq"));
    EXPECT_EQ(err, "seq: unexpected itemsize 4 want 8");
    EXPECT_FALSE(npy_to_int32(array_of("<i8", {1}, Bytes(8, 0)), &i32, &err, "p"));
    EXPECT_EQ(err, "p: unexpected itemsize 8 want 4");
    ASSERT_TRUE(npy_to_int32(array_of("<i4", {2}, test::raw_bytes(std::vector<std::int32_t>{-7, 9})), &i32, &err, "p"));
    EXPECT_EQ(i32, (std::vector<std::int32_t>{-7, 9}));

    EXPECT_EQ(npy_to_text(array_of("|S8", {}, {'a', 0, 'b', 0, 0, 0, 0, 0})), std::string("a\0b", 3));
}

} // namespace
} // namespace calibengine
