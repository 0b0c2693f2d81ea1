/*
 * Hands out one mutex per cleaned absolute path from a table that grows on first use; the table's
 * own mutex covers only lookup and insertion, not the caller's work.
 */
#include "core/hand_profile_lock.h"

#include <QDir>
#include <QFileInfo>

#include <map>
#include <memory>

namespace tav {

std::mutex& handProfileLock(const QString& path)
{
    static std::mutex tableMutex;
    static std::map<QString, std::unique_ptr<std::mutex>> locks;
    const QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const std::lock_guard<std::mutex> guard(tableMutex);
    std::unique_ptr<std::mutex>& lock = locks[key];
    if (!lock) {
        lock = std::make_unique<std::mutex>();
    }
    return *lock;
}

}  // namespace tav
