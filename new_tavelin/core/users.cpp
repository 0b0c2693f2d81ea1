#include "core/users.h"

#include "core/app_paths.h"
#include "core/core_texts.h"

#include <QChar>
#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <QList>

namespace tav {
namespace {

constexpr int kMaxUserNameUnits = 64;  // UTF-16 code units

bool fail(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
    return false;
}

bool fail(QString* error, CoreText text) { return fail(error, coreText(text)); }

bool containsIgnoringCase(const QStringList& names, const QString& name)
{
    return names.contains(name, Qt::CaseInsensitive);
}

// Rename and delete touch only a real folder inside a users directory that is not a link.
bool checkModifiableUserDir(const QString& name, QString* error)
{
    const QString users = QFileInfo(usersDir()).absoluteFilePath();
    const QFileInfo folder(QDir(users).filePath(name));
    if (QFileInfo(users).isSymLink() || folder.isSymLink() || !folder.isDir()) {
        return fail(error, CoreText::UserDirNotModifiable);
    }
    return true;
}

// Device names that Windows reserves in any folder.
bool isReservedDeviceName(const QString& name)
{
    const QString upper = name.toUpper();
    if (upper == QLatin1String("CON") || upper == QLatin1String("PRN") || upper == QLatin1String("AUX") ||
        upper == QLatin1String("NUL")) {
        return true;
    }
    if (upper.size() != 4 || !(upper.startsWith(QLatin1String("COM")) || upper.startsWith(QLatin1String("LPT")))) {
        return false;
    }
    const QChar last = upper.at(3);
    return last >= QLatin1Char('1') && last <= QLatin1Char('9');
}

}  // namespace

QString defaultUserName() { return QStringLiteral("默认用户"); }

bool validateUserName(const QString& name, QString* error)
{
    if (name.isEmpty()) {
        return fail(error, CoreText::UserNameEmpty);
    }
    if (name.size() > kMaxUserNameUnits) {
        return fail(error, CoreText::UserNameTooLong);
    }
    if (name == QLatin1String(".") || name == QLatin1String("..")) {
        return fail(error, CoreText::UserNameInvalid);
    }
    if (name.contains(QChar(0)) || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QLatin1String(".."))) {
        return fail(error, CoreText::UserNameInvalid);
    }
    // Whole code points, so a letter outside the basic plane counts as one letter.
    for (const char32_t code : name.toUcs4()) {
        if (!QChar::isLetterOrNumber(code) && code != U'_' && code != U'-') {
            return fail(error, CoreText::UserNameInvalid);
        }
    }
    if (isReservedDeviceName(name)) {
        return fail(error, CoreText::UserNameReserved);
    }
    return true;
}

bool ensureUserDir(const QString& name, QString* error)
{
    if (!validateUserName(name, error)) {
        return false;
    }
    const QString folder = QDir(usersDir()).filePath(name);
    if (!QDir().mkpath(folder)) {
        return fail(error, coreText(CoreText::UserDirCreateFailed).arg(folder));
    }
    return true;
}

bool createUser(const QString& name, QString* error)
{
    if (!validateUserName(name, error)) {
        return false;
    }
    if (containsIgnoringCase(listUsers(), name) || QFileInfo::exists(QDir(usersDir()).filePath(name))) {
        return fail(error, CoreText::UserExists);
    }
    return ensureUserDir(name, error);
}

QStringList listUsers()
{
    const QDir users(usersDir());
    if (!users.exists()) {
        return {};
    }
    QStringList names;
    for (const QString& name : users.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (validateUserName(name, nullptr)) {
            names.append(name);
        }
    }
    const int defaultIndex = names.indexOf(defaultUserName());
    if (defaultIndex > 0) {
        names.move(defaultIndex, 0);
    }
    return names;
}

bool renameUserDir(const QString& oldName, const QString& newName, QString* error)
{
    if (!validateUserName(oldName, error) || !validateUserName(newName, error) ||
        !checkModifiableUserDir(oldName, error)) {
        return false;
    }
    if (oldName == newName) {
        return true;
    }
    const QDir users(usersDir());
    if (containsIgnoringCase(listUsers(), newName) || QFileInfo::exists(users.filePath(newName))) {
        return fail(error, CoreText::UserExists);
    }
    if (!QDir().rename(QFileInfo(users.filePath(oldName)).absoluteFilePath(), users.filePath(newName))) {
        return fail(error, CoreText::UserRenameFailed);
    }
    return true;
}

bool moveUserToDeleted(const QString& name, QString* error)
{
    if (!validateUserName(name, error) || !checkModifiableUserDir(name, error)) {
        return false;
    }
    const QString deleted = QDir(dataRootDir()).filePath(QStringLiteral("assets/deleted_users"));
    const QString target =
        QDir(deleted).filePath(name + QLatin1Char('_') + QUuid::createUuid().toString(QUuid::Id128));
    if (QFileInfo(deleted).isSymLink() || !QDir().mkpath(deleted) ||
        !QDir().rename(QFileInfo(QDir(usersDir()).filePath(name)).absoluteFilePath(), target)) {
        return fail(error, CoreText::UserBackupFailed);
    }
    return true;
}

}  // namespace tav
