/*
 * Starts nothing and reports failure, whatever the arguments.
 */
#include "platform/detached_process.h"

namespace tav {

bool startDetachedHandoff(const QString&, const QStringList&, const QString&)
{
    return false;
}

}  // namespace tav
