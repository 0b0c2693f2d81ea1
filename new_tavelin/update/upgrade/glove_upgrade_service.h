#pragma once

#include "update/upgrade/upgrade_service_base.h"

namespace tav {

// The model behind the glove upgrade page: reads the main controller's APP
// version and upgrades its firmware as jobs of the upgrade serial session.
class GloveUpgradeService : public UpgradeServiceBase {
    Q_OBJECT

public:
    // parent: the page, which also owns the upgrade port for the session.
    GloveUpgradeService(fw::UpgradeSerialSession* session, QObject* parent);

    bool queryVersion();
    bool startUpgrade(const QString& firmwarePath);
    // Asks a running upgrade to stop.
    void stop();

signals:
    void upgradeFinished(bool success);

private:
    friend class GloveUpgradeServiceTestPeer;

    // Engine progress while running; values of 100 and above never come from the engine.
    void engineProgress(int value);
    // Clamped; while running only upward moves count.
    void applyProgress(int value);
    void engineLog(const QString& text);
    void engineVersion(const QString& text);
    void finishUpgrade(bool portOk, const QString& message, bool result, bool stopped);

    bool finishing_ = false;
};

}  // namespace tav
