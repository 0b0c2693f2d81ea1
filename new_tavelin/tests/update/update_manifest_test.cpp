/*
 * Tests the plain functions behind the update check, without a server or a service object: version
 * comparison, installer names and addresses, manifest parsing, release notes, download totals and
 * the file digest. Most tests are tables whose rows give an input and the exact result, with an
 * empty name or a zero total standing for refused or unknown. Together they fix the rules by which
 * text from a manifest or a reply header becomes a file name, an address or a size.
 */
#include "update/selfupdate/installer_download.h"
#include "update/selfupdate/update_manifest.h"

#include <QBuffer>
#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace tav {
namespace {

// Versions are compared part by part from the left and the first difference decides: "1.6.10"
// beats "1.6.4" because 10 > 4, although it sorts lower as text. A part that is no integer counts
// as 0, so "x" equals "0" and is not newer.
TEST(VersionComparison, DottedPartsCompareAsIntegers)
{
    struct Case {
        const char* remote;
        const char* local;
        bool newer;
    } const kCases[] = {
        {"1.6.10", "1.6.4", true},      // numeric, not text order
        {"1.6.4", "1.6.10", false},
        {"1.7", "1.7.0", false},        // missing parts read as 0: equal
        {"1.7.0", "1.7", false},
        {"1.7.1", "1.7", true},         // a longer version compares its extra parts against 0
        {"1.7", "1.7.1", false},
        {"1.7.0.1", "1.7.0", true},
        {"1.7.0", "1.7.0.1", false},
        {"2.0.1", "2", true},
        {"2", "2.0.1", false},
        {"1.6.5-rc1", "1.6.4", false},  // "5-rc1" is no integer: 1.6.0
        {"2", "1.9.9", true},
        {"1.6.4", "1.6.4", false},      // equal is not newer
        {" 1.6.5 ", "1.6.4", true},     // trimmed
        {"1..7", "1.0.6", true},        // empty parts kept
        {"x", "0", false},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(isVersionNewer(QString::fromUtf8(c.remote), QString::fromUtf8(c.local)), c.newer)
            << c.remote << " vs " << c.local;
    }
}

// The last segment is taken first and then unescaped, and the result is checked again.
// "..%2Fx.exe" has no visible slash, so it is one segment; unescaped it is "../x.exe" and is
// refused. Two dots in a row are refused even inside a name.
TEST(InstallerName, LocalNameIsThePlainLastSegment)
{
    struct Case {
        const char* installer;
        const char* fileName;  // "" = refused
    } const kCases[] = {
        {"Tavelin_Setup.exe", "Tavelin_Setup.exe"},
        {"Tavelin Setup.exe", "Tavelin Setup.exe"},
        {"https://cdn.example.com/a/b/Setup%201.exe?sig=abc", "Setup 1.exe"},
        {"sub/Setup.exe", "Setup.exe"},
        {"..%2Fx.exe", ""},       // a separator hidden in an escape
        {"..%5Cx.exe", ""},
        {"a..b.exe", ""},
        {"https://cdn.example.com/dir/", ""},
        {"x%0A.exe", ""},         // control character
        {"%00.exe", ""},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(installerFileName(QString::fromUtf8(c.installer)), QString::fromUtf8(c.fileName)) << c.installer;
    }
}

// A relative name becomes exactly one segment below the base: its slash is escaped to %2F and
// cannot add a folder level. An absolute address is used as it is and ignores the base.
TEST(InstallerName, RelativeNamesStayOneEscapedSegment)
{
    const QString base = QStringLiteral("https://h.example/updates/tavelin");
    // The fully encoded form is compared because the default toString() would show the escaped
    // space as a plain one.
    EXPECT_EQ(installerUrl(QStringLiteral("sub/Tavelin Setup.exe"), base).toString(QUrl::FullyEncoded),
              QStringLiteral("https://h.example/updates/tavelin/sub%2FTavelin%20Setup.exe"));
    EXPECT_EQ(installerUrl(QStringLiteral("https://cdn.example/x/Setup.exe?a=1"), base).toString(),
              QStringLiteral("https://cdn.example/x/Setup.exe?a=1"));
}

// Plain http is accepted only for this machine, by name or by IPv4 or IPv6 loopback address. https
// needs a host, and other schemes are refused.
TEST(UpdateUrl, HttpsOrLoopbackHttpOnly)
{
    struct Case {
        const char* url;
        bool trusted;
    } const kCases[] = {
        {"https://updates.example.com/updates/tavelin", true},
        {"http://updates.example.com/updates/tavelin", false},
        {"http://127.0.0.1:8080/u", true},
        {"http://localhost/u", true},
        {"http://[::1]:81/u", true},
        {"ftp://updates.example.com/u", false},
        {"https:///nohost", false},
        {"file:///tmp/x", false},
        {"", false},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(isTrustedUpdateUrl(QUrl(QString::fromUtf8(c.url), QUrl::TolerantMode)), c.trusted) << c.url;
    }
}

TEST(ManifestReading, KeysAreReadByTheirRules)
{
    // The padded values show which keys are trimmed on reading: version, installer and sha256 are,
    // and the digest is lowered too. An empty platform and an unknown key do not fail the
    // manifest.
    const QByteArray body = R"({
        "version": " 1.7.0 ", "platform": "", "installer": " Setup.EXE ",
        "sha256": " ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789 ",
        "size": 1234.9, "force": true, "releaseNotes": "  Notes  ",
        "changes": ["one", 2], "unknown": 1 })";
    const ManifestReading reading = readManifest(body, QStringLiteral("https://h.example/u"));
    ASSERT_TRUE(reading.ok) << reading.error.toStdString();
    const UpdateManifest& m = reading.manifest;
    EXPECT_EQ(m.version, QStringLiteral("1.7.0"));
    EXPECT_EQ(m.sha256, QStringLiteral("abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789"));
    // The fraction is cut off, not rounded: 1234.9 gives 1234.
    EXPECT_EQ(m.size, 1234);
    EXPECT_EQ(m.silentArgs, kDefaultInstallerArgs);  // absent
    EXPECT_TRUE(m.force);
    // Stored with its spaces; they are removed only when releaseNotesText() builds the text to
    // show.
    EXPECT_EQ(m.releaseNotes, QStringLiteral("  Notes  "));
    EXPECT_EQ(reading.installerFileName, QStringLiteral("Setup.EXE"));
    // A non-string change becomes an empty bullet.
    EXPECT_EQ(releaseNotesText(m), QStringLiteral("Notes\n• one\n• "));

    // Without notes the text starts at the first bullet, with no empty line before it.
    UpdateManifest onlyChanges;
    onlyChanges.changes = {QStringLiteral("a"), QStringLiteral("b")};
    EXPECT_EQ(releaseNotesText(onlyChanges), QStringLiteral("• a\n• b"));
}

