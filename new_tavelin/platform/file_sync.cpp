#include "platform/file_sync.h"

#include <QFile>
#include <QFileDevice>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tav {
namespace {

// A file that cannot be synced at all (EINVAL: not a regular file) has nothing to wait for.
bool synced(int result) { return result == 0 || errno == EINVAL; }

}  // namespace

bool syncFileData(const QFileDevice& file) { return synced(::fdatasync(file.handle())); }

bool syncFile(const QFileDevice& file) { return synced(::fsync(file.handle())); }

void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace tav
