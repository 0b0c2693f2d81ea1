/*
 * Puts a file on disk in two steps: the bytes go into a freshly created file that is synced, then
 * that file is renamed over its target and the target's folder is synced. write_file_synced has to
 * return kOk before move_into_place or replace_file runs, because a failed write has already
 * removed its file. The steps share no state except the path strings.
 */
#include "frontend/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace calibengine {
namespace {

// The folder holding `path`, for syncing the rename into it.
std::string folder_of(const std::string& path)
{
    // "out/a.json" gives "out", and a bare "a.json" gives ".". "/a.json" needs its own case, since
    // substr(0, 0) would be an empty path.
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

TempWrite write_file_synced(const std::string& path, const std::string& bytes)
{
    // A fresh file only: never through a link or into another file planted under this name.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return TempWrite::kOpenFailed;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return TempWrite::kOpenFailed;
    }
    std::size_t written = 0;
    bool ok = true;
    while (ok && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        // An interrupted call (EINTR) adds nothing to `written` and is tried again; a result of
        // zero ends the loop as a failure.
        ok = n > 0 || (n < 0 && errno == EINTR);
        written += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    // close comes first in the expression, so the descriptor is released even after a failed write
    // or sync.
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(path.c_str());
        return TempWrite::kWriteFailed;
    }
    return TempWrite::kOk;
}

bool move_into_place(const std::string& temp, const std::string& target)
{
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk only with its folder.
    const int dir = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The rename has already happened here, so a folder that cannot be opened or synced does not
    // turn the result into a failure.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool is_valid_utf8(const std::string& text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        // The smallest code point that needs this many bytes. C0 80 decodes to 0, below 0x80, and
        // is refused as overlong.
        std::uint32_t minimum = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
            minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
            minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        // n - i counts the lead byte too, so it must exceed `extra`; a text ending in E2 82 has 2
        // bytes left and needs 3.
        if (n - i <= extra) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return false;
            }
            // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

bool replace_file(const std::string& target, const std::string& temp)
{
    if (!is_valid_utf8(target) || !is_valid_utf8(temp)) {
        ::unlink(temp.c_str());
        return false;
    }
    return move_into_place(temp, target);
}

} // namespace calibengine
