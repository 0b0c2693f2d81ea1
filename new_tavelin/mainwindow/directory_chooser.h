#pragma once

#include <QString>

class QWidget;

namespace tav {

// A modal, non-native folder chooser over the parent's top-level window, starting in startDir
// ("~" expands to the home folder). Empty when cancelled or without a parent.
QString chooseDirectory(QWidget* parent, const QString& title, const QString& startDir);

}  // namespace tav
