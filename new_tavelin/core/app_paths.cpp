/*
 * Builds the paths of user data, factory media and model assets. User files hang below the data
 * root, which the environment can move, and pass through one helper that checks the user name
 * first. Assets are instead searched for from the application directory upwards. Apart from the
 * existing-profile lookup, a returned path is no promise that the file is there, and nothing here
 * creates folders.
 */
#include "core/app_paths.h"

#include "core/users.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tav {
namespace {

constexpr int kAssetSearchLevels = 8;  // the application directory and seven ancestors

QString join(const QString& dir, const QString& name) { return QDir(dir).filePath(name); }

QString absolute(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

QString environmentValue(const char* variable) { return qEnvironmentVariable(variable); }

const char* handSuffix(HandId hand) { return handSlot(hand) == 0 ? "l" : "r"; }

const char* handWord(HandId hand) { return handSlot(hand) == 0 ? "left" : "right"; }

QString userFile(const QString& userName, const QString& fileName)
{
    // Checked before joining, so a refused name never becomes part of a path; callers get an empty
    // string.
    if (!validateUserName(userName, nullptr)) {
        return {};
    }
    return join(join(usersDir(), userName), fileName);
}

}  // namespace

QString applicationDir() { return absolute(QCoreApplication::applicationDirPath()); }

QString dataRootDir()
{
    const QString dataRoot = environmentValue("TAVELIN_DATA_ROOT");
    if (!dataRoot.isEmpty()) {
        return absolute(dataRoot);
    }
    const QString appImage = environmentValue("APPIMAGE");
    // APPIMAGE holds the path of the image file itself, so /opt/x/Tool.AppImage gives
    // /opt/x/Tavelin.Data. The application directory would not do, since it lies inside the
    // read-only mounted image.
    if (!appImage.isEmpty()) {
        return join(QFileInfo(appImage).absolutePath(), QStringLiteral("Tavelin.Data"));
    }
    return applicationDir();
}

QString factoryMediaPath(const QString& name)
{
    if (name.isEmpty()) {
        return {};
    }
    const QString configured = environmentValue("TAVELIN_FACTORY_ROOT");
    const QString root = configured.isEmpty() ? join(applicationDir(), QStringLiteral("assets/factory"))
                                              : absolute(configured);
    return join(root, QStringLiteral("calib_guide/") + name);
}

QString paramDir() { return join(dataRootDir(), QStringLiteral("param")); }

QString usersDir() { return join(dataRootDir(), QStringLiteral("assets/users")); }

QString handProfilePath(HandId hand, const QString& userName)
{
    return userFile(userName, QStringLiteral("hand_profile_%1.bin").arg(QLatin1String(handWord(hand))));
}

QString existingHandProfilePath(HandId hand, const QString& userName)
{
    const QString path = handProfilePath(hand, userName);
    return !path.isEmpty() && QFileInfo::exists(path) ? path : QString();
}

QString calibTomlPath(HandId hand, const QString& userName)
{
    return userFile(userName, QStringLiteral("hand_calibration_%1.toml").arg(QLatin1String(handWord(hand))));
}

QString calibSlotDir(HandId hand, const QString& userName)
{
    return userFile(userName, QStringLiteral("calib_slot/%1").arg(QLatin1String(handWord(hand))));
}

QString calibCapturePath(HandId hand, const QString& userName, const QString& name)
{
    const QString slot = calibSlotDir(hand, userName);
    // Without this test a refused user name would turn into a relative path such as "name.npz".
    return slot.isEmpty() ? QString() : join(slot, name + QStringLiteral(".npz"));
}

QString resolveAssetPathFrom(const QString& startDir, const QString& name)
{
    QDir dir(startDir);
    // From /a/b/c the candidates lie in /a/b/c, /a/b, /a and /, and the nearest match wins. The
    // walk ends early when there is no parent to go up to.
    for (int level = 0; level < kAssetSearchLevels; ++level) {
        const QString candidate = dir.filePath(name);
        if (QFileInfo::exists(candidate)) {
            return absolute(candidate);
        }
        if (!dir.cdUp()) {
            break;
        }
    }
    // A missing asset still yields a path, so the caller finds out only on opening it.
    return join(startDir, name);
}

QString resolveAssetPath(const QString& name) { return resolveAssetPathFrom(applicationDir(), name); }

QString handModelFileName(HandId hand, const QString& style)
{
    const QString suffix = QLatin1String(handSuffix(hand));
    if (style == QLatin1String("bone")) {
        return QStringLiteral("web/SK_Skeleton/SK_Skeleton_hand_%1.glb").arg(suffix);
    }
    if (style == QLatin1String("real")) {
        return QStringLiteral("web/写实手_新/SK_hand10_2_%1.glb").arg(suffix);
    }
    // Everything but "bone" and "real" lands here, including "mesh", "debug" and unknown styles.
    return QStringLiteral("web/SK_hand9/SK_hand9_%1.glb").arg(suffix);
}

QString handModelPath(HandId hand, const QString& style) { return resolveAssetPath(handModelFileName(hand, style)); }

QString robotModelPath() { return resolveAssetPath(QStringLiteral("web/SK_robot_4.glb")); }

bool isCapsuleStyle(const QString& style) { return style == QLatin1String("capsule"); }

bool isModelHandStyle(const QString& style)
{
    return style == QLatin1String("mesh") || style == QLatin1String("bone") || style == QLatin1String("real");
}

QString normalizeHandStyle(const QString& style)
{
    // The three model styles and "capsule" pass unchanged; anything else, an empty string
    // included, becomes "debug".
    return isModelHandStyle(style) || isCapsuleStyle(style) ? style : QStringLiteral("debug");
}

QByteArray toNativePathBytes(const QString& path) { return QFile::encodeName(QDir::toNativeSeparators(absolute(path))); }

}  // namespace tav
