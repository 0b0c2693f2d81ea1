/*
 * Runs UpdateService against a local HTTP server and checks the state it ends in, its error text
 * and the order of what it emits. A test routes a manifest reply or changes the configured
 * address, starts a check, and then reads the service, the server's request counts and the
 * fixture's event log. That log keeps growing, so a test clears it before comparing a later check
 * on its own. Other tests cover what a check leads to: a cached installer that is reused or
 * deleted, a download that is refused, and a service switched off by its settings.
 */
#include "update_test_fixture.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QPointer>
#include <QSettings>
#include <QTest>

#include <algorithm>

namespace tav::test {
namespace {

using S = UpdateService;

// State names and signal names share one log, so these lists also fix the order: the state has
// already changed when the matching signal goes out.
const QStringList kFailedCheck = {"Checking", "checkStarted", "Failed", "failed"};
const QStringList kAvailable = {"Checking", "checkStarted", "Available", "updateAvailable"};

// The content type is a parameter because the check looks at it before it accepts the body: the
// same good manifest fails when it is labelled text/html.
HttpResponse json(const QJsonObject& object, QByteArray contentType = "application/json")
{
    return {200, {{"Content-Type", contentType}}, QJsonDocument(object).toJson()};
}

// The rows run in turn on one service, so each check starts from the state the row before it left.
// A check that passes through Checking has to work from Failed, Available and UpToDate alike.
TEST_F(UpdateServiceTest, ManifestRepliesEndInTheirStateAndText)
{
    const QJsonObject good = newerManifest();
    // Replaces one key in a copy of the good manifest, so a row's result can come only from that
    // key.
    const auto with = [&good](const char* key, const QJsonValue& value) {
        QJsonObject object = good;
        object.insert(QLatin1String(key), value);
        return json(object);
    };
    // The bad digests are cut from this value. Taking 63 digits breaks the length rule, while "0x"
    // plus 62 digits still has 64 characters and fails only because x is no hex digit.
    const QString sha = good.value("sha256").toString();
    const QString noInstaller = QStringLiteral("云端更新清单未指定有效的 Windows 安装包。");
    const QString missing = QStringLiteral("更新清单缺少有效的版本、安装包名称或 SHA256 校验值。");

    struct Case {
        const char* name;
        HttpResponse response;
        S::State state;
        QString error;  // exact, or the start of it when `prefixOnly`
        bool prefixOnly = false;
    } const kCases[] = {
        {"redirect to login", {302, {{"Location", "/login"}}, {}}, S::Failed,
         QStringLiteral("更新地址跳转到登录页面，服务器尚未开放免登录更新下载。")},
        {"404", {404, {}, "missing"}, S::Failed, QStringLiteral("云端尚未提供当前平台的更新清单（HTTP 404）。")},
        {"401", {401, {}, {}}, S::Failed, QStringLiteral("服务器拒绝访问更新清单（HTTP 401），请联系维护人员。")},
        {"403", {403, {}, {}}, S::Failed, QStringLiteral("服务器拒绝访问更新清单（HTTP 403），请联系维护人员。")},
        {"500", {500, {}, "oops"}, S::Failed, QStringLiteral("更新服务器连接失败："), true},
        {"204", {204, {}, {}}, S::Failed, QStringLiteral("更新服务器响应异常（HTTP 204）。")},
        {"html with charset", json(good, "text/html; charset=utf-8"), S::Failed,
         QStringLiteral("服务器返回了网页，未提供有效的更新清单。")},
        {"HTML in capitals is not searched", json(good, "TEXT/HTML"), S::Available, {}},
        {"top-level array", {200, {}, "[1, 2]"}, S::Failed, QStringLiteral("更新清单格式错误：no error occurred")},
        {"broken JSON", {200, {}, "{\"version\":"}, S::Failed, QStringLiteral("更新清单格式错误："), true},
        {"upper-case sha256", with("sha256", sha.toUpper()), S::Available, {}},
        {"63 digits", with("sha256", sha.left(63)), S::Failed, missing},
        {"0x prefix", with("sha256", "0x" + sha.left(62)), S::Failed, missing},
        {"no version", with("version", ""), S::Failed, missing},
        {"empty platform", with("platform", ""), S::Available, {}},
        {"platform with capital W", with("platform", "Windows-x86_64"), S::Failed,
         QStringLiteral("云端更新包的平台不匹配（Windows-x86_64）。")},
        {"EXE in capitals", with("installer", "Setup.EXE"), S::Available, {}},
        {"msi", with("installer", "Setup.msi"), S::Failed, noInstaller},
        {"no suffix", with("installer", "Setup"), S::Failed, noInstaller},
        {"escaped parent folder", with("installer", "..%2Fx.exe"), S::Failed, noInstaller},
        {"plain http installer elsewhere", with("installer", "http://cdn.example.com/Setup.exe"), S::Failed,
         noInstaller},
        {"https installer elsewhere", with("installer", "https://cdn.example.com/Setup.exe?sig=1"), S::Available, {}},
        {"same version", with("version", "1.6.4"), S::UpToDate, {}},
        {"older version", with("version", "1.6.3"), S::UpToDate, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // The handler captures its own copy of the reply and so does not depend on the loop's
        // variables.
        const HttpResponse response = c.response;
        route(manifestRoute(), [response](const HttpRequest&) { return response; });
        checkAndWait(c.state);
        if (c.prefixOnly) {
            EXPECT_TRUE(service->lastError().startsWith(c.error)) << service->lastError().toStdString();
            // The text must be longer than the prefix, which shows that some detail was appended
            // to it.
            EXPECT_GT(service->lastError().size(), c.error.size());
        } else {
            EXPECT_EQ(service->lastError(), c.error);
        }
        // UpToDate has no signal of its own in the log, so its list ends with the state name.
        const QStringList expectedEvents = c.state == S::Failed    ? kFailedCheck
                                           : c.state == S::Available ? kAvailable
                                                                     : QStringList{"Checking", "checkStarted", "UpToDate"};
        EXPECT_EQ(events, expectedEvents);
        // The version is exposed only when it is newer. A failed check, or one that finds the same
        // or an older version, leaves it empty, including after an earlier row had set it.
        EXPECT_EQ(service->latestVersion().isEmpty(), c.state != S::Available);
    }
}

// Covers two failures without an HTTP error status: a refused connection and a reply that never
// completes. Each has its own text.
TEST_F(UpdateServiceTest, UnreachableOrSilentServersFailWithTheirTexts)
{
    // Nobody listens on the port of a server that was just closed.
    QTcpServer probe;
    // Port 0 lets the system choose a free port. It must be read before close(), after which the
    // server no longer reports it.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    // The address is read again for each check, so changing the variable redirects the service
    // that already exists.
    qputenv("TAV_UPDATE_BASE_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(closedPort) + "/u");
    checkAndWait(S::Failed);
    EXPECT_TRUE(service->lastError().startsWith(QStringLiteral("无法连接更新服务器，请检查网络后重试（")))
        << service->lastError().toStdString();

    // Back to the running server, so that the next failure comes from waiting and not from a
    // refused connection.
    qputenv("TAV_UPDATE_BASE_URL", server->url(QLatin1String(kBasePath)).toUtf8());
    route(manifestRoute(), [](const HttpRequest&) {
        return HttpResponse{200, {}, QByteArray(100, ' '), 10, true};
    });
    // Both limits are lowered before the check starts, which keeps the wait for the timeout short.
    service->setTimeouts({300, 300});
    checkAndWait(S::Failed);
    EXPECT_EQ(service->lastError(), QStringLiteral("连接更新服务器超时，请稍后重试。"));
}

// A server that never stops sending: the check stops at the cap with its own text, keeps
// nothing, and what it held never passed the cap.
TEST_F(UpdateServiceTest, EndlessManifestIsStoppedAtTheCap)
{
    // Taken from the service, so the limit and the expected message follow the constant if it
    // changes.
    constexpr qint64 kCap = UpdateService::kManifestCapBytes;
    route(manifestRoute(), [](const HttpRequest&) {
        HttpResponse response{200, {{"Content-Type", "application/json"}}, "{\"version\": \"1.7.0\", "};
        response.endlessBody = true;
        return response;
    });
    // Called directly instead of through checkAndWait, because the reply has to be found and
    // watched before the event loop delivers any of its data.
    service->checkForUpdates();
    const auto replies = service->findChildren<QNetworkReply*>();
    ASSERT_EQ(replies.size(), 1);
    // Becomes null when the reply is destroyed, which the last expectation waits for.
    const QPointer<QNetworkReply> reply = replies.first();

    // Sampled after the service's own handler on every delivery: the manifest bytes the reply
    // holds for the service, and the largest step one delivery added.
    qint64 held = 0;
    qint64 mostHeld = 0;
    qint64 largestDelivery = 0;
    // Declared after the counters and therefore destroyed before them, which ends the connection
    // while the captured references are still valid.
    QObject watcher;
    // Direct slots run in the order they were connected. The service connected during
    // checkForUpdates(), so this one sees what its handler left behind.
    QObject::connect(reply, &QNetworkReply::readyRead, &watcher, [&] {
        const qint64 now = reply->bytesAvailable();
        // With 4096 bytes held before and 10240 now, the step is 6144. If bytes were read or
        // dropped the difference is negative and the maximum stays.
        largestDelivery = std::max(largestDelivery, now - held);
        mostHeld = std::max(mostHeld, now);
        held = now;
    });
    // Bounded both in time and, should the service never stop, in what the test lets it hold.
    QTest::qWaitFor([&] { return service->state() != S::Checking || mostHeld > 8 * kCap; }, 10000);

    EXPECT_EQ(service->state(), S::Failed);
    EXPECT_EQ(service->lastError(), QStringLiteral("更新清单超过 %1 字节。").arg(kCap));
    EXPECT_EQ(events, kFailedCheck);
    // Shows that data was really observed; without a delivery mostHeld would stay 0 and the cap
    // check below would pass without proving anything.
    EXPECT_GT(largestDelivery, 0);
    EXPECT_LE(mostHeld, kCap) << "largest delivery " << largestDelivery;
    EXPECT_TRUE(service->latestVersion().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply.isNull(); }, 2000)) << "the reply and its bytes were kept";
}

TEST_F(UpdateServiceTest, BaseUrlTrailingSlashesAndAddressChecks)
{
    // The normal path serves a good manifest and the double-slash path a 404, so the final state
    // tells which of the two was requested.
    serveManifest(newerManifest());
    route(QByteArray(kBasePath) + "//latest.json", [](const HttpRequest&) { return HttpResponse{404, {}, {}}; });
    const QString base = server->url(QLatin1String(kBasePath));

    // The environment loses one slash: the double slash reaches the server.
    qputenv("TAV_UPDATE_BASE_URL", (base + "//").toUtf8());
    // From "/u//" one slash is cut, leaving "/u/"; joining "/latest.json" to it gives the
    // "//latest.json" counted below.
    EXPECT_EQ(UpdateService::baseUrl(), base + "/");
    checkAndWait(S::Failed);
    EXPECT_EQ(requestsTo(QByteArray(kBasePath) + "//latest.json"), 1);

    // The setting loses all of them.
    qunsetenv("TAV_UPDATE_BASE_URL");
    // With the variable unset the setting supplies the address. Surrounding spaces are trimmed as
    // well as both slashes.
    QSettings().setValue("update/baseUrl", QString(" " + base + "// "));
    EXPECT_EQ(UpdateService::baseUrl(), base);
    checkAndWait(S::Available);

    QSettings().remove("update/baseUrl");
    EXPECT_EQ(UpdateService::baseUrl(), QStringLiteral("https://updates.tavelin.invalid/updates/tavelin"));

    const qsizetype requestsBefore = server->requests().size();
    const char* const kBadAddresses[] = {"ftp://127.0.0.1/u", "http:///nohost", "http://updates.example.com/u",
                                         "not a url"};
    for (const char* bad : kBadAddresses) {
        SCOPED_TRACE(bad);
        events.clear();
        qputenv("TAV_UPDATE_BASE_URL", bad);
        service->checkForUpdates();  // refused before any request, synchronously
        EXPECT_EQ(service->state(), S::Failed);
        EXPECT_EQ(service->lastError(), QStringLiteral("更新服务器地址无效，请检查更新配置。"));
        // Failed again emits no second state change.
        EXPECT_EQ(events, (bad == kBadAddresses[0] ? QStringList{"Failed", "failed"} : QStringList{"failed"}));
    }
    QTest::qWait(50);
    EXPECT_EQ(server->requests().size(), requestsBefore);
}

// The variable disables the service only when it is exactly "1". Disabled rows are kept apart by
// enabled ones, because a state that does not change emits nothing and the expected "Disabled"
// would be missing.
TEST_F(UpdateServiceTest, DisabledBySettingOrEnvironmentOnlyForOne)
{
    serveManifest(newerManifest());
    struct Case {
        const char* name;
        bool setting;
        const char* env;  // null = unset
        bool disabled;
    } const kCases[] = {
        {"setting", true, nullptr, true}, {"env 2", false, "2", false},   {"env 1", false, "1", true},
        {"env x", false, "x", false},     {"neither", false, nullptr, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // Written on every row, false included, so that a row does not inherit the setting of the
        // one before.
        QSettings().setValue("update/disabled", c.setting);
        c.env ? qputenv("TAV_UPDATE_DISABLE", c.env) : qunsetenv("TAV_UPDATE_DISABLE");
        // The server's count runs across all rows, so each row compares against its own starting
        // value.
        const int before = requestsTo(manifestRoute());
        if (c.disabled) {
            service->checkForUpdates();
            EXPECT_EQ(service->state(), S::Disabled);
            EXPECT_EQ(events, QStringList{"Disabled"});
            QTest::qWait(20);
            EXPECT_EQ(requestsTo(manifestRoute()), before);
        } else {
            checkAndWait(S::Available);
            EXPECT_EQ(requestsTo(manifestRoute()), before + 1);
        }
    }
}

TEST_F(UpdateServiceTest, SecondCheckWhileOneRunsSendsNothing)
{
    serveManifest(newerManifest());
    service->checkForUpdates();
    // No event loop has run since the first call, so the state is still Checking and this call has
    // to return without a request.
    service->checkForUpdates();
    ASSERT_TRUE(waitForState(S::Available));
    QTest::qWait(50);
    EXPECT_EQ(requestsTo(manifestRoute()), 1);
    EXPECT_EQ(events, kAvailable);
    EXPECT_EQ(server->requests().first().header("Cache-Control").isEmpty(), false);

    // Checking again from Available starts over; an unchanged state emits nothing.
    events.clear();
    checkAndWait(S::Available);
    EXPECT_EQ(events, (QStringList{"Checking", "checkStarted", "Available", "updateAvailable"}));
}

// A cached file that matches the manifest takes the check straight to Ready. updateAvailable is
// still emitted, followed by the signals a finished download would give, and both byte counters
// show the full size.
TEST_F(UpdateServiceTest, VerifiedCachedInstallerIsReadyWithoutDownload)
{
    serveManifest(newerManifest());
    // Served although it should not be fetched, so that an unwanted download would show up in the
    // request count.
    serveInstaller(installerBytes());
    writeCacheFile(QLatin1String(kInstallerName), installerBytes());

    QString notes;
    QObject::connect(service.get(), &UpdateService::updateAvailable,
                     [&](const QString&, const QString& text) { notes = text; });
    checkAndWait(S::Ready);
    EXPECT_EQ(events, (QStringList{"Checking", "checkStarted", "Ready", "updateAvailable", "downloadFinished",
                                   "readyToInstall"}));
    EXPECT_EQ(notes, QStringLiteral("Faster start"));
    EXPECT_EQ(service->bytesReceived(), installerBytes().size());
    EXPECT_EQ(service->bytesTotal(), installerBytes().size());
    EXPECT_EQ(requestsTo(installerRoute()), 0);

    // A download is never started from Ready.
    service->startDownload();
    QTest::qWait(50);
    EXPECT_EQ(requestsTo(installerRoute()), 0);
    EXPECT_EQ(service->state(), S::Ready);
}

TEST_F(UpdateServiceTest, CachedInstallerFailingVerificationIsDeleted)
{
    serveManifest(newerManifest());
    QByteArray spoiled = installerBytes();
    // Flipping one bit keeps the length the same, so the size check cannot catch it and the digest
    // has to.
    spoiled[1000] = char(spoiled[1000] ^ 1);
    writeCacheFile(QLatin1String(kInstallerName), spoiled);
    checkAndWait(S::Available);
    EXPECT_FALSE(QFile::exists(cachePath(QLatin1String(kInstallerName))));
}

TEST_F(UpdateServiceTest, DownloadIsRefusedUnlessANewerVersionIsKnown)
{
    serveInstaller(installerBytes());
    for (const char* version : {"1.6.4", ""}) {  // up to date, then a failed check
        SCOPED_TRACE(version);
        QJsonObject manifest = newerManifest();
        manifest.insert("version", version);
        serveManifest(manifest);
        service->checkForUpdates();
        // The two versions end in different states, UpToDate and Failed, so this waits for
        // Checking to end and not for a named state.
        ASSERT_TRUE(QTest::qWaitFor([&] { return service->state() != S::Checking; }, 10000));
        // Cleared after the check, so that anything in the log comes from startDownload().
        events.clear();
        service->startDownload();
        QTest::qWait(50);
        EXPECT_TRUE(events.isEmpty());
    }
    EXPECT_EQ(requestsTo(installerRoute()), 0);
}

TEST_F(UpdateServiceTest, InstanceIsTheLiveServiceOrNull)
{
    EXPECT_EQ(UpdateService::instance(), service.get());
    // Destroying the service must also clear the pointer that instance() returns.
    service.reset();
    EXPECT_EQ(UpdateService::instance(), nullptr);
}

}  // namespace
}  // namespace tav::test
