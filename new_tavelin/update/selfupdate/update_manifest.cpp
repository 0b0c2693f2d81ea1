/*
 * Turns the bytes of an update manifest into a checked record, and holds the rules for versions,
 * installer names and addresses that go with it. Reading first converts the JSON leniently into a
 * record and then refuses it at the first broken rule, with a text ready to show. The local file
 * name and the download address are derived separately from the same installer field, and both
 * must pass. The functions share no mutable state and can be called in any order.
 */
#include "update/selfupdate/update_manifest.h"

#include "core/json_number.h"
#include "update/selfupdate/update_texts.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

namespace tav {
namespace {

constexpr char kWindowsPlatform[] = "windows-x86_64";
constexpr char kInstallerSuffix[] = "exe";

bool isPlainFileName(const QString& name)
{
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name.contains(QStringLiteral(".."))) {
        return false;
    }
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control) {
            return false;
        }
    }
    return true;
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A missing field or one of the wrong type becomes an empty or default value here; readManifest
// then refuses the record if that field was required.
UpdateManifest manifestFromObject(const QJsonObject& object)
{
    UpdateManifest manifest;
    manifest.version = object.value(QStringLiteral("version")).toString().trimmed();
    manifest.platform = object.value(QStringLiteral("platform")).toString().trimmed();
    manifest.installer = object.value(QStringLiteral("installer")).toString().trimmed();
    // Lower case is needed because verifyInstallerFile compares this text exactly with a
    // lower-case digest.
    manifest.sha256 = object.value(QStringLiteral("sha256")).toString().trimmed().toLower();
    manifest.size = jsonInt64(object.value(QStringLiteral("size"))).value_or(0);
    const QJsonValue args = object.value(QStringLiteral("silentArgs"));
    // An empty string is kept here, but installerArgumentText replaces it with the same defaults.
    manifest.silentArgs = args.isString() ? args.toString().trimmed() : kDefaultInstallerArgs;
    manifest.force = object.value(QStringLiteral("force")).toBool(false);
    manifest.releaseNotes = object.value(QStringLiteral("releaseNotes")).toString();
    for (const QJsonValue& change : object.value(QStringLiteral("changes")).toArray()) {
        manifest.changes.append(change.toString());
    }
    return manifest;
}

}  // namespace

ManifestReading readManifest(const QByteArray& body, const QString& baseUrl)
{
    ManifestReading reading;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        reading.error = updateText(UpdateText::BadManifestFormat).arg(parseError.errorString());
        return reading;
    }
    const UpdateManifest manifest = manifestFromObject(document.object());

    static const QRegularExpression kSha256Pattern(QStringLiteral("^[0-9a-f]{64}$"));
    if (manifest.version.isEmpty() || manifest.installer.isEmpty() ||
        !kSha256Pattern.match(manifest.sha256).hasMatch()) {
        reading.error = updateText(UpdateText::MissingFields);
        return reading;
    }
    const QString fileName = installerFileName(manifest.installer);
    if (!manifest.platform.isEmpty() && manifest.platform != QLatin1String(kWindowsPlatform)) {
        reading.error = updateText(UpdateText::PlatformMismatch).arg(manifest.platform);
        return reading;
    }
    const QString suffix = fileName.mid(fileName.lastIndexOf(u'.') + 1);
    // A name refused by installerFileName arrives empty, has no dot and fails here too.
    // "Setup.EXE" passes.
    const bool hasExeSuffix =
        fileName.contains(u'.') && suffix.compare(QLatin1String(kInstallerSuffix), Qt::CaseInsensitive) == 0;
    // The installer field may be an absolute URL on another host, so the resolved address has to
    // pass the same rule as the base address.
    if (!hasExeSuffix || !isTrustedUpdateUrl(installerUrl(manifest.installer, baseUrl))) {
        reading.error = updateText(UpdateText::NoWindowsInstaller);
        return reading;
    }
    // The record is copied only now, so a refused reading carries an empty manifest.
    reading.ok = true;
    reading.manifest = manifest;
    reading.installerFileName = fileName;
    return reading;
}

bool isVersionNewer(const QString& remote, const QString& local)
{
    const QStringList remoteParts = remote.trimmed().split(u'.');
    const QStringList localParts = local.trimmed().split(u'.');
    // The shorter version is padded with zeros, so "1.2" equals "1.2.0". Parts compare as numbers,
    // which makes "1.10" newer than "1.9".
    const qsizetype count = std::max(remoteParts.size(), localParts.size());
    const auto partAt = [](const QStringList& parts, qsizetype i) {
        bool ok = false;
        const qlonglong value = i < parts.size() ? parts[i].toLongLong(&ok, 10) : 0;
        return ok ? value : 0;
    };
    for (qsizetype i = 0; i < count; ++i) {
        const qlonglong r = partAt(remoteParts, i);
        const qlonglong l = partAt(localParts, i);
        if (r != l) {
            return r > l;
        }
    }
    return false;
}

QString releaseNotesText(const UpdateManifest& manifest)
{
    QString text = manifest.releaseNotes.trimmed();
    for (const QString& change : manifest.changes) {
        // The line break goes between entries only, so a manifest without notes starts directly
        // with its first change.
        if (!text.isEmpty()) {
            text += u'\n';
        }
        text += QStringLiteral("• ") + change;
    }
    return text;
}

QString installerFileName(const QString& installer)
{
    // The path is split while still encoded, so an encoded slash cannot pass for a separator.
    // "a/b%2Fc.exe" gives the segment "b%2Fc.exe", which decodes to "b/c.exe" and is then refused.
    const QString encodedPath = QUrl(installer, QUrl::TolerantMode).path(QUrl::FullyEncoded);
    const QString segment = encodedPath.mid(encodedPath.lastIndexOf(u'/') + 1);
    const QString name = QUrl::fromPercentEncoding(segment.toUtf8());
    return isPlainFileName(name) ? name : QString();
}

QUrl installerUrl(const QString& installer, const QString& baseUrl)
{
    const QUrl url(installer, QUrl::TolerantMode);
    if (!url.scheme().isEmpty()) {
        return url;
    }
    // "my app.exe" is fetched as "my%20app.exe" below the base URL; a slash in the name becomes
    // "%2F" and adds no folder level.
    return QUrl(baseUrl + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(installer)), QUrl::TolerantMode);
}

bool isTrustedUpdateUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme();
    // QUrl stores the scheme in lower case, so exact comparison is enough.
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

}  // namespace tav
