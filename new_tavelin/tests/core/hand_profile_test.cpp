/*
 * Stores calibration documents as profile files and reads them back, through the project's own
 * functions and through the hand IK library's C call, so that both sides are held to the same
 * format. A helper puts raw bytes on disk, which lets the readers meet content that
 * writeHandProfile does not write. The tests that touch files work in temporary directories; the
 * migration test must also set TAVELIN_DATA_ROOT before it asks for paths, because those functions
 * take only a hand and a user.
 */
#include "core/app_paths.h"
#include "core/calib_document_edit.h"
#include "core/hand_profile.h"
#include "core/profile_texts.h"
#include "ikengine/tv_ik.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace tav {
namespace {

// Returns void because gtest's ASSERT macros return from the function they stand in; a failed
// write marks the test as failed, but the caller still runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The document as the hand IK library itself reads it from a profile.
QString libraryRead(const QString& path)
{
    const QByteArray native = toNativePathBytes(path);
    // Called with no buffer, the library reports only the length in bytes, or a negative number
    // for a file it rejects.
    const int n = tv_ik_read_profile(native.constData(), nullptr, 0);
    if (n < 0) {
        return "<invalid>";
    }
    QByteArray text(n + 1, '\0');
    tv_ik_read_profile(native.constData(), text.data(), n + 1);
    return QString::fromUtf8(text.constData(), n);
}

TEST(HandProfileTest, ProfilesAndPlainFilesReadAsText)
{
    QTemporaryDir root;
    const QString profile = root.filePath("hand_profile_left.bin");
    QString document;
    ASSERT_TRUE(defaultCalibToml(HandId::Left, &document, nullptr));
    document += "# 备注\n";  // only a document the hand IK accepts is stored
    QString error;
    ASSERT_TRUE(writeHandProfile(profile, document, &error)) << error.toStdString();
    EXPECT_TRUE(fileBytes(profile).startsWith("TVP1"));
    QString text;
    ASSERT_TRUE(readHandProfileToml(profile, &text, &error));
    EXPECT_EQ(text, document);

    // "TVP" is one byte short of the magic "TVP1", so it passes as plain text; the full magic
    // followed by 80 'x' bytes is taken for a profile and fails its check. ok decides whether the
    // text or the error is compared.
    struct Case {
        const char* name;
        QByteArray bytes;
        bool ok;
        QString textOrError;
    } const kCases[] = {
        {"three bytes of the magic", "TVP", true, "TVP"},
        {"plain document under the profile name", "schema_version = 1\n# 左手\n", true, "schema_version = 1\n# 左手\n"},
        {"magic with a bad signature", "TVP1" + QByteArray(80, 'x'), false,
         "标定档案校验失败: " + QDir::toNativeSeparators(profile)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        writeFile(profile, c.bytes);
        text.clear();
        error.clear();
        EXPECT_EQ(readHandProfileToml(profile, &text, &error), c.ok);
        EXPECT_EQ(c.ok ? text : error, c.textOrError);
    }

    const QString missing = root.filePath("missing.bin");
    EXPECT_FALSE(readHandProfileToml(missing, &text, &error));
    EXPECT_EQ(error, "无法打开 " + QDir::toNativeSeparators(missing));
    // The profile still holds the bad signature of the last row, yet the missing output pointer is
    // what gets reported.
    EXPECT_FALSE(readHandProfileToml(profile, nullptr, &error));
    EXPECT_EQ(error, "toml 为空");
    // A regular file stands where the directory would have to be, so the write fails whatever
    // rights the test runs with.
    writeFile(root.filePath("file"), "x");
    const QString unwritable = root.filePath("file/hand_profile_left.bin");
    EXPECT_FALSE(writeHandProfile(unwritable, document, &error));
    EXPECT_EQ(error, "无法写入标定档案: " + QDir::toNativeSeparators(unwritable));
}

TEST(HandProfileTest, LegacyDocumentBecomesTheProfileOnlyWhenThereIsNone)
{
    QTemporaryDir root;
    qputenv("TAVELIN_DATA_ROOT", root.path().toUtf8());
    QString seed;
    ASSERT_TRUE(defaultCalibToml(HandId::Right, &seed, nullptr));
    const QString document = calibTomlPath(HandId::Right, "ann");
    const QString profile = handProfilePath(HandId::Right, "ann");
    writeFile(document, seed.toUtf8());

    QString error;
    EXPECT_TRUE(syncUserHandProfile(HandId::Right, "ann", &error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(document));
    EXPECT_EQ(libraryRead(profile), seed);

    // Both present: nothing changes.
    writeFile(document, "legacy = 1\n");
    const QByteArray before = fileBytes(profile);
    EXPECT_TRUE(syncUserHandProfile(HandId::Right, "ann", &error));
    EXPECT_EQ(fileBytes(profile), before);
    EXPECT_EQ(fileBytes(document), "legacy = 1\n");

    // An invalid user name has no paths: nothing to do.
    EXPECT_TRUE(syncUserHandProfile(HandId::Left, "a/b", &error));
    // The variable belongs to the process, while the directory is deleted with root; later tests
    // would inherit a dead path.
    qunsetenv("TAVELIN_DATA_ROOT");
}

// Reading takes two library calls, as in libraryRead: one for the length, one for the text. A
// writer thread swaps a short and a long document all the while, so a reader that mixed the two
// versions would return part of the long one.
TEST(HandProfileTest, ProfileReplacedBetweenTheTwoLibraryCallsIsNeverCut)
{
    QTemporaryDir root;
    const QString profile = root.filePath("hand_profile_left.bin");
    QString shortText;  // only documents the hand IK accepts are stored
    ASSERT_TRUE(defaultCalibToml(HandId::Left, &shortText, nullptr));
    const QString longText = shortText + "# " + QString(4000, 'b') + "\n";
    ASSERT_TRUE(writeHandProfile(profile, shortText, nullptr));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            writeHandProfile(profile, longText, nullptr);
            writeHandProfile(profile, shortText, nullptr);
        }
    });
    const QString readFailed = "标定档案读取失败: " + QDir::toNativeSeparators(profile);
    // Counted instead of asserted: an early return from here would destroy a running std::thread
    // and end the whole test program.
    int wrong = 0;
    for (int i = 0; i < 2000; ++i) {
        QString text;
        QString error;
        if (readHandProfileToml(profile, &text, &error) ? text != shortText && text != longText : error != readFailed) {
            ++wrong;
        }
    }
    stop = true;
    writer.join();
    EXPECT_EQ(wrong, 0) << "a read returned a cut text or another error";
}