// The total in Content-Range wins; otherwise it is the start offset plus Content-Length, here 400
// + 600 = 1000. In the last row 9223372036854775000 + 1000 would pass the largest qint64,
// 9223372036854775807, so the total is reported as unknown, 0.
TEST(DownloadTotal, ResumedRepliesCountTheWholeInstaller)
{
    struct Case {
        const char* name;
        int status;
        const char* contentRange;
        const char* contentLength;
        qint64 startOffset;
        qint64 total;
    } const kCases[] = {
        {"full reply", 200, "", "1000", 0, 1000},
        {"range with total", 206, "bytes 400-999/1000", "600", 400, 1000},
        {"range with unknown total", 206, "bytes 400-999/*", "600", 400, 1000},
        {"range without Content-Range", 206, "", "600", 400, 1000},
        {"nothing known", 200, "", "", 0, 0},
        {"garbage length", 200, "", "abc", 0, 0},
        {"range past the largest size", 206, "", "9223372036854775000", 1000, 0},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(downloadTotalBytes(c.status, c.contentRange, c.contentLength, c.startOffset), c.total) << c.name;
    }
}

TEST(Sha256, MatchesAnIndependentDigest)
{
    // Covers empty input, a single byte, exactly 1 MiB and seven bytes more, so that a digest
    // built from several reads is checked with and without a short last piece.
    for (const int bytes : {0, 1, 1 << 20, (1 << 20) + 7}) {
        QByteArray data(bytes, 'q');
        QBuffer buffer(&data);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        EXPECT_EQ(sha256Hex(buffer),
                  QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()))
            << bytes;
    }
}

}  // namespace
}  // namespace tav
