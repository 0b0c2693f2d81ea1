#pragma once

#include <QString>

#include <mutex>

namespace tav {

// The one lock of a hand-profile path: every read-modify-write of that profile (trim saves,
// bone-length edits, calibration results, restores) holds it. Paths are compared after
// cleaning to absolute form; the locks live as long as the program.
std::mutex& handProfileLock(const QString& path);

}  // namespace tav