TEST(HandProfileTest, ProfileLockIsOnePerFileWhateverTheSpelling)
{
    QTemporaryDir root;
    QDir().mkpath(root.filePath("u"));
    std::atomic<bool> sameTaken{false};
    std::atomic<bool> otherTaken{false};
    // Declared outside the block because same can finish only after held is released at its end;
    // joining it inside would wait for ever.
    std::thread same;
    std::thread other;
    {
        const HandProfileLock held(root.filePath("u/hand_profile_left.bin"));
        same = std::thread([&] {
            const HandProfileLock lock(root.filePath("u/../u/hand_profile_left.bin"));
            sameTaken = true;
        });
        other = std::thread([&] {
            const HandProfileLock lock(root.filePath("u/hand_profile_right.bin"));
            otherTaken = true;
        });
        other.join();
        // Gives same time to reach its lock. A slow start leaves sameTaken false as well, so a
        // busy machine cannot fail this check.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(sameTaken);
    }
    same.join();
    EXPECT_TRUE(sameTaken);
    EXPECT_TRUE(otherTaken);
}

}  // namespace
}  // namespace tav

namespace tav {
namespace {

TEST(HandProfileTest, HeadingTrimReadAndSetInTheBaseSection)
{
    // The setter limits the angle and writes three decimals: 2.5 becomes 2.500, -40 becomes
    // -15.000, and NaN becomes 0.000. A missing key is added inside the section, before the next
    // header, so that it does not land in [bone_lengths.thumb].
    const struct Case {
        const char* name;
        const char* toml;
        double setDeg;
        const char* afterSet; // the whole text after setting
        double readDeg;       // read back from afterSet
    } cases[] = {
        {"appended after the section's last value", "[base_calibration]\nrot_rpy = [0, 0, 0]\n[bone_lengths.thumb]\n",
         2.5, "[base_calibration]\nrot_rpy = [0, 0, 0]\nheading_trim_deg = 2.500\n[bone_lengths.thumb]\n", 2.5},
        {"replaced in place, comment kept", "[base_calibration]\nheading_trim_deg = 1.0  # trim\n", -40.0,
         "[base_calibration]\nheading_trim_deg = -15.000  # trim\n", -15.0},
        {"indented header", " [base_calibration]\nheading_trim_deg = 20\n", 1.0,
         " [base_calibration]\nheading_trim_deg = 1.000\n", 1.0},
        {"not finite written as zero", "[base_calibration]\nheading_trim_deg = 3\n", std::nan(""),
         "[base_calibration]\nheading_trim_deg = 0.000\n", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString text = QString::fromUtf8(c.toml);
        QString error;
        EXPECT_TRUE(setHeadingTrimDegInToml(&text, c.setDeg, &error));
        EXPECT_EQ(text, QString::fromUtf8(c.afterSet));
        double deg = 99.0;
        EXPECT_TRUE(readHeadingTrimDeg(text, &deg, &error));
        EXPECT_DOUBLE_EQ(deg, c.readDeg);
    }
    double deg = 0.0;
    QString error;
    EXPECT_FALSE(readHeadingTrimDeg(QStringLiteral("[other]\nx = 1\n"), &deg, &error));
    EXPECT_EQ(error, profileText(ProfileText::MissingBaseSection));
}

}  // namespace
}  // namespace tav
