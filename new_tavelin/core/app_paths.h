#pragma once

#include "core/hand_frame_snapshot.h"

#include <QByteArray>
#include <QString>

namespace tav {

// Every file the application keeps outside its settings. Stateless: each call reads the
// environment and the file system again, so any thread may call these. Paths use '/';
// per-user paths are empty for a name validateUserName refuses.

QString applicationDir();
// TAVELIN_DATA_ROOT (made absolute), else beside the AppImage in "Tavelin.Data", else the
// application directory. A variable counts only when non-empty.
QString dataRootDir();
QString factoryMediaPath(const QString& name);
QString paramDir();
QString usersDir();

QString handProfilePath(HandId hand, const QString& userName);
QString existingHandProfilePath(HandId hand, const QString& userName);
QString calibTomlPath(HandId hand, const QString& userName);
QString calibSlotDir(HandId hand, const QString& userName);
QString calibCapturePath(HandId hand, const QString& userName, const QString& name);

// The first of startDir and its seven ancestors that holds name, as an absolute path; when
// none does, startDir joined with name.
QString resolveAssetPathFrom(const QString& startDir, const QString& name);
QString resolveAssetPath(const QString& name);
// A hand model's path below the asset folders ("web/...").
QString handModelFileName(HandId hand, const QString& style);
QString handModelPath(HandId hand, const QString& style);
QString robotModelPath();

bool isCapsuleStyle(const QString& style);
bool isModelHandStyle(const QString& style);
QString normalizeHandStyle(const QString& style);

// Absolute, native separators, in the file-name encoding the libraries' C interfaces take.
QByteArray toNativePathBytes(const QString& path);

}  // namespace tav
