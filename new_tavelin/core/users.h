#pragma once

#include <QString>

namespace tav {

// The user whose folder is created at every start; it can be neither deleted nor renamed.
QString defaultUserName();

// True when the name may name a user (and so a folder). The first rule broken decides the
// message written to *error (when not null).
bool validateUserName(const QString& name, QString* error);

}  // namespace tav
