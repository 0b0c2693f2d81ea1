/*
 * The tests build capture archives from fixture frames and check them from three sides: the raw
 * bytes of single parts, a numpy script run as a separate process, and the calibration library's
 * own loaders. For numpy, readWithNumpy turns the script's lines into a PyReading, and
 * expectNumpyReads compares that with values flattened from the same frames. The frames handed to
 * the writer thus also serve as the expected result. The last group looks at the disk after a
 * write: a successful write replaces the old archive and leaves one file, while a refused or
 * failed one must leave the folder as it was.
 */
#include "calibration/calib_capture_archive.h"

#include "calibration/calibration_texts.h"
#include "capture_fixtures.h"
#include "../support/command_output.h"
#include "file_size_limit/file_size_limit.h"
#include "frontend/axis_map.h"
#include "frontend/calib_session.h"
#include "frontend/npz_reader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <type_traits>

namespace tav {
namespace {

using Frames = std::vector<CalibCaptureFrame>;
using F = CalibCaptureFrame;

std::string text(const ArchiveBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(CalibCaptureArchive, NpyHeadersAlignTheDataAndWriteShapesAsTuples)
{
    struct Case {
        const char* descr;
        std::vector<std::uint64_t> shape;
        const char* shapeText;
    } const kCases[] = {
        {"<i8", {}, "()"},
        {"|S256", {}, "()"},
        {"<i8", {1}, "(1,)"},
        {"<i8", {480}, "(480,)"},
        {"<f8", {480, 5, 3}, "(480, 5, 3)"},
        {"|u1", {814, 5}, "(814, 5)"},
        {"<i2", {1, 5, 7}, "(1, 5, 7)"},
    };
    // Three bytes are enough for every shape because the byte count is passed separately. The
    // shape affects only the header text, so even {480} with "<i8" gives a file of 10 + h + 3
    // bytes.
    const std::uint8_t data[3] = {7, 8, 9};
    for (const Case& c : kCases) {
        const ArchiveBytes npy = npyArrayBytes(c.descr, c.shape, data, sizeof data);
        ASSERT_GE(npy.size(), 10u + sizeof data);
        // The header length is a little-endian 16-bit number at offsets 8 and 9, after the six
        // magic bytes and two version bytes. The shift binds tighter than the or, so bytes 0x46
        // 0x00 read as 70.
        const std::size_t h = npy[8] | npy[9] << 8;
        // The explicit length of 8 is needed because the version ends in a zero byte, at which a
        // plain string constructor would stop.
        EXPECT_EQ(text(ArchiveBytes(npy.begin(), npy.begin() + 8)), std::string("\x93NUMPY\x01\x00", 8));
        // The fixed part counts towards the alignment: with h = 70 the data starts at 10 + 70 =
        // 80, which is 5 x 16.
        EXPECT_EQ((10 + h) % 16, 0u) << c.shapeText;
        EXPECT_EQ(npy.size(), 10 + h + sizeof data);
        const std::string header = text(ArchiveBytes(npy.begin() + 10, npy.begin() + 10 + static_cast<long>(h)));
        const std::string dict =
            std::string("{'descr': '") + c.descr + "', 'fortran_order': False, 'shape': " + c.shapeText + ", }";
        EXPECT_EQ(header.substr(0, dict.size()), dict);
        // For "<i8" and (480,) the dictionary takes 59 characters, then come 10 spaces and the
        // line feed at index 69, which is h - 1 for h = 70.
        EXPECT_EQ(header.find_first_not_of(' ', dict.size()), h - 1) << "only spaces, then the line feed";
        EXPECT_EQ(header.back(), '\n');
        EXPECT_EQ(npy.back(), 9);
    }
    // The documented example: seq of 480 frames has a 70-byte header (10 spaces of padding).
    EXPECT_EQ(npyArrayBytes("<i8", {480}, data, 0).size(), 80u);
}

TEST(CalibCaptureArchive, FixedTextsAreCutAndZeroPadded)
{
    // The widths test both sides of the limit: 31 characters leave one zero, 32 leave none, and 33
    // lose everything past the 32nd. A full field therefore has no terminator, and a reader must
    // go by the width.
    struct Case {
        QByteArray text;
        std::size_t width;
        std::string stored;
    } const kCases[] = {
        {"", 32, std::string(32, '\0')},
        {"right", 32, "right" + std::string(27, '\0')},
        {QByteArray(31, 'g'), 32, std::string(31, 'g') + '\0'},
        {QByteArray(32, 'g'), 32, std::string(32, 'g')},
        {QByteArray(33, 'g') + "tail", 32, std::string(32, 'g')},
        {"axmap_default.json", 256, "axmap_default.json" + std::string(238, '\0')},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(text(fixedTextBytes(c.text, c.width)), c.stored) << c.text.toStdString();
    }
}

TEST(CalibCaptureArchive, ZipChecksumIsTheStandardCrc32)
{
    // Without input the starting value and the final inversion of CRC-32 cancel out, which leaves
    // 0.
    EXPECT_EQ(zipCrc32(ArchiveBytes{}), 0u);
    // These nine digits are the customary check input for CRC-32, and 0xCBF43926 is its published
    // result.
    const std::string check = "123456789";
    EXPECT_EQ(zipCrc32(ArchiveBytes(check.begin(), check.end())), 0xCBF43926u);
}

// ---- read back by numpy ---------------------------------------------------------------

struct PyArray {
    std::string dtype;
    // A scalar is shown as "-", other shapes as sizes joined by commas, such as "814,5,3".
    std::string dims;
    // One word per element in C order; a text array arrives as a single word of hex digits.
    std::vector<std::string> values;
};

// The names keep their ".npy" ending and the order of the script's output, while the map is keyed
// by the bare name, such as "seq".
struct PyReading {
    // Starts at a failing value, so a reading that was never filled in cannot pass for a
    // successful run.
    int status = -1;
    std::string problems;
    std::vector<std::string> names;
    std::map<std::string, PyArray> arrays;
};

// Runs the check script and sorts its output by the first word of each line. A line such as "array
// imu_valid |u1 1,5 1 1 1 1 1" fills one PyArray, and a "names" line fills the list of members.
// Whatever else is printed is kept as problems, so it appears in the message of a failed status
// check.
PyReading readWithNumpy(const QString& path)
{
    PyReading out;
    // The single quotes keep a path with spaces in one piece, so the path itself must not contain
    // a single quote. Error output is merged in, which brings a Python traceback into the problems
    // text.
    const std::string command =
        std::string(CALIBRATION_PYTHON) + " " + CALIBRATION_ARCHIVE_CHECK + " '" + path.toStdString() + "' 2>&1";
    const test::CommandOutput run = test::runCommand(command);
    out.status = run.status;
    std::istringstream lines(run.text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "names") {
            for (std::string name; words >> name;) {
                out.names.push_back(name);
            }
        } else if (kind == "array") {
            std::string key;
            PyArray a;
            words >> key >> a.dtype >> a.dims;
            // Values are split at white space, which is why text has to arrive as hex: spaces or
            // zero bytes in it would not survive this loop.
            for (std::string v; words >> v;) {
                a.values.push_back(v);
            }
            out.arrays[key] = a;
        } else {
            out.problems += line + "\n";
        }
    }
    return out;
}

// Every element of one field, frame after frame in C order, as numpy prints it back.
template <class Field>
std::vector<double> flatten(const Frames& frames, Field F::*member)
{
    using Element = std::remove_all_extents_t<Field>;
    // All array dimensions are stripped from the field type, so a 5 x 3 field gives 15 elements
    // per frame and a plain number gives 1.
    constexpr std::size_t kPerFrame = sizeof(Field) / sizeof(Element);
    std::vector<double> out;
    for (const F& f : frames) {
        // Nested arrays lie in memory without gaps, last index fastest, so a pointer to the first
        // element walks the whole field in the order numpy uses.
        const auto* first = reinterpret_cast<const Element*>(&(f.*member));
        out.insert(out.end(), first, first + kPerFrame);
    }
    return out;
}

std::string hex(const std::string& bytes)
{
    std::string out;
    // Room for two digits and the terminating zero.
    char digits[3];
    // The bytes must be taken as unsigned. A signed 0x93 would widen to ffffff93 and be cut to
    // "ff" in the small buffer.
    for (unsigned char b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

// Here hand is padded to 32 bytes, so it must not be longer than that, or the subtraction would
// wrap around. The stored gesture is passed exactly as the file should hold it, already cut or
// padded. A failed ASSERT leaves only this function; the calling test goes on.
void expectNumpyReads(const QString& path, const Frames& frames, const std::string& hand,
                      const std::string& gestureStored)
{
    const PyReading r = readWithNumpy(path);
    ASSERT_EQ(r.status, 0) << r.problems;
    const std::vector<std::string> kNames = {
        "schema_version.npy", "hand.npy",          "obs_frame.npy",      "gesture.npy",      "axmap_json.npy",
        "seq.npy",            "monotonic_ns.npy",  "phase_id.npy",       "coil_pos_mm.npy",  "coil_quat_xyzw.npy",
        "coil_valid.npy",     "imu_raw.npy",       "imu_acc_g.npy",      "imu_gyro_dps.npy", "imu_valid.npy",
        "tx_ahrs_quat_xyzw.npy", "tx_ahrs_valid.npy"};
    // Comparing whole vectors fixes the order of the members in the archive as well as their
    // names.
    EXPECT_EQ(r.names, kNames);

    // The frame count leads the shape of each per-frame array, also when it is 1: one frame of
    // positions must read "1,5,3", not "5,3".
    const std::string n = std::to_string(frames.size());
    struct Want {
        const char* key;
        const char* dtype;
        std::string dims;
        std::vector<double> numbers;  // numeric arrays
        std::string bytes;            // text arrays
    } const kWant[] = {
        {"schema_version", "<i8", "-", {2}, {}},
        {"hand", "|S32", "-", {}, hand + std::string(32 - hand.size(), '\0')},
        {"obs_frame", "|S32", "-", {}, "runtime_rfu_mm_xyzw" + std::string(13, '\0')},
        {"gesture", "|S32", "-", {}, gestureStored},
        {"axmap_json", "|S256", "-", {}, "axmap_default.json" + std::string(238, '\0')},
        {"seq", "<i8", n, flatten(frames, &F::seq), {}},
        {"monotonic_ns", "<i8", n, flatten(frames, &F::monotonic_ns), {}},
        {"phase_id", "<i4", n, flatten(frames, &F::phase_id), {}},
        {"coil_pos_mm", "<f8", n + ",5,3", flatten(frames, &F::coil_pos_mm), {}},
        {"coil_quat_xyzw", "<f8", n + ",5,4", flatten(frames, &F::coil_quat_xyzw), {}},
        {"coil_valid", "|u1", n + ",5", flatten(frames, &F::coil_valid), {}},
        {"imu_raw", "<i2", n + ",5,7", flatten(frames, &F::imu_raw), {}},
        {"imu_acc_g", "<f8", n + ",5,3", flatten(frames, &F::imu_acc_g), {}},
        {"imu_gyro_dps", "<f8", n + ",5,3", flatten(frames, &F::imu_gyro_dps), {}},
        {"imu_valid", "|u1", n + ",5", flatten(frames, &F::imu_valid), {}},
        {"tx_ahrs_quat_xyzw", "<f8", n + ",4", flatten(frames, &F::tx_ahrs_quat_xyzw), {}},
        {"tx_ahrs_valid", "|u1", n, flatten(frames, &F::tx_ahrs_valid), {}},
    };
    for (const Want& w : kWant) {
        // A lookup with find reports a missing array, where operator[] would quietly insert an
        // empty one.
        const auto it = r.arrays.find(w.key);
        ASSERT_NE(it, r.arrays.end()) << w.key;
        const PyArray& a = it->second;
        EXPECT_EQ(a.dtype, w.dtype) << w.key;
        EXPECT_EQ(a.dims, w.dims) << w.key;
        // Expected bytes mark a text array. It is compared as one hex word including its zero
        // padding, and the numeric comparison below is skipped.
        if (!w.bytes.empty()) {
            ASSERT_EQ(a.values.size(), 1u) << w.key;
            EXPECT_EQ(a.values[0], hex(w.bytes)) << w.key;
            continue;
        }
        ASSERT_EQ(a.values.size(), w.numbers.size()) << w.key;
        // Mismatches are counted so that a bad array gives one failure, not thousands; 814 frames
        // hold 12210 position values.
        std::size_t wrong = 0;
        // The second character of the dtype is its kind, as in "<f8" or "|u1". Reals are compared
        // for exact equality, so the script has to print enough digits to restore the same double.
        for (std::size_t i = 0; i < a.values.size(); ++i) {
            // Integers as decimal text (the fixtures keep them below 2^53), reals by value.
            const bool same = a.dtype[1] != 'f'
                                  ? a.values[i] == std::to_string(static_cast<long long>(w.numbers[i]))
                                  : std::strtod(a.values[i].c_str(), nullptr) == w.numbers[i];
            wrong += same ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0u) << w.key;
    }
}

TEST(CalibCaptureArchive, NumpyReadsOneFrame)
{
    QTemporaryDir dir;
    const Frames frames = test::capturedFrames(1, 8);
    const QString path = dir.filePath("one.npz");
    // A name of exactly 32 bytes fills its field with no zero at the end, so neither the writer
    // nor numpy may drop the last character.
    const std::string gesture32 = "pinch_thumb_pinky_with_32_bytes!";
    ASSERT_EQ(gesture32.size(), 32u);
    QString error;
    ASSERT_TRUE(writeCalibCaptureArchive(path, "left", QString::fromStdString(gesture32), frames, &error))
        << error.toStdString();
    expectNumpyReads(path, frames, "left", gesture32);
}

TEST(CalibCaptureArchive, NumpyReadsTheLargestStep)
{
    QTemporaryDir dir;
    // The same number as the buffer capacity for a 5-second step, 750 + 64.
    const Frames frames = test::capturedFrames(814, 4);
    const QString path = dir.filePath("timed.npz");
    const std::string longName = "a_gesture_name_longer_than_thirty_two_bytes";
    ASSERT_TRUE(writeCalibCaptureArchive(path, "right", QString::fromStdString(longName), frames));
    // The name has more than 32 characters, so the archive must hold only
    // "a_gesture_name_longer_than_thirt".
    expectNumpyReads(path, frames, "right", longName.substr(0, 32));
}

// ---- read back by the calibration library ---------------------------------------------

TEST(CalibCaptureArchive, CalibrationLibraryLoadsItAsATake)
{
    QTemporaryDir dir;
    const Frames frames = test::capturedFrames(814, 4);
    const QString path = dir.filePath("calib_slot/right/wrist_flex.npz");
    ASSERT_TRUE(writeCalibCaptureArchive(path, "right", "wrist_flex", frames));

    const std::string axmapPath = std::string(CALIBRATION_SHARED_DIR) + "/axmap.json";
    calibengine::CalibSession session;
    std::string err;
    ASSERT_TRUE(calibengine::load_calib_session_v2(path.toStdString(), axmapPath, &session, &err)) << err;
    // This has to be an ASSERT, because the loop below indexes the session's flat arrays by the
    // number of source frames.
    ASSERT_EQ(session.n_frames, 814);
    EXPECT_EQ(session.hand, "right");
    calibengine::AxisMap axisMap;
    ASSERT_TRUE(calibengine::AxisMap::from_json(axmapPath, &axisMap, &err)) << err;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const F& f = frames[i];
        ASSERT_EQ(session.seq[i], f.seq);
        ASSERT_EQ(session.monotonic_ns[i], f.monotonic_ns);
        ASSERT_EQ(session.phase_id[i], f.phase_id);
        double posM[15];
        double quatWxyz[20];
        // The expected values come from the library's own transform applied to the source frame.
        // Both sides go through the same arithmetic, so exact equality can be asked for.
        axisMap.transform_runtime_mm_xyzw(&f.coil_pos_mm[0][0], &f.coil_quat_xyzw[0][0], posM, quatWxyz);
        // The session stores frames back to back, 15 values each: frame 2, channel 1, first axis
        // is at 15 x 2 + 3 = 33. On the source side k runs across the rows in the same way.
        for (int k = 0; k < 15; ++k) {
            ASSERT_EQ(session.coil_pos_m[15 * i + k], posM[k]) << i;
            ASSERT_EQ(session.imu_acc_g[15 * i + k], (&f.imu_acc_g[0][0])[k]) << i;
            ASSERT_EQ(session.imu_gyro_dps[15 * i + k], (&f.imu_gyro_dps[0][0])[k]) << i;
        }
        for (int k = 0; k < 20; ++k) {
            ASSERT_EQ(session.coil_quat_wxyz[20 * i + k], quatWxyz[k]) << i;
        }
        // The archive keeps quaternions as xyzw and the session as wxyz, so w moves from index 3
        // to 0 and x from 0 to 1.
        ASSERT_EQ(session.tx_ahrs_quat_wxyz[4 * i], f.tx_ahrs_quat_xyzw[3]);
        ASSERT_EQ(session.tx_ahrs_quat_wxyz[4 * i + 1], f.tx_ahrs_quat_xyzw[0]);
    }

    // The members the take does not use, through the library's own archive reader.
    calibengine::NpyMap arrays;
    ASSERT_TRUE(calibengine::load_npz(path.toStdString(), &arrays, &err)) << err;
    // One entry for each name in the list of expectNumpyReads.
    EXPECT_EQ(arrays.size(), 17u);
    // The text must come back without its padding, 10 characters out of a field of 32.
    EXPECT_EQ(calibengine::npy_to_text(arrays.at("gesture")), "wrist_flex");
    EXPECT_EQ(calibengine::npy_to_text(arrays.at("axmap_json")), "axmap_default.json");
    EXPECT_EQ(arrays.at("imu_raw").descr, "<i2");
    EXPECT_EQ(arrays.at("imu_raw").shape, (std::vector<std::uint64_t>{814, 5, 7}));
}

// ---- writing ---------------------------------------------------------------------------

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty array, so the comparisons with expected content
    // fail instead of crashing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden entries are included so that a left-over temporary file shows up. Sorting by name lets
// tests compare the result with a fixed list.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(CalibCaptureArchive, NoFramesWritesNothing)
{
    QTemporaryDir dir;
    // The folder does not exist, which shows whether the check for empty input comes before any
    // folder is created.
    const QString path = dir.filePath("missing/none.npz");
    QString error;
    EXPECT_FALSE(writeCalibCaptureArchive(path, "left", "open_static", {}, &error));
    EXPECT_EQ(error, QStringLiteral("无有效帧，不写 npz"));
    EXPECT_TRUE(entriesOf(dir.path()).isEmpty()) << "not even the folder";
}

TEST(CalibCaptureArchive, CreatesMissingFoldersAndReplacesAnOldArchive)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("users/U/calib_slot/left/fist_static.npz");
    ASSERT_TRUE(writeCalibCaptureArchive(path, "left", "fist_static", test::capturedFrames(3, 2)));
    const QByteArray first = fileBytes(path);
    EXPECT_EQ(first.left(4), QByteArray("PK\x03\x04", 4));

    // The second archive is larger than the first, and the file must equal a fresh build byte for
    // byte. This also requires that equal input gives equal bytes, so a time stamp taken from the
    // clock would break the test.
    const Frames frames = test::capturedFrames(60, 2);
    ASSERT_TRUE(writeCalibCaptureArchive(path, "left", "fist_static", frames));
    const ArchiveBytes expected = calibCaptureArchiveBytes("left", "fist_static", frames);
    EXPECT_EQ(fileBytes(path), QByteArray(reinterpret_cast<const char*>(expected.data()), int(expected.size())));
    EXPECT_EQ(entriesOf(dir.filePath("users/U/calib_slot/left")), QStringList{"fist_static.npz"});
}

TEST(CalibCaptureArchive, UnopenablePathsAreReportedAndLeaveNothingBehind)
{
    QTemporaryDir dir;
    // A path under a regular file, and a path that is a folder holding a file.
    QFile blocker(dir.filePath("plain_file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("keep");
    blocker.close();
    ASSERT_TRUE(QDir(dir.path()).mkpath("taken.npz"));
    // The file inside keeps the folder from being empty, and it must still be there after the
    // failed write.
    QFile inside(dir.filePath("taken.npz/old"));
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.close();

    // The empty path is the third case; its message is the same text with nothing after the space.
    for (const QString& path : {dir.filePath("plain_file/sub/x.npz"), dir.filePath("taken.npz"), QString()}) {
        QString error;
        EXPECT_FALSE(writeCalibCaptureArchive(path, "right", "open_static", test::capturedFrames(2), &error));
        EXPECT_EQ(error, QStringLiteral("无法写入 %1").arg(path));
    }
    EXPECT_EQ(entriesOf(dir.path()), (QStringList{"plain_file", "taken.npz"}));
    EXPECT_EQ(fileBytes(dir.filePath("plain_file")), QByteArray("keep"));
    EXPECT_EQ(entriesOf(dir.filePath("taken.npz")), QStringList{"old"});
}

using test::FileSizeLimit;

TEST(CalibCaptureArchive, AShortWriteKeepsTheOldArchive)
{
    // Both sizes must come up short: a small archive would otherwise sit in a file buffer
    // until the commit, which keeps a truncated file and reports success.
    struct Case {
        std::size_t frames;
        rlim_t limitBytes;
    } const kCases[] = {{814, 64 * 1024}, {1, 1024}};
    // Uncompressed, a frame holds 653 bytes of array data, so 814 frames need 531542 bytes against
    // a limit of 65536. One frame with the 360 bytes of fixed fields makes 1013, and the array
    // headers take it past 1024.
    for (const Case& c : kCases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("open_static.npz");
        ASSERT_TRUE(writeCalibCaptureArchive(path, "right", "open_static", test::capturedFrames(5, 1)));
        const QByteArray old = fileBytes(path);

        QString error;
        // Starts as true so that the check for failure depends on what the writer returns.
        bool written = true;
        {
            // The block ends the limit's lifetime before the results are read back and checked.
            const FileSizeLimit limit(c.limitBytes);
            written = writeCalibCaptureArchive(path, "right", "open_static", test::capturedFrames(c.frames, 1), &error);
        }
        EXPECT_FALSE(written) << c.frames;
        // The message must be the one for an incomplete write, which tells this failure apart from
        // a path that could not be opened.
        EXPECT_EQ(error, QStringLiteral("写入不完整 %1").arg(path));
        EXPECT_EQ(fileBytes(path), old) << c.frames;
        EXPECT_EQ(entriesOf(dir.path()), QStringList{"open_static.npz"}) << c.frames;
    }
}

}  // namespace
}  // namespace tav
