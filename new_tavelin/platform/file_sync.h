#pragma once

// Writes that must survive a power loss, not only a crash of the program: the data on disk
// before a step that relies on it, and the folder after a rename into it.

#include <QString>

class QFileDevice;

namespace tav {

// The data written so far (fdatasync), for an open file whose writes reached the system, e.g.
// one opened unbuffered or just flushed. False with errno set when the disk reports an error.
bool syncFileData(const QFileDevice& file);
// The data and every attribute of the file (fsync), e.g. before it is renamed over another.
bool syncFile(const QFileDevice& file);
// The folder's entries, so that a rename into it stands after a power loss. Best effort: some
// file systems cannot sync a folder, and the rename has happened either way.
void syncFolder(const QString& folder);

}  // namespace tav
