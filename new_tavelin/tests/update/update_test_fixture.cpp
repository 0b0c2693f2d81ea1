/*
 * Gives update tests a Qt application shared by the whole run, and a fresh settings folder, local
 * HTTP server and UpdateService for each test. Requests are looked up by target in a map that
 * tests fill through route and its wrappers, and anything unlisted gets a 404. The service's
 * signals come back as entries in events and progress, which tests read after running the event
 * loop. SetUp puts folders, server and base address in place before it builds the service, and
 * TearDown drops the service before the server.
 */
#include "update_test_fixture.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QSettings>
#include <QTest>

#include <random>

namespace tav::test {
namespace {

// Static because Qt's message handler is a plain function pointer and can't carry a LogCapture
// object.
QStringList& capturedLines()
{
    static QStringList lines;
    return lines;
}

QtMessageHandler& previousHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    capturedLines() << message;
    // Null until the first LogCapture body has run, since its initializer list installs the
    // handler before the pointer is stored.
    if (previousHandler()) {
        previousHandler()(type, context, message);
    }
}

}  // namespace

LogCapture::LogCapture() : previous_(qInstallMessageHandler(captureMessage))
{
    // The list outlives each capture, so lines from an earlier one are dropped here.
    capturedLines().clear();
    previousHandler() = previous_;
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous_);
}

bool LogCapture::contains(const QString& text) const
{
    for (const QString& line : capturedLines()) {
        if (line.contains(text)) {
            return true;
        }
    }
    return false;
}

void UpdateServiceTest::SetUpTestSuite()
{
    // Qt allows one application object per process, so one that already exists is kept.
    if (!QCoreApplication::instance()) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            // The platform plugin is chosen while QApplication is constructed, so this must come
            // first; a value already in the environment wins.
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        // QApplication keeps referring to argc and argv, so they must live as long as it does.
        static int argc = 1;
        static char name[] = "update_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);  // lives for the whole run
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrane"));
    QCoreApplication::setApplicationName(QStringLiteral("new_tavelin"));
    // Lower than the 1.7.0 in newerManifest, which makes that manifest an upgrade.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.6.4"));
}

void UpdateServiceTest::SetUp()
{
    ASSERT_TRUE(tempDir.isValid());
    // The variable and both settings formats point into tempDir, keeping the user's own data and
    // settings out of the tests.
    qputenv("XDG_DATA_HOME", QFile::encodeName(tempDir.filePath(QStringLiteral("data"))));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tempDir.filePath(QStringLiteral("config")));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, tempDir.filePath(QStringLiteral("config")));
    qunsetenv("TAV_UPDATE_DISABLE");

    server = std::make_unique<LocalHttpServer>();
    ASSERT_TRUE(server->listen());
    server->setHandler([this](const HttpRequest& request) {
        // An unknown target yields an empty handler, which tests false. The lookup runs per
        // request, so a test can change a route midway.
        const auto handler = routes_.value(request.target);
        return handler ? handler(request) : HttpResponse{404, {}, "not here"};
    });
    route("/login", [](const HttpRequest&) {
        return HttpResponse{200, {{"Content-Type", "text/html"}}, "<html>sign in</html>"};
    });
    qputenv("TAV_UPDATE_BASE_URL", server->url(QLatin1String(kBasePath)).toUtf8());

    service = std::make_unique<UpdateService>();
    service->setTimeouts({2000, 2000});
    recordSignals();
}

void UpdateServiceTest::TearDown()
{
    service.reset();
    server.reset();
    // Environment variables belong to the process and would otherwise reach the next test.
    qunsetenv("TAV_UPDATE_BASE_URL");
    qunsetenv("TAV_UPDATE_DISABLE");
    QCoreApplication::processEvents();
}

