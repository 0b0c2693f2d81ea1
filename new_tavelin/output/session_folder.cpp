#include "output/session_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace tav {
namespace {

constexpr int kMaxFolderSuffix = 1000;

}  // namespace

QString makeSessionFolder(const QString& root, bool absolute, QString* failed)
{
    const QDir rootDir(root);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    auto path = [&](const QString& name) { return absolute ? rootDir.absoluteFilePath(name) : rootDir.filePath(name); };
    if (rootDir.mkpath(QStringLiteral("."))) {
        for (int n = 1; n <= kMaxFolderSuffix; ++n) {
            const QString name = n == 1 ? stamp : stamp + QStringLiteral("_%1").arg(n);
            if (rootDir.mkdir(name)) {
                return path(name);
            }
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
