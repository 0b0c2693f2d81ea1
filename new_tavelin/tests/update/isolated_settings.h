#pragma once

#include "glove_device.h"

#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

namespace tav::test {

// Points the application's QSettings store at a fresh temporary folder, so a
// test neither reads nor changes a developer's own settings, and configures it
// for the simulated glove's firmware.
class IsolatedSettings {
public:
    IsolatedSettings()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("KestraneTests"));
        QCoreApplication::setApplicationName(QStringLiteral("firmware_tests"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path());
        sim::storeHostFirmwareSettings();
    }
    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

}  // namespace tav::test
