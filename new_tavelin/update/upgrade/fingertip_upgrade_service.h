#pragma once

#include "update/upgrade/upgrade_service_base.h"

#include <QList>

namespace tav {

namespace fw {
struct FirmwareImageInfo;
// A file named like main-controller firmware ("f4a0" or "4a0", any case).
bool isGloveControllerFirmware(const FirmwareImageInfo& info);
}  // namespace fw

// The model behind the fingertip upgrade page: reads a sensor module's
// version, upgrades one module, or every module that answers, as jobs of the
// upgrade serial session through the main controller's passthrough.
class FingertipUpgradeService : public UpgradeServiceBase {
    Q_OBJECT

public:
    enum TargetState : int { Pending = 0, Online = 1, Offline = 2, Upgrading = 3, Succeeded = 4, Failed = 5 };
    struct TargetInfo {
        TargetState state = Pending;
        QString version;  // decimal APP version; empty when not read
    };

    // parent: the page, which also owns the upgrade port for the session.
    FingertipUpgradeService(fw::UpgradeSerialSession* session, QObject* parent);

    QList<TargetInfo> targetStates() const { return targets_; }
    static QString targetName(int module);
    // The share of module k of n at engine progress p: max(100/n, 1)·p/100 + k·100/n, in integers.
    static int overallProgress(int enginePercent, int k, int n);

    bool queryVersion(int target);
    bool startUpgrade(const QString& firmwarePath, int target);
    bool startUpgradeAll(const QString& firmwarePath);
    void stop();

signals:
    void targetStatesChanged();
    void upgradeFinished(bool success, QString version);
    void allFinished(bool success, QString summary);

private:
    struct Outcome;

    void setTargetState(int module, TargetState state, const QString& version);
    void resetTargetStates();
    bool prepareUpgrade(const QString& path, bool all, fw::FirmwareImageInfo* out);
    // Status (mapped) and log, from a job.
    void statusAndLog(const QString& text);
    void finishSingle(int target, bool portOk, const QString& message, int result, const QString& version,
                      bool stopped);
    void finishAll(bool portOk, const QString& message, const Outcome& outcome, bool stopped);

    QList<TargetInfo> targets_;
};

}  // namespace tav
