/*
 * Answers every registry lookup with an empty text, ignoring both arguments.
 */
#include "platform/registry_reader.h"

namespace tav {

QString NativeRegistryReader::value(const QString&, const QString&) const
{
    return {};
}

}  // namespace tav
