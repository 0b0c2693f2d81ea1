/*
 * Creates a uniquely named folder for one recording by trying the time stamp first and then
 * numbered variants.
 */
#include "output/session_folder.h"

#include "core/app_paths.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace tav {
namespace {

constexpr int kMaxFolderSuffix = 1000;

}  // namespace

QString makeSessionFolder(const QString& root, QString* failed)
{
    const QDir rootDir(QDir::isAbsolutePath(root) ? root : QDir(dataRootDir()).filePath(root));
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    auto path = [&](const QString& name) { return rootDir.absoluteFilePath(name); };
    if (rootDir.mkpath(QStringLiteral("."))) {
        for (int n = 1; n <= kMaxFolderSuffix; ++n) {
            const QString name = n == 1 ? stamp : stamp + QStringLiteral("_%1").arg(n);
            // mkdir fails on an existing name, so a folder made by someone else in the meantime is
            // never reused.
            if (rootDir.mkdir(name)) {
                return path(name);
            }
            // If the name still does not exist, the failure was not a clash, and further suffixes
            // would not help.
            if (!QFileInfo::exists(rootDir.absoluteFilePath(name))) {
                break;
            }
        }
    }
    if (failed) {
        *failed = path(stamp);
    }
    return {};
}

}  // namespace tav
