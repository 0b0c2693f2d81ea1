/*
 * Drives the update service's installer download against a local HTTP server and checks what is
 * left in the cache folder, what is reported and what the server was asked. A test first has a
 * manifest offered, then installs a route that answers in a chosen way, then starts the download
 * and waits for its end state. The partial file next to the installer carries state between two
 * downloads, so several tests plant one or read it back. The events and progress lists gather the
 * service's signals and have to be cleared between phases whose signals are checked separately.
 */
#include "update_test_fixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTest>

namespace tav::test {
namespace {

using S = UpdateService;

// Compared as a whole with lastError(), so a change of wording in the service has to be repeated
// here.
const QString kVerifyFailed = QStringLiteral("verify failed (size/sha256 mismatch), installer discarded");
// Anchored at both ends, with the HTTP status as its one capture group. The reason in the middle
// may be any non-empty text, as it comes from the network layer and can differ between platforms.
const QRegularExpression kTransferFailed(
    QStringLiteral(R"(^download failed \(http (\d+)\): .+ \(partial kept for resume\)$)"));

class InstallerDownloadTest : public UpdateServiceTest {
protected:
    // Checks against `manifest` and expects a newer version to be offered.
    void offer(const QJsonObject& manifest)
    {
        serveManifest(manifest);
        checkAndWait(S::Available);
        // The check has emitted signals of its own; dropping them lets a test compare the
        // download's events as a complete list.
        events.clear();
        progress.clear();
    }

    // Runs the event loop until the state leaves Downloading, for at most 10 seconds. A failed
    // ASSERT in here returns from this helper only, so the calling test goes on with its next
    // line.
    void downloadAndWait(S::State expected)
    {
        service->startDownload();
        ASSERT_TRUE(QTest::qWaitFor([&] { return service->state() != S::Downloading; }, 10000));
        ASSERT_EQ(service->state(), expected) << service->lastError().toStdString();
    }

