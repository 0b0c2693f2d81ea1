#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace tav {

// Installer arguments used when the manifest gives none.
inline const QString kDefaultInstallerArgs =
    QStringLiteral("/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /FORCECLOSEAPPLICATIONS");

// One accepted "latest.json".
struct UpdateManifest {
    QString version;
    QString platform;
    QString installer;
    QString sha256;     // lower-case hex
    qint64 size = 0;    // bytes; 0 = not given
    QString silentArgs;
    bool force = false;
    QString releaseNotes;
    QStringList changes;
};

// The outcome of reading a manifest body: the record and the installer's local file
// name, or the ready-to-show reason it was refused.
struct ManifestReading {
    bool ok = false;
    QString error;
    UpdateManifest manifest;
    QString installerFileName;
};

// Reads a manifest body and applies its content rules in order (format, required
// fields, platform, installer name). baseUrl resolves a relative installer name.
ManifestReading readManifest(const QByteArray& body, const QString& baseUrl);

// True when the dotted version `remote` is newer than `local`; a part that is not an
// integer reads as 0 and equal versions are not newer.
bool isVersionNewer(const QString& remote, const QString& local);

// Release notes, trimmed, then one "• " line per change.
QString releaseNotesText(const UpdateManifest& manifest);

// The installer's local file name: the last segment of its URL path, decoded. Empty
// when that is not a plain file name (a separator, "..", a control character), since
// the name is deleted and renamed onto inside the cache.
QString installerFileName(const QString& installer);

// Where the installer is fetched from: an absolute URL unchanged, else the base URL
// plus the whole name percent-encoded as one path segment.
QUrl installerUrl(const QString& installer, const QString& baseUrl);

// An update server address we may fetch from: https with a host, or http only to a
// loopback host, because the manifest's hash is all that vouches for the installer.
bool isTrustedUpdateUrl(const QUrl& url);

}  // namespace tav
