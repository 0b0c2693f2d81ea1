#pragma once

#include "local_http_server.h"
#include "update/selfupdate/update_service.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace tav::test {

// Collects the log lines written while it lives (and passes them on).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    bool contains(const QString& text) const;

private:
    QtMessageHandler previous_;
};

// A service with its own settings, cache folder and a local update server whose
// "latest.json" and installer routes each test scripts.
class UpdateServiceTest : public ::testing::Test {
protected:
    static constexpr char kBasePath[] = "/updates/tavelin";
    static constexpr char kInstallerName[] = "Tavelin_Setup_1.7.0.exe";

    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A 1 MiB installer and a manifest naming it (newer version, size and digest).
    static const QByteArray& installerBytes();
    static QString sha256Of(const QByteArray& bytes);
    QJsonObject newerManifest() const;

    void route(const QByteArray& path, LocalHttpServer::Handler handler);
    void serveManifest(const QJsonObject& manifest);
    void serveInstaller(const QByteArray& bytes);  // with Range support
    QByteArray installerRoute() const { return QByteArray(kBasePath) + '/' + kInstallerName; }
    QByteArray manifestRoute() const { return QByteArray(kBasePath) + "/latest.json"; }
    int requestsTo(const QByteArray& path) const;

    // Signals in order; a state change is logged with the new state's name.
    void recordSignals();
    bool waitForState(UpdateService::State state, int timeoutMs = 10000);
    // Checks and waits for the state the check should end in.
    void checkAndWait(UpdateService::State expected);

    QString cachePath(const QString& name) const;
    void writeCacheFile(const QString& name, const QByteArray& bytes) const;

    QTemporaryDir tempDir;
    std::unique_ptr<LocalHttpServer> server;
    std::unique_ptr<UpdateService> service;
    QStringList events;
    QList<QPair<qint64, qint64>> progress;

private:
    QMap<QByteArray, LocalHttpServer::Handler> routes_;
};

}  // namespace tav::test
