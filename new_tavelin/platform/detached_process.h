#pragma once

#include <QString>
#include <QStringList>

namespace tav {

// Starts the installer hand-off command detached from this process, so that it
// outlives the application; true when it started. The command is Windows PowerShell
// and there is no Linux installer: on Linux nothing is started and the result is
// false, so nothing downloaded is ever run here.
bool startDetachedHandoff(const QString& program, const QStringList& arguments, const QString& workingDirectory);

}  // namespace tav
