#include "core/hand_profile.h"

#include "core/app_paths.h"
#include "core/core_texts.h"
#include "ikengine/tv_ik.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <map>
#include <memory>

namespace tav {
namespace {

constexpr char kProfileMagic[] = "TVP1";

bool fail(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
    return false;
}

QString shownPath(const QString& path) { return QDir::toNativeSeparators(path); }

// The file's UTF-8, a leading byte order mark kept in the text (toml++ skips it), so that an edit
// written back leaves it where it was. Bytes that are not UTF-8 are refused as toml++ refuses
// them: decoded, they would become replacement characters, which an edit then wrote over them.
bool documentText(QByteArrayView bytes, QString* text, QString* error)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    QString decoded = decoder(bytes);
    if (decoder.hasError()) {
        return fail(error, tomlRefusal(bytes));
    }
    *text = std::move(decoded);
    return true;
}

std::mutex& lockForPath(const QString& path)
{
    // Bounded by the profiles of the users seen in one run (two per user).
    static std::mutex mapMutex;
    static std::map<QString, std::unique_ptr<std::mutex>> locks;
    const QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const std::lock_guard<std::mutex> guard(mapMutex);
    std::unique_ptr<std::mutex>& slot = locks[key];
    if (!slot) {
        slot = std::make_unique<std::mutex>();
    }
    return *slot;
}

}  // namespace

HandProfileLock::HandProfileLock(const QString& path) : lock_(lockForPath(path)) {}

bool readHandProfileToml(const QString& path, QString* toml, QString* error)
{
    if (!toml) {
        return fail(error, coreText(CoreText::TomlMissingOutput));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(error, coreText(CoreText::CannotOpenFile).arg(shownPath(path)));
    }
    const QByteArray bytes = file.readAll();
    file.close();
    if (!bytes.startsWith(kProfileMagic)) {
        return documentText(bytes, toml, error);
    }
    const QByteArray native = toNativePathBytes(path);
    const std::int32_t length = tv_ik_read_profile(native.constData(), nullptr, 0);
    if (length < 0) {
        return fail(error, coreText(CoreText::ProfileChecksumFailed).arg(shownPath(path)));
    }
    QByteArray text(static_cast<qsizetype>(length) + 1, '\0');
    // A different length means the file was replaced between the two calls: the buffer then
    // holds nothing or a cut text.
    if (tv_ik_read_profile(native.constData(), text.data(), length + 1) != length) {
        return fail(error, coreText(CoreText::ProfileReadFailed).arg(shownPath(path)));
    }
    return documentText(QByteArrayView(text.constData(), length), toml, error);
}

bool writeHandProfile(const QString& path, const QString& toml, QString* error)
{
    const QByteArray text = toml.toUtf8();
    if (tv_ik_write_profile(toNativePathBytes(path).constData(), text.constData()) != TV_IK_OK) {
        return fail(error, coreText(CoreText::ProfileWriteFailed).arg(shownPath(path)));
    }
    return true;
}

bool handIkAccepts(HandId hand, const QString& toml)
{
    const QByteArray text = toml.toUtf8();
    TvIkHandle* handle = tv_ik_create_from_toml(text.constData(), static_cast<std::uint8_t>(handSlot(hand)));
    tv_ik_destroy(handle);
    return handle != nullptr;
}

bool defaultCalibToml(HandId hand, QString* toml, QString* error)
{
    if (!toml) {
        return fail(error, coreText(CoreText::TomlMissingOutput));
    }
    const char* seed = tv_ik_embedded_seed_toml(static_cast<std::uint8_t>(handSlot(hand)));
    if (!seed || !*seed) {
        return fail(error, coreText(CoreText::NoDefaultCalib));
    }
    *toml = QString::fromUtf8(seed);
    return true;
}

bool syncUserHandProfile(HandId hand, const QString& userName, QString* error)
{
    const QString profile = handProfilePath(hand, userName);
    const QString document = calibTomlPath(hand, userName);
    // Checked before locking: a worker re-creating its IK while the GUI thread holds this
    // profile's lock finds the profile there and never waits for it.
    if (profile.isEmpty() || QFile::exists(profile) || !QFile::exists(document)) {
        return true;
    }
    const HandProfileLock lock(profile);
    if (QFile::exists(profile) || !QFile::exists(document)) {
        return true;
    }
    QString toml;
    if (!readHandProfileToml(document, &toml, error)) {
        return false;
    }
    if (!writeHandProfile(profile, toml, error)) {
        return false;
    }
    QFile::remove(document);
    return true;
}

}  // namespace tav
