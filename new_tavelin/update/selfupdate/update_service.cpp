/*
 * Runs the self-update from the manifest check to the start of the installer, as a state machine
 * driven by network replies. A check fetches the manifest and ends in a failure, in "up to date",
 * or in an offered version whose installer may already be cached. A download writes to a partial
 * file, which gets its final name after its size and hash have been verified. One reply pointer
 * serves both requests, so they exclude each other. Launching requires the ready state and
 * verifies the file once more.
 */
#include "update/selfupdate/update_service.h"

#include "core/app_paths.h"
#include "platform/detached_process.h"
#include "platform/registry_reader.h"
#include "update/selfupdate/installer_download.h"
#include "update/selfupdate/installer_handoff.h"
#include "update/selfupdate/update_texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QtDebug>

#include <utility>

namespace tav {
namespace {

constexpr char kDefaultBaseUrl[] = "https://updates.tavelin.invalid/updates/tavelin";  // contacts nobody
constexpr char kBaseUrlEnv[] = "TAV_UPDATE_BASE_URL";
constexpr char kDisableEnv[] = "TAV_UPDATE_DISABLE";
constexpr char kDisabledKey[] = "update/disabled";
constexpr char kBaseUrlKey[] = "update/baseUrl";
// The Inno Setup AppId the installer registers under; deployments set their own.
constexpr char kInstallerAppIdKey[] = "update/installerAppId";
constexpr char kDefaultInstallerAppId[] = "5E0C3A7B-2D41-4F8E-9B6A-1C7D3E9F4A20";
constexpr char kManifestName[] = "/latest.json";
// The partial file lies beside the final one in the cache folder, so finishing a download is a
// rename within one folder.
constexpr char kPartialSuffix[] = ".part";
constexpr int kHttpOk = 200;
constexpr int kHttpPartialContent = 206;
constexpr int kHttpUnauthorized = 401;
constexpr int kHttpForbidden = 403;
constexpr int kHttpNotFound = 404;
constexpr int kHttpRangeNotSatisfiable = 416;

// QPointer turns null when the service is destroyed, so instance() never returns a dangling
// pointer. A service constructed later replaces the earlier one.
QPointer<UpdateService>& processInstance()
{
    static QPointer<UpdateService> service;
    return service;
}

QNetworkRequest updateRequest(const QUrl& url, int timeoutMs)
{
    QNetworkRequest request(url);
    // This limits the time without any transfer, not the whole duration, so a slow but steady
    // download is not cut off.
    request.setTransferTimeout(timeoutMs);
    // A cached manifest could hide a new release, so the request goes to the network. The redirect
    // policy below refuses a step from https down to http.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

// Gives 0 when no HTTP response arrived, for example after a refused connection.
int httpStatus(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Either switch is enough, so the environment cannot re-enable what the setting disabled. The
// variable has to hold the number 1; other values are ignored.
bool updatesDisabled()
{
    if (QSettings().value(QLatin1String(kDisabledKey), false).toBool()) {
        return true;
    }
    bool ok = false;
    return qEnvironmentVariableIntValue(kDisableEnv, &ok) == 1 && ok;
}

}  // namespace

UpdateService::UpdateService(QObject* parent) : QObject(parent), network_(new QNetworkAccessManager(this))
{
    processInstance() = this;
}

UpdateService::~UpdateService()
{
    // abort() emits finished at once. Without the disconnect, onDownloadFinished or
    // onManifestFinished would run on an object that is being destroyed.
    if (reply_) {
        disconnect(reply_, nullptr, this, nullptr);
        reply_->abort();
    }
    if (partialFile_) {
        partialFile_->close();  // what was written stays for the next start
    }
}

UpdateService* UpdateService::instance()
{
    return processInstance().data();
}

QString UpdateService::releaseNotesText() const
{
    return tav::releaseNotesText(manifest_);
}

// The environment variable wins over the setting. A trailing slash is dropped because callers
// append "/latest.json" or "/" and a file name. The value is read anew on each call.
QString UpdateService::baseUrl()
{
    QString url = qEnvironmentVariable(kBaseUrlEnv).trimmed();
    if (!url.isEmpty()) {
        if (url.endsWith(u'/')) {
            url.chop(1);
        }
        return url;
    }
    url = QSettings().value(QLatin1String(kBaseUrlKey), QLatin1String(kDefaultBaseUrl)).toString().trimmed();
    while (url.endsWith(u'/')) {
        url.chop(1);
    }
    return url;
}

QString UpdateService::cacheDirectory()
{
    // Never a shared temporary folder, where another user could plant the installer first.
    QString root = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (root.isEmpty()) {
        root = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    }
    if (root.isEmpty()) {
        root = dataRootDir();
    }
    const QString directory = root + QStringLiteral("/updates");
    // A failure here is not reported at once; it shows when beginDownload cannot open its partial
    // file.
    QDir().mkpath(directory);
    return directory;
}

bool UpdateService::verifyInstaller(const QString& path) const
{
    return verifyInstallerFile(path, manifest_.size, manifest_.sha256);
}

QString UpdateService::detectInstallDirectory()
{
    const QString appId =
        QSettings().value(QLatin1String(kInstallerAppIdKey), QLatin1String(kDefaultInstallerAppId)).toString();
    return tav::detectInstallDirectory(QCoreApplication::applicationFilePath(), NativeRegistryReader(), appId);
}

// The file is hashed again although the state is ready, since it may have changed on disk in the
// meantime. Canonical paths resolve symbolic links, so the folder comparison is made on real
// locations.
bool UpdateService::launchInstaller()
{
    if (state_ != Ready || installerPath_.isEmpty() || !QFileInfo(installerPath_).isFile()) {
        return false;
    }
    // Only what this service put into its own cache may be run.
    if (QFileInfo(installerPath_).canonicalPath() != QFileInfo(cacheDirectory()).canonicalFilePath() ||
        !verifyInstaller(installerPath_)) {
        return false;
    }
    HandoffInputs inputs;
    inputs.processId = QCoreApplication::applicationPid();
    inputs.installerPath = installerPath_;
    inputs.silentArgs = manifest_.silentArgs;
    inputs.installDirectory = detectInstallDirectory();
    // With no detected folder there is nothing to probe, so the installer runs without elevation
    // and gets /CURRENTUSER.
    inputs.elevate = !inputs.installDirectory.isEmpty() && !isWritableDirectory(inputs.installDirectory);
    inputs.runningExecutable = QCoreApplication::applicationFilePath();
    const HandoffCommand command = buildInstallerHandoff(inputs);

    qInfo().noquote() << QStringLiteral("[update] install dir: %1")
                             .arg(inputs.installDirectory.isEmpty() ? QStringLiteral("<installer previous dir>")
                                                                    : inputs.installDirectory);
    qInfo().noquote() << QStringLiteral("[update] launching installer: %1 %2")
                             .arg(QDir::toNativeSeparators(installerPath_), command.argumentText);
    return startDetachedHandoff(command.program, command.arguments, QDir::currentPath());
}

void UpdateService::fail(const QString& reason)
{
    qWarning().noquote() << QStringLiteral("[update] %1").arg(reason);
    // The reason is stored before any signal goes out, so slots of stateChanged can already read
    // it. A second failure in a row emits failed again but not stateChanged.
    lastError_ = reason;
    setState(Failed);
    emit failed(reason);
}

void UpdateService::setState(State state)
{
    if (state_ == state) {
        return;
    }
    state_ = state;
    emit stateChanged();
}

void UpdateService::checkForUpdates()
{
    // reply_ is set during a check as well as a download, so a running request of either kind
    // makes this call do nothing.
    if (reply_ || state_ == Downloading) {
        return;
    }
    // The old result is dropped before anything can fail. After a failed or disabled check,
    // startDownload finds an empty version and does nothing.
    manifest_ = UpdateManifest{};
    installerPath_.clear();
    lastError_.clear();
    bytesReceived_ = 0;
    bytesTotal_ = 0;

    if (updatesDisabled()) {
        qInfo().noquote() << QStringLiteral("[update] disabled by settings/env");
        setState(Disabled);
        return;
    }
    const QString base = baseUrl();
    // The address is tested before the first request, because it can come from the environment or
    // the settings.
    if (!isTrustedUpdateUrl(QUrl(base, QUrl::TolerantMode))) {
        fail(updateText(UpdateText::InvalidBaseUrl));
        return;
    }
    const QUrl manifestUrl(baseUrl() + QLatin1String(kManifestName), QUrl::TolerantMode);
    qInfo().noquote() << QStringLiteral("[update] local=%1 checking %2")
                             .arg(QCoreApplication::applicationVersion(), manifestUrl.toString());

    setState(Checking);
    emit checkStarted();
    reply_ = network_->get(updateRequest(manifestUrl, timeouts_.manifest));
    connect(reply_, &QNetworkReply::readyRead, this, &UpdateService::onManifestReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &UpdateService::onManifestFinished);
}

// The manifest waits in the reply until the reply ends. The time-out only catches a silent
// server, so one that never stops sending is stopped here, as soon as the reply holds more
// than any manifest may.
void UpdateService::onManifestReadyRead()
{
    // Nobody reads the reply before it ends, so bytesAvailable is the whole body received so far.
    // A body of exactly the cap is still allowed.
    if (reply_->bytesAvailable() <= kManifestCapBytes) {
        return;
    }
    // The flag must be set before abort(), which runs onManifestFinished before it returns. After
    // that reply_ is null, so nothing may use it below the abort.
    manifestOverCap_ = true;
    disconnect(reply_, &QNetworkReply::readyRead, this, &UpdateService::onManifestReadyRead);
    reply_->abort();  // drops what it holds and ends in onManifestFinished
}

void UpdateService::onManifestFinished()
{
    QNetworkReply* reply = reply_;
    // Clearing the member first lets a slot of the signals below start a new request. The local
    // pointer stays usable because deleteLater waits for the event loop.
    reply_ = nullptr;
    reply->deleteLater();
    const int status = httpStatus(reply);

    // This has to come before the error switch, where the abort would look like a time-out. The
    // exchange also resets the flag for the next check.
    if (std::exchange(manifestOverCap_, false)) {
        fail(updateText(UpdateText::ManifestTooLarge).arg(kManifestCapBytes));
        return;
    }
    // After redirects url() is the final address. A login page can arrive with status 200, so the
    // status alone would not reveal it.
    if (reply->url().path() == QLatin1String("/login")) {
        fail(updateText(UpdateText::LoginRedirect));
        return;
    }
    // Qt reports these statuses as reply errors too, so they are handled before the switch to keep
    // their specific messages.
    if (status == kHttpNotFound) {
        fail(updateText(UpdateText::ManifestNotFound));
        return;
    }
    if (status == kHttpUnauthorized || status == kHttpForbidden) {
        fail(updateText(UpdateText::AccessDenied).arg(status));
        return;
    }
    switch (reply->error()) {
    case QNetworkReply::NoError:
        break;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
        fail(updateText(UpdateText::CannotConnect).arg(reply->errorString()));
        return;
    case QNetworkReply::TimeoutError:
    // Qt ends a reply that hits the transfer time-out as cancelled, and the abort for an oversized
    // manifest was dealt with above.
    case QNetworkReply::OperationCanceledError:
        fail(updateText(UpdateText::ConnectTimeout));
        return;
    default:
        fail(updateText(UpdateText::ConnectionFailed).arg(reply->errorString()));
        return;
    }
    // Other successful statuses, such as 204, also come with NoError but bring no manifest.
    if (status != kHttpOk) {
        fail(updateText(UpdateText::UnexpectedResponse).arg(status));
        return;
    }
    // A web page served with status 200 would otherwise be reported as a malformed manifest.
    if (QString::fromLatin1(reply->rawHeader("Content-Type")).contains(QLatin1String("text/html"))) {
        fail(updateText(UpdateText::WebPageReturned));
        return;
    }
    const ManifestReading reading = readManifest(reply->readAll(), baseUrl());
    if (!reading.ok) {
        fail(reading.error);
        return;
    }
    acceptManifest(reading);
}

void UpdateService::acceptManifest(const ManifestReading& reading)
{
    const QString localVersion = QCoreApplication::applicationVersion();
    // When this returns early, manifest_ stays as empty as checkForUpdates left it, so there is
    // nothing to download.
    if (!isVersionNewer(reading.manifest.version, localVersion)) {
        qInfo().noquote() << QStringLiteral("[update] up to date (remote=%1)").arg(reading.manifest.version);
        setState(UpToDate);
        return;
    }
    manifest_ = reading.manifest;
    bytesTotal_ = manifest_.size;
    bytesReceived_ = 0;
    // readManifest accepted this as a plain file name, so the path cannot leave the cache folder.
    installerPath_ = cacheDirectory() + u'/' + reading.installerFileName;
    qInfo().noquote() << QStringLiteral("[update] new version %1 available (local %2)")
                             .arg(manifest_.version, localVersion);

    // An earlier run may have finished this download. The hash ties the file to this manifest, so
    // an older installer of the same name does not pass.
    if (QFileInfo::exists(installerPath_) && verifyInstaller(installerPath_)) {
        qInfo().noquote() << QStringLiteral("[update] %1 already cached and verified").arg(manifest_.version);
        bytesTotal_ = bytesReceived_ = QFileInfo(installerPath_).size();
        // The state changes before the signals, because promptUpdateAvailable chooses its text by
        // the state it finds.
        setState(Ready);
        emit updateAvailable(manifest_.version, releaseNotesText());
        emit downloadFinished();
        emit readyToInstall();
        return;
    }
    // Whatever failed verification goes away; a partial download has another name and is kept for
    // resuming.
    QFile::remove(installerPath_);
    setState(Available);
    emit updateAvailable(manifest_.version, releaseNotesText());
}

void UpdateService::startDownload()
{
    // The failed state is let through on purpose of retrying: as long as manifest_ is filled, a
    // new call resumes from the partial file.
    if (manifest_.version.isEmpty() || reply_ || state_ == Downloading || state_ == Ready) {
        return;
    }
    beginDownload();
}

void UpdateService::beginDownload()
{
    const QUrl url = installerUrl(manifest_.installer, baseUrl());
    partialFile_ = new QFile(installerPath_ + QLatin1String(kPartialSuffix), this);

    qint64 offset = partialFile_->exists() ? partialFile_->size() : 0;
    // A partial longer than the expected installer cannot be its beginning, so the download starts
    // from zero.
    if (manifest_.size > 0 && offset > manifest_.size) {
        partialFile_->remove();
        offset = 0;
    }
    if (!partialFile_->open(QIODevice::ReadWrite)) {  // ReadWrite keeps what is there
        const QString name = partialFile_->fileName();
        partialFile_->deleteLater();
        partialFile_ = nullptr;
        fail(QStringLiteral("cannot open %1").arg(name));
        return;
    }
    partialFile_->seek(offset);
    bytesReceived_ = offset;
    downloadStartOffset_ = offset;
    writeError_.clear();

    QNetworkRequest request = updateRequest(url, timeouts_.download);
    // With 4096 bytes on disk the header reads "bytes=4096-", which asks for everything from that
    // offset on.
    if (offset > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
    }
    resumeRequested_ = offset > 0;
    qInfo().noquote() << QStringLiteral("[update] downloading %1 -> %2 (resume from %3)")
                             .arg(url.toString(), partialFile_->fileName(), QString::number(offset));

    lastError_.clear();
    setState(Downloading);
    emit downloadStarted();
    emit downloadProgress(bytesReceived_, bytesTotal_);

    reply_ = network_->get(request);
    connect(reply_, &QNetworkReply::readyRead, this, &UpdateService::onDownloadReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &UpdateService::onDownloadFinished);
}

void UpdateService::onDownloadReadyRead()
{
    if (!reply_ || !partialFile_) {
        return;
    }
    const int status = httpStatus(reply_);
    // Decided once per reply, when its status is known and before any byte is written. A 206
    // continues at the offset that beginDownload seeked to.
    if (resumeRequested_) {
        if (status == kHttpOk) {  // the server ignored the range: start over in place
            partialFile_->resize(0);
            // resize does not move the write position, so without the seek the new data would
            // begin at the old offset.
            partialFile_->seek(0);
            downloadStartOffset_ = 0;
        }
        resumeRequested_ = false;
    }
    const QByteArray chunk = reply_->readAll();
    // An error page's body is not installer data: keep the partial intact for resuming.
    if (status != kHttpOk && status != kHttpPartialContent) {
        return;
    }
    // Nothing past the expected size reaches the disk: a server sending more is stopped at once.
    const qint64 limit = manifest_.size > 0 ? manifest_.size : unsizedCapBytes_;
    // With a limit of 1000, a position of 900 and a chunk of 150, the sum 1050 is too much and the
    // whole chunk is dropped.
    if (partialFile_->pos() + chunk.size() > limit) {
        // The limit is stored before abort(), which runs onDownloadFinished at once; that reads
        // the value and clears reply_ and the partial file, so this function must return right
        // after. When onDownloadFinished itself made this call, the reply no longer runs and needs
        // no abort.
        overLimitBytes_ = limit;
        disconnect(reply_, &QNetworkReply::readyRead, this, &UpdateService::onDownloadReadyRead);
        if (reply_->isRunning()) {
            reply_->abort();
        }
        return;
    }
    if (partialFile_->write(chunk) != chunk.size()) {
        // The file keeps a clean prefix up to what was written; stop and report.
        writeError_ = partialFile_->errorString();
        // The disconnect prevents further writes after the gap, and the stored error tells
        // onDownloadFinished why the reply was aborted.
        disconnect(reply_, &QNetworkReply::readyRead, this, &UpdateService::onDownloadReadyRead);
        if (reply_->isRunning()) {
            reply_->abort();
        }
        return;
    }
    // The position includes resumed bytes, so progress goes on from the offset and does not
    // restart at zero.
    bytesReceived_ = partialFile_->pos();
    if (manifest_.size <= 0) {
        const qint64 total = downloadTotalBytes(status, reply_->rawHeader("Content-Range"),
                                                reply_->rawHeader("Content-Length"), downloadStartOffset_);
        if (total > 0) {
            bytesTotal_ = total;
        }
    }
    emit downloadProgress(bytesReceived_, bytesTotal_);
}

// The file must be closed before it is removed or renamed, which Windows refuses for a file that
// is still open this way.
void UpdateService::closePartialFile()
{
    partialFile_->flush();
    partialFile_->close();
    partialFile_->deleteLater();
    partialFile_ = nullptr;
}

void UpdateService::onDownloadFinished()
{
    // Takes in data that arrived with the end of the reply. This call can itself set writeError_
    // or overLimitBytes_, so both are evaluated after it.
    if (reply_->error() == QNetworkReply::NoError && writeError_.isEmpty()) {
        onDownloadReadyRead();
    }
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->deleteLater();
    const QString partialName = partialFile_->fileName();
    closePartialFile();

    // Both markers are taken and reset here, so a later download starts without them.
    const QString writeError = std::exchange(writeError_, QString());
    // The limit is checked before the reply's error, because its abort also looks like a network
    // error, and that branch would keep the partial.
    if (const qint64 limit = std::exchange(overLimitBytes_, 0); limit > 0) {
        QFile::remove(partialName);
        bytesReceived_ = 0;
        fail(QStringLiteral("download exceeds %1 bytes, stopped and partial discarded").arg(limit));
        return;
    }
    if (reply->error() != QNetworkReply::NoError || !writeError.isEmpty()) {
        const int status = httpStatus(reply);
        // The server has nothing at the requested offset. Keeping the partial would repeat the
        // same refused request, so the next attempt starts from zero.
        if (status == kHttpRangeNotSatisfiable) {
            QFile::remove(partialName);
        }
        fail(QStringLiteral("download failed (http %1): %2 (partial kept for resume)")
                 .arg(status)
                 .arg(writeError.isEmpty() ? reply->errorString() : writeError));
        return;
    }
    // The hash covers the whole file, including bytes resumed from an earlier run, and is checked
    // while the file still has its partial name.
    if (!verifyInstaller(partialName)) {
        QFile::remove(partialName);
        bytesReceived_ = 0;
        fail(QStringLiteral("verify failed (size/sha256 mismatch), installer discarded"));
        return;
    }
    // QFile::rename does not overwrite, so a file with the final name has to go first.
    QFile::remove(installerPath_);
    if (!QFile::rename(partialName, installerPath_)) {
        fail(QStringLiteral("rename %1 failed").arg(partialName));
        return;
    }
    bytesTotal_ = bytesReceived_ = QFileInfo(installerPath_).size();
    qInfo().noquote() << QStringLiteral("[update] %1 downloaded and verified: %2").arg(manifest_.version, installerPath_);
    // The state is set before the signals, so a slot of readyToInstall can call launchInstaller
    // directly.
    setState(Ready);
    emit downloadProgress(bytesReceived_, bytesTotal_);
    emit downloadFinished();
    emit readyToInstall();
}

}  // namespace tav