const QByteArray& UpdateServiceTest::installerBytes()
{
    static const QByteArray bytes = [] {
        QByteArray data(1 << 20, Qt::Uninitialized);
        // A fixed seed gives the same 1,048,576 bytes, and so the same digest, in every run.
        std::mt19937 random(69);
        for (char& c : data) {
            c = static_cast<char>(random() & 0xFF);
        }
        return data;
    }();
    return bytes;
}

QString UpdateServiceTest::sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QJsonObject UpdateServiceTest::newerManifest() const
{
    return QJsonObject{
        {QStringLiteral("version"), QStringLiteral("1.7.0")},
        {QStringLiteral("platform"), QStringLiteral("windows-x86_64")},
        {QStringLiteral("installer"), QLatin1String(kInstallerName)},
        {QStringLiteral("sha256"), sha256Of(installerBytes())},
        {QStringLiteral("size"), double(installerBytes().size())},
        {QStringLiteral("releaseNotes"), QStringLiteral("  Faster start  ")},
    };
}

void UpdateServiceTest::route(const QByteArray& path, LocalHttpServer::Handler handler)
{
    // Replaces a handler already set for this path.
    routes_.insert(path, std::move(handler));
}

void UpdateServiceTest::serveManifest(const QJsonObject& manifest)
{
    const QByteArray body = QJsonDocument(manifest).toJson();
    route(manifestRoute(), [body](const HttpRequest&) {
        return HttpResponse{200, {{"Content-Type", "application/json"}}, body};
    });
}

void UpdateServiceTest::serveInstaller(const QByteArray& bytes)
{
    route(installerRoute(), [bytes](const HttpRequest& request) { return rangedFileResponse(bytes, request); });
}

int UpdateServiceTest::requestsTo(const QByteArray& path) const
{
    int count = 0;
    for (const HttpRequest& request : server->requests()) {
        count += request.target == path ? 1 : 0;
    }
    return count;
}

void UpdateServiceTest::recordSignals()
{
    UpdateService* s = service.get();
    const auto log = [this](const char* name) { return [this, name] { events << QLatin1String(name); }; };
    // The state is read when the slot runs, not carried by the signal. With the service as context
    // object, the connection ends with it.
    QObject::connect(s, &UpdateService::stateChanged, s, [this, s] {
        events << QLatin1String(QMetaEnum::fromType<UpdateService::State>().valueToKey(s->state()));
    });
    QObject::connect(s, &UpdateService::checkStarted, s, log("checkStarted"));
    QObject::connect(s, &UpdateService::updateAvailable, s, log("updateAvailable"));
    QObject::connect(s, &UpdateService::downloadStarted, s, log("downloadStarted"));
    QObject::connect(s, &UpdateService::downloadFinished, s, log("downloadFinished"));
    QObject::connect(s, &UpdateService::readyToInstall, s, log("readyToInstall"));
    QObject::connect(s, &UpdateService::failed, s, log("failed"));
    QObject::connect(s, &UpdateService::downloadProgress, s,
                     [this](qint64 received, qint64 total) { progress.append({received, total}); });
}

bool UpdateServiceTest::waitForState(UpdateService::State state, int timeoutMs)
{
    return QTest::qWaitFor([&] { return service->state() == state; }, timeoutMs);
}

void UpdateServiceTest::checkAndWait(UpdateService::State expected)
{
    service->checkForUpdates();
    // Waits for any outcome, so a wrong one is reported with the service's error instead of
    // running into the timeout. Idle and Checking therefore can't be expected here.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto state = service->state();
            return state != UpdateService::Checking && state != UpdateService::Idle;
        },
        10000));
    ASSERT_EQ(service->state(), expected) << service->lastError().toStdString();
}

QString UpdateServiceTest::cachePath(const QString& name) const
{
    return UpdateService::cacheDirectory() + u'/' + name;
}

void UpdateServiceTest::writeCacheFile(const QString& name, const QByteArray& bytes) const
{
    // Opening truncates an existing file but creates no folders, so the cache folder must exist
    // already.
    QFile file(cachePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

}  // namespace tav::test
