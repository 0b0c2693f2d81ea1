#pragma once

#include <QString>

namespace tav {

// A new session folder root/<yyyyMMdd_HHmmss> in local time, or root/<stamp>_2, _3, ...
// when that name is taken, so a recording never writes into another's folder. The root is
// made when missing. Returns the folder (absolute when asked, else as joined to root) or an
// empty string, with the folder that could not be made in *failed.
QString makeSessionFolder(const QString& root, bool absolute, QString* failed);

}  // namespace tav
