#pragma once

#include "core/text_table.h"

#include <QString>

namespace tav {

// The one-line status of the upgrade services for an engine or service
// message: a table of known English prefixes, the version line, and otherwise
// the Chinese text itself or its part before a full-width colon. Empty: the
// message is for the log only and leaves the status as it is.
QString upgradeStatusText(const QString& message);

}  // namespace tav
