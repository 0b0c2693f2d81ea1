#pragma once

#include "update/selfupdate/update_manifest.h"

#include <QObject>
#include <QString>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

namespace tav {

// The application's self-update: checks the update server's "latest.json", downloads a
// newer installer into the update cache with resume, and accepts it only after a size
// and SHA-256 check. One instance per process, on the GUI thread; one request at a time.
class UpdateService : public QObject {
    Q_OBJECT

public:
    enum State {
        Idle = 0,
        Checking = 1,
        UpToDate = 2,
        Available = 3,
        Downloading = 4,
        Ready = 5,
        Failed = 6,
        Disabled = 7,
    };
    Q_ENUM(State)

    // The most a manifest reply may bring; a real one is a few hundred bytes.
    static constexpr qint64 kManifestCapBytes = qint64(1) << 20;

    // Transfer time-outs: a request is aborted when no bytes move for this long.
    struct TimeoutsMs {
        int manifest = 8000;
        int download = 60000;
    };

    explicit UpdateService(QObject* parent = nullptr);
    ~UpdateService() override;

    // The live service, or null when none exists.
    static UpdateService* instance();

    // Starts one manifest check; ignored while a request runs or a download is under way.
    void checkForUpdates();
    // Starts or resumes the installer download once a newer version is known.
    void startDownload();
    // Hands the verified installer to a detached command that waits for this process,
    // installs and starts the program again; true when that command started. Only in
    // Ready, after verifying the cached installer again.
    bool launchInstaller();

    State state() const { return static_cast<State>(state_); }
    QString latestVersion() const { return manifest_.version; }
    qint64 bytesReceived() const { return bytesReceived_; }
    qint64 bytesTotal() const { return bytesTotal_; }
    QString lastError() const { return lastError_; }
    QString releaseNotesText() const;

    // The environment's TAV_UPDATE_BASE_URL loses one trailing "/", the setting all.
    static QString baseUrl();
    // The update cache folder (the per-user application data, else the per-user cache, else
    // the data root), created when missing.
    static QString cacheDirectory();
    // The folder the running copy is installed in (Windows form), or empty.
    static QString detectInstallDirectory();
    // Size (when the manifest gives one), then SHA-256 against the accepted manifest.
    bool verifyInstaller(const QString& path) const;

    // Shorter time-outs for tests of stalled servers.
    void setTimeouts(TimeoutsMs timeouts) { timeouts_ = timeouts; }
    // The most a download may bring when the manifest gives no size (a smaller one for tests).
    void setUnsizedDownloadCapBytes(qint64 bytes) { unsizedCapBytes_ = bytes; }

signals:
    void checkStarted();
    void updateAvailable(const QString& version, const QString& notes);
    void downloadStarted();
    void downloadProgress(qint64 received, qint64 total);
    void downloadFinished();
    void readyToInstall();
    void failed(const QString& reason);
    void stateChanged();

private:
    void fail(const QString& reason);
    void setState(State state);
    void onManifestReadyRead();
    void onManifestFinished();
    void acceptManifest(const ManifestReading& reading);
    void beginDownload();
    void onDownloadReadyRead();
    void onDownloadFinished();
    void closePartialFile();

    QNetworkAccessManager* network_ = nullptr;
    QNetworkReply* reply_ = nullptr;
    QFile* partialFile_ = nullptr;
    UpdateManifest manifest_;
    QString installerPath_;
    QString lastError_;
    bool resumeRequested_ = false;
    qint64 bytesReceived_ = 0;
    qint64 bytesTotal_ = 0;
    int state_ = Idle;
    qint64 downloadStartOffset_ = 0;  // where the current reply's body lands in the file
    QString writeError_;              // a failed write to the partial file ends the transfer
    qint64 overLimitBytes_ = 0;       // > 0: the transfer outgrew this bound and was stopped
    bool manifestOverCap_ = false;    // the manifest reply outgrew kManifestCapBytes and was stopped
    qint64 unsizedCapBytes_ = qint64(1) << 30;  // an installer is far smaller than 1 GiB
    TimeoutsMs timeouts_;
};

}  // namespace tav
