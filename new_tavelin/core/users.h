#pragma once

#include <QString>
#include <QStringList>

namespace tav {

// The user whose folder is created at every start; it can be neither deleted nor renamed.
QString defaultUserName();

// True when the name may name a user (and so a folder). The first rule broken decides the
// message written to *error (when not null).
bool validateUserName(const QString& name, QString* error);

// The operations below return false with the translated reason in *error (when not null).

// Validates, then creates the user's folder with every missing parent.
bool ensureUserDir(const QString& name, QString* error);
// Validates and creates a new user; a name that differs from an existing one only in letter
// case counts as existing.
bool createUser(const QString& name, QString* error);
// Valid user folders in directory order (case-sensitive), the default user first.
QStringList listUsers();
// Renames a user's folder; renaming to the same name touches nothing.
bool renameUserDir(const QString& oldName, const QString& newName, QString* error);
// Moves a user's folder under "assets/deleted_users" with a fresh random suffix: deleted
// users are kept, never erased.
bool moveUserToDeleted(const QString& name, QString* error);

}  // namespace tav
