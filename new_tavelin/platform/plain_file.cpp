/*
 * Wraps one file descriptor, with -1 meaning closed. Opening again closes the previous file first,
 * and the destructor closes what is left but drops the result, so call close() to learn of an
 * error.
 */
#include "platform/plain_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tav {

PlainFile::~PlainFile()
{
    close();
}

bool PlainFile::openForWriting(const QByteArray& nativePath)
{
    close();
    fd_ = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ >= 0;
}

bool PlainFile::writeAll(const char* data, qint64 length)
{
    // A short write continues with the remaining bytes.
    while (fd_ >= 0 && length > 0) {
        const ssize_t written = ::write(fd_, data, static_cast<std::size_t>(length));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        length -= written;
    }
    return fd_ >= 0;
}

bool PlainFile::close()
{
    if (fd_ < 0) {
        return true;
    }
    const bool closed = ::close(fd_) == 0;
    // Cleared even when closing failed, so the descriptor is not closed twice.
    fd_ = -1;
    return closed;
}

}  // namespace tav
