#pragma once

#include <QByteArray>

namespace tav {

// A file written with the system's own calls and no Qt object, for threads Qt does not know:
// such a thread then leaves nothing of Qt's to clean up when it ends, even while the program exits.
class PlainFile {
public:
    PlainFile() = default;
    ~PlainFile();
    PlainFile(const PlainFile&) = delete;
    PlainFile& operator=(const PlainFile&) = delete;

    // Creates or truncates the file at the native path (QFile::encodeName).
    bool openForWriting(const QByteArray& nativePath);
    bool isOpen() const { return fd_ >= 0; }
    // Every byte, or false: a write that takes fewer bytes than asked (zero included) fails.
    bool writeAll(const char* data, qint64 length);
    // False when the system reports an error on closing.
    bool close();

private:
    int fd_ = -1;
};

}  // namespace tav
