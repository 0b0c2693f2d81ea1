/*
 * Plays a serial device through a pseudo-terminal pair: bytes written to the master side come out
 * at the slave's path. At most one background writer runs at a time.
 */
#include "pty_device.h"

#include <cerrno>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

namespace tactile::sim {

PtyDevice::PtyDevice()
{
    // Raw mode keeps the terminal from echoing or translating binary bytes.
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    path_ = QString::fromLocal8Bit(name);
}

PtyDevice::~PtyDevice()
{
    // The writer uses master_, so it is joined before the descriptors close.
    waitForWriter();
    unplug();
}

bool PtyDevice::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

void PtyDevice::writeInBackground(QByteArray bytes, int chunkBytes)
{
    // Assigning over a joinable std::thread would terminate the program.
    waitForWriter();
    writer_ = std::thread([this, bytes = std::move(bytes), chunkBytes] {
        // Ten bytes in chunks of 4 go out as 4, 4 and 2; chunkBytes must be positive.
        for (qsizetype at = 0; at < bytes.size(); at += chunkBytes) {
            if (!write(bytes.mid(at, std::min<qsizetype>(chunkBytes, bytes.size() - at)))) {
                return;
            }
        }
    });
}

void PtyDevice::waitForWriter()
{
    if (writer_.joinable()) {
        writer_.join();
    }
}

void PtyDevice::unplug()
{
    // The -1 marks let the destructor call this again after a test did.
    if (slave_ >= 0) {
        ::close(slave_);
        slave_ = -1;
    }
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

}  // namespace tactile::sim