    // A missing file and an empty one both read as an empty array. Tests that need the difference
    // check the size or QFile::exists as well.
    QByteArray readCacheFile(const QString& name) const
    {
        QFile file(cachePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString partialName() const { return QLatin1String(kInstallerName) + ".part"; }
    // Needs at least one recorded request. Tests compare with an empty string to show that the
    // download asked for the file from the start.
    QByteArray lastRange() const { return server->requests().last().header("Range"); }

    // Fits downloads of the full installerBytes() only. The final progress pair has to be (size,
    // size), so a resumed download must count the bytes it already had.
    void expectInstallerReady()
    {
        EXPECT_EQ(readCacheFile(QLatin1String(kInstallerName)), installerBytes());
        EXPECT_FALSE(QFile::exists(cachePath(partialName())));
        EXPECT_EQ(service->bytesReceived(), installerBytes().size());
        EXPECT_EQ(service->bytesTotal(), installerBytes().size());
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.last(), qMakePair(qint64(installerBytes().size()), qint64(installerBytes().size())));
    }

    // Gives -1 when the text has another form, which equals no HTTP status and so fails the
    // caller's comparison.
    static int transferStatus(const QString& error)
    {
        const auto match = kTransferFailed.match(error);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    }
};

TEST_F(InstallerDownloadTest, CutOffTransferKeepsThePartialAndResumesWithARange)
{
    offer(newerManifest());
    const qint64 cutBytes = installerBytes().size() * 2 / 5;
    // The server announces the length of the full body but closes after cutBytes, so the client
    // can tell that the transfer is incomplete even though the status is 200.
    route(installerRoute(), [cutBytes](const HttpRequest&) {
        return HttpResponse{200, {}, installerBytes(), cutBytes};
    });
    downloadAndWait(S::Failed);
    EXPECT_EQ(transferStatus(service->lastError()), 200) << service->lastError().toStdString();
    EXPECT_EQ(events, (QStringList{"Downloading", "downloadStarted", "Failed", "failed"}));
    const QByteArray partial = readCacheFile(partialName());
    ASSERT_GT(partial.size(), 0);
    // Only an upper limit, since the connection is closed early and the client need not have
    // stored each byte sent. The prefix check below then covers whatever was kept.
    ASSERT_LE(partial.size(), cutBytes);
    EXPECT_EQ(partial, installerBytes().left(partial.size()));
    EXPECT_EQ(service->latestVersion(), QStringLiteral("1.7.0"));  // a failed download keeps the offer

    events.clear();
    progress.clear();
    serveInstaller(installerBytes());
    downloadAndWait(S::Ready);
    EXPECT_EQ(lastRange(), "bytes=" + QByteArray::number(partial.size()) + '-');
    // The resumed download reports the kept bytes first and does not start again at 0.
    EXPECT_EQ(progress.first().first, partial.size());
    EXPECT_EQ(events, (QStringList{"Downloading", "downloadStarted", "Ready", "downloadFinished", "readyToInstall"}));
    EXPECT_TRUE(service->lastError().isEmpty());
    expectInstallerReady();
}

// Over HTTPS, neither the manifest nor the installer follows a redirect to plain HTTP: the
// plain server, which would answer both, is never asked.
TEST_F(InstallerDownloadTest, RedirectFromHttpsToHttpIsRefusedForManifestAndInstaller)
{
    QString error;
    const QSslConfiguration tls = selfSignedLoopbackTls(tempDir.path(), &error);
    ASSERT_FALSE(tls.isNull()) << error.toStdString();
    // The default TLS configuration belongs to the whole process, so it is saved here and put back
    // by the guard, also when an ASSERT leaves the test early.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    // A self-signed certificate is its own issuer. Adding it as an authority lets the handshake
    // succeed, so the failure below comes from the redirect and not from the certificate.
    trusting.addCaCertificate(tls.localCertificate());
    QSslConfiguration::setDefaultConfiguration(trusting);
    const auto restore = qScopeGuard([before] { QSslConfiguration::setDefaultConfiguration(before); });

    LocalHttpServer secure(tls);
    ASSERT_TRUE(secure.listen());
    serveManifest(newerManifest());
    serveInstaller(installerBytes());
    // Keeps the requested path and changes only scheme and port, so a client that followed the
    // redirect would find a working route on the plain server.
    const auto toPlain = [this](const HttpRequest& request) {
        return HttpResponse{302, {{"Location", server->url(QString::fromLatin1(request.target)).toUtf8()}}, {}};
    };
    // Has to come after listen(), because the port in the URL is known only then, and before the
    // check that should use it.
    qputenv("TAV_UPDATE_BASE_URL", secure.url(QLatin1String(kBasePath)).toUtf8());

    secure.setHandler(toPlain);
    checkAndWait(S::Failed);
    EXPECT_FALSE(service->lastError().isEmpty());
    // One request means that the refused redirect is not tried again either.
    EXPECT_EQ(secure.requests().size(), 1);
    EXPECT_EQ(requestsTo(manifestRoute()), 0);

    const QByteArray manifest = QJsonDocument(newerManifest()).toJson();
    // The manifest now comes straight over HTTPS while other paths still redirect. That gets the
    // service to Available and leaves the installer request as the one being refused.
    secure.setHandler([&](const HttpRequest& request) {
        return request.target == manifestRoute() ? HttpResponse{200, {{"Content-Type", "application/json"}}, manifest}
                                                 : toPlain(request);
    });
    checkAndWait(S::Available);
    downloadAndWait(S::Failed);
    EXPECT_FALSE(service->lastError().isEmpty());
    EXPECT_EQ(secure.requests().last().target, installerRoute());
    EXPECT_EQ(requestsTo(installerRoute()), 0);
    EXPECT_FALSE(QFile::exists(cachePath(QLatin1String(kInstallerName))));
}

TEST_F(InstallerDownloadTest, PartialFileRules)
{
    const QByteArray small = installerBytes().left(100);
    QJsonObject smallManifest = newerManifest();
    smallManifest.insert("sha256", sha256Of(small));
    smallManifest.insert("size", 100);

    // An empty expectedRange means that no Range header may be sent. In the third case the 30
    // wrong bytes do cause a request for "bytes=30-", but the server answers 200 with all 100
    // bytes, so the file has to be rewritten from its start; appending would give 130 bytes.
    struct Case {
        const char* name;
        QByteArray partial;
        bool serverIgnoresRange;
        QByteArray expectedRange;
    } const kCases[] = {
        {"10-byte prefix resumes", small.left(10), false, "bytes=10-"},
        {"120 bytes for size 100 are dropped", QByteArray(120, 'x'), false, ""},
        {"200 to a range starts over at byte 0", QByteArray(30, 'x'), true, "bytes=30-"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Removes the result of the previous case, so the content check below can't pass on an old
        // file.
        QFile::remove(cachePath(QLatin1String(kInstallerName)));
        offer(smallManifest);
        writeCacheFile(partialName(), c.partial);
        const bool ignoreRange = c.serverIgnoresRange;
        route(installerRoute(), [small, ignoreRange](const HttpRequest& request) {
            return ignoreRange ? HttpResponse{200, {}, small} : rangedFileResponse(small, request);
        });
        downloadAndWait(S::Ready);
        EXPECT_EQ(lastRange(), c.expectedRange);
        EXPECT_EQ(readCacheFile(QLatin1String(kInstallerName)), small);
        EXPECT_FALSE(QFile::exists(cachePath(partialName())));
        ASSERT_FALSE(progress.isEmpty());
        // The first report comes from the partial's size when a range was asked for, even if the
        // server then ignores it: 10, 0 and 30 for the three cases.
        EXPECT_EQ(progress.first().first, c.expectedRange.isEmpty() ? 0 : c.partial.size());
    }
}

TEST_F(InstallerDownloadTest, RangePastTheEndDropsThePartial)
{
    offer(newerManifest());
    QByteArray complete = installerBytes();
    // Flipping one bit keeps the length and breaks the digest, so this partial can't end as a
    // valid installer.
    complete[0] = char(complete[0] ^ 1);  // full size, but not the installer
    writeCacheFile(partialName(), complete);
    serveInstaller(installerBytes());
    downloadAndWait(S::Failed);
    // A partial of full size is still sent as a range. With 100 bytes it would be "bytes=100-",
    // which starts just past the last byte, 99, and is answered with 416.
    EXPECT_EQ(lastRange(), "bytes=" + QByteArray::number(complete.size()) + '-');
    EXPECT_EQ(transferStatus(service->lastError()), 416) << service->lastError().toStdString();
    EXPECT_FALSE(QFile::exists(cachePath(partialName())));

    // With the partial gone the second start sends no range and succeeds. Had it been kept, the
    // same 416 would come back on each start.
    downloadAndWait(S::Ready);
    EXPECT_EQ(lastRange(), "");
    expectInstallerReady();
}

TEST_F(InstallerDownloadTest, WrongDigestDiscardsEverything)
{
    QJsonObject manifest = newerManifest();
    // Only the digest is wrong; the size still fits, so the transfer itself completes and the
    // failure comes from the verification after it.
    manifest.insert("sha256", sha256Of("something else"));
    offer(manifest);
    serveInstaller(installerBytes());
    downloadAndWait(S::Failed);
    EXPECT_EQ(service->lastError(), kVerifyFailed);
    EXPECT_EQ(service->bytesReceived(), 0);
    EXPECT_FALSE(QFile::exists(cachePath(partialName())));
    EXPECT_FALSE(QFile::exists(cachePath(QLatin1String(kInstallerName))));
    EXPECT_EQ(events, (QStringList{"Downloading", "downloadStarted", "Failed", "failed"}));

    downloadAndWait(S::Failed);  // a later start downloads from 0
    EXPECT_EQ(lastRange(), "");
}

TEST_F(InstallerDownloadTest, StalledTransferFailsAtTheTimeoutAndKeepsThePartial)
{
    offer(newerManifest());
    // Set after the offer, so the check runs with the earlier timeouts. The short values make the
    // stall end within the 10 seconds that downloadAndWait allows.
    service->setTimeouts({300, 300});
    route(installerRoute(), [](const HttpRequest&) {
        return HttpResponse{200, {}, installerBytes(), 4096, true};
    });
    downloadAndWait(S::Failed);
    EXPECT_EQ(transferStatus(service->lastError()), 200) << service->lastError().toStdString();
    const QByteArray partial = readCacheFile(partialName());
    // The connection stays open after the 4096 bytes, so they have time to arrive and the exact
    // size can be expected, unlike in the cut-off test.
    EXPECT_EQ(partial, installerBytes().left(4096));
    EXPECT_EQ(service->bytesReceived(), 4096);
}

TEST_F(InstallerDownloadTest, ErrorPageBodyNeverEntersThePartial)
{
    offer(newerManifest());
    writeCacheFile(partialName(), installerBytes().left(10));
    route(installerRoute(), [](const HttpRequest&) {
        return HttpResponse{503, {{"Content-Type", "text/html"}}, "<html>maintenance</html>"};
    });
    downloadAndWait(S::Failed);
    EXPECT_EQ(transferStatus(service->lastError()), 503) << service->lastError().toStdString();
    // The page is 24 bytes long; had it been appended, the partial would hold 34 bytes instead of
    // 10 and a later resume would build on them.
    EXPECT_EQ(readCacheFile(partialName()), installerBytes().left(10));
}

TEST_F(InstallerDownloadTest, ProgressWithoutManifestSizeStaysWithinItsTotal)
{
    QJsonObject manifest = newerManifest();
    manifest.remove("size");
    offer(manifest);
    writeCacheFile(partialName(), installerBytes().left(300000));
    serveInstaller(installerBytes());
    downloadAndWait(S::Ready);
    EXPECT_EQ(lastRange(), "bytes=300000-");
    ASSERT_GE(progress.size(), 2);
    // Before the response arrives there is no size to report, so the total is 0 while the kept
    // bytes are already counted.
    EXPECT_EQ(progress.first(), qMakePair(qint64(300000), qint64(0)));
    // A 206 response's Content-Length covers only the rest. For a file of 1000000 bytes it would
    // be 700000, so the total has to include the 300000 kept bytes.
    for (const auto& [received, total] : progress.mid(1)) {
        EXPECT_EQ(total, installerBytes().size());
        EXPECT_LE(received, total);
    }
    expectInstallerReady();
}

TEST_F(InstallerDownloadTest, RelativeNameIsOneEscapedSegment)
{
    QJsonObject manifest = newerManifest();
    manifest.insert("installer", "sub/Tavelin Setup.exe");
    offer(manifest);
    // The slash in the name is sent as %2F and the space as %20, so the name can't add a path
    // level on the server. In the cache only the part after the slash is used.
    const QByteArray path = QByteArray(kBasePath) + "/sub%2FTavelin%20Setup.exe";
    route(path, [](const HttpRequest& request) { return rangedFileResponse(installerBytes(), request); });
    downloadAndWait(S::Ready);
    EXPECT_EQ(requestsTo(path), 1);
    EXPECT_EQ(readCacheFile(QStringLiteral("Tavelin Setup.exe")), installerBytes());
}

TEST_F(InstallerDownloadTest, DestroyingTheServiceMidTransferKeepsThePartial)
{
    offer(newerManifest());
    route(installerRoute(), [](const HttpRequest&) {
        return HttpResponse{200, {}, installerBytes(), 2048, true};
    });
    service->startDownload();
    // The server stops at 2048 bytes, so this count is reached and not passed, and the service is
    // destroyed at a known point.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->bytesReceived() == 2048; }, 10000));
    service.reset();
    // Lets events that were still queued run, so a late callback into the destroyed service would
    // show up here.
    QTest::qWait(20);
    EXPECT_EQ(readCacheFile(partialName()), installerBytes().left(2048));
}

// A server that sends more than the installer can be is stopped at the bound: nothing past it
// is written, the partial is removed and the failure says why.
TEST_F(InstallerDownloadTest, TransferBeyondTheExpectedSizeIsStopped)
{
    constexpr qint64 kCapBytes = 65536;
    // 8 MiB, far more than either bound, so the transfer can't end by itself before the bound is
    // passed.
    const QByteArray flood(8 << 20, 'x');
    struct Case {
        const char* name;
        qint64 manifestBytes;  // 0: the manifest gives no size
        qint64 bound;
    } const kCases[] = {
        {"manifest size", 1000, 1000},
        {"no manifest size: the cap", 0, kCapBytes},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QJsonObject manifest = newerManifest();
        manifest.remove("size");
        if (c.manifestBytes > 0) {
            manifest.insert("size", c.manifestBytes);
        }
        // Set in both cases, although the first fails at 1000: a size in the manifest takes
        // precedence over the cap.
        service->setUnsizedDownloadCapBytes(kCapBytes);
        offer(manifest);
        route(installerRoute(), [flood](const HttpRequest&) { return HttpResponse{200, {}, flood}; });
        downloadAndWait(S::Failed);
        EXPECT_EQ(service->lastError(),
                  QStringLiteral("download exceeds %1 bytes, stopped and partial discarded").arg(c.bound));
        EXPECT_FALSE(QFile::exists(cachePath(partialName())));
        EXPECT_EQ(service->bytesReceived(), 0);
        // offer() cleared the list, so these reports belong to the current case. None may show
        // more than the bound, even if a network read delivered more.
        for (const auto& [received, total] : progress) {
            EXPECT_LE(received, c.bound);
        }
    }
}

}  // namespace
}  // namespace tav::test
