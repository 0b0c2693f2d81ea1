#pragma once

#include "update/firmware/serial_upgrade_engine.h"
#include "update/upgrade/upgrade_log.h"
#include "update/upgrade/upgrade_status_text.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace tav {

namespace fw {
class SerialIo;
class UpgradeSerialSession;
struct FirmwareImageInfo;
}

// The engine's options for one target of a checked file at the session's
// baud rate: target mode 0 is the main controller (data frames), 10 + n sensor
// node n (compact frames).
SerialUpgradeEngine::Options upgradeOptions(const fw::FirmwareImageInfo& info, int targetMode);

// What the glove and fingertip upgrade services share: the state a page shows
// (running, progress, status, log, version, firmware path) with one change
// signal each, and the run's stop flag. All of it lives on the GUI thread.
class UpgradeServiceBase : public QObject {
    Q_OBJECT

public:
    ~UpgradeServiceBase() override;

    bool running() const { return running_; }
    int progress() const { return progress_; }
    QString statusText() const { return status_; }
    QString logText() const { return log_.text(); }
    QString versionText() const { return version_; }
    QString firmwarePath() const { return path_; }

    void setFirmwarePath(const QString& path);
    void clearLog();

signals:
    void runningChanged();
    void progressChanged();
    void statusTextChanged();
    void logTextChanged();
    void versionTextChanged();
    void firmwarePathChanged();

protected:
    using StopFlag = std::shared_ptr<std::atomic<bool>>;

    UpgradeServiceBase(fw::UpgradeSerialSession* session, QObject* parent);

    void appendLog(const QString& text);
    // Mapped by upgradeStatusText; an empty or unchanged result emits nothing.
    void setStatusText(const QString& text);
    void setVersionText(const QString& text);
    void setRunning(bool running);
    // Clamped to 0..100; emits when it changed, or always when asked.
    void storeProgress(int value, bool emitAlways = false);
    // The state every accepted start begins with: the log cleared, the path
    // replaced, the version emptied, progress 0 (always announced), a fresh stop flag.
    void resetForStart(const QString& absolutePath);
    // validateFirmwareFile on a worker thread: the window keeps painting while the file is read
    // and decrypted, and user input waits until the answer is in.
    static bool validateFirmwareAway(const QString& path, fw::FirmwareImageInfo* out, QString* error);
    // True while firmware values that come with the firmware are not configured; the status
    // then says so and nothing starts.
    bool refusedWithoutFirmwareSettings();
    // Hands an upgrade job to the session; when refused, running goes back to
    // false and the status shows why.
    bool startUpgradeJob(std::function<void(fw::SerialIo&)> job, std::function<void(bool, const QString&)> done);
    // The owner of the upgrade port: the page that holds the service.
    const QObject* owner() const { return parent(); }
    // Runs fn later on the GUI thread while the service still exists.
    template <typename Service>
    static void post(fw::UpgradeSerialSession* session, const QPointer<Service>& self,
                     std::function<void(Service&)> fn);

    fw::UpgradeSerialSession* session_;
    StopFlag stopFlag_;
    bool running_ = false;
    int progress_ = 0;
    QString status_;
    UpgradeLog log_;
    QString version_;
    QString path_;
};

void postToGui(fw::UpgradeSerialSession* session, std::function<void()> fn);

template <typename Service>
void UpgradeServiceBase::post(fw::UpgradeSerialSession* session, const QPointer<Service>& self,
                              std::function<void(Service&)> fn)
{
    postToGui(session, [self, fn = std::move(fn)] {
        if (self) {
            fn(*self);
        }
    });
}

}  // namespace tav
