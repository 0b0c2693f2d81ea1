#pragma once

#include <QString>

namespace tav {

// A new session folder root/<yyyyMMdd_HHmmss> in local time, or root/<stamp>_2, _3, ...
// when that name is taken, so a recording never writes into another's folder. A relative
// root lies in the data root, never in the working directory; the root is made when
// missing. Returns the folder's absolute path or an empty string, with the folder that
// could not be made in *failed.
QString makeSessionFolder(const QString& root, QString* failed);

}  // namespace tav
