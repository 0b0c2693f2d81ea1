#pragma once

#include "../support/core_application.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

namespace tav::test {

// Path and settings functions ask the application object; it lives for the whole run.
using fw::test::ensureCoreApplication;
using fw::test::waitUntil;

// Runs the event loop until done() or the time-out; the final answer of done().
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return done();
}

// The first argument of every emission a QSignalSpy recorded, as text.
template <class Spy>
QStringList texts(const Spy& spy)
{
    QStringList out;
    for (const auto& args : spy) {
        out << args.at(0).toString();
    }
    return out;
}

// Sets (or with nullopt removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<QByteArray> value) : name_(name)
    {
        if (qEnvironmentVariableIsSet(name)) {
            old_ = qgetenv(name);
        }
        if (value) {
            qputenv(name, *value);
        } else {
            qunsetenv(name);
        }
    }
    ~ScopedEnv()
    {
        if (old_) {
            qputenv(name_, *old_);
        } else {
            qunsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<QByteArray> old_;
};

// How long a test waits for the whole program, started on a short unattended run, to end by
// itself: about 5 s alone, several times that under a sanitizer beside a busy machine. Only a
// program that hangs takes longer.
constexpr int kUnattendedRunEndMs = 180000;

// A fresh temporary home for one test: the settings file (INI) and the data root.
class TempAppEnv {
public:
    TempAppEnv()
    {
        ensureCoreApplication();
        QCoreApplication::setOrganizationName(QStringLiteral("Kestrane"));
        QCoreApplication::setApplicationName(QStringLiteral("new_tavelin"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.filePath(QStringLiteral("config")));
        dataRoot_ = std::make_unique<ScopedEnv>("TAVELIN_DATA_ROOT", dataRoot().toUtf8());
    }

    QString dataRoot() const { return dir_.filePath(QStringLiteral("data")); }
    QString usersDir() const { return dataRoot() + QStringLiteral("/assets/users"); }
    QString deletedDir() const { return dataRoot() + QStringLiteral("/assets/deleted_users"); }
    QString path(const QString& relative) const { return dir_.filePath(relative); }
    QString iniPath() const { return dir_.filePath(QStringLiteral("config/Kestrane/new_tavelin.conf")); }

    // Writes the settings file as an older version of the program might have left it.
    void writeIni(const QByteArray& text) const
    {
        QDir().mkpath(QFileInfo(iniPath()).absolutePath());
        QFile file(iniPath());
        if (file.open(QIODevice::WriteOnly)) {
            file.write(text);
        }
    }

    QVariant setting(const char* key) const { return QSettings().value(key); }
    bool hasSetting(const char* key) const { return QSettings().contains(key); }

private:
    QTemporaryDir dir_;
    std::unique_ptr<ScopedEnv> dataRoot_;
};

}  // namespace tav::test
