#pragma once

#include <QFileDialog>
#include <QString>

class QWidget;

namespace tav {

// A leading "~" replaced by the home folder (then cleaned); any other path unchanged.
QString expandHomePath(const QString& path);

// A modal, non-native, stay-on-top chooser over the parent's top-level window, starting in
// startDir (after expandHomePath). Outside directory mode a non-empty nameFilter applies.
// Empty when cancelled or without a parent (no dialog is shown then).
QString chooseFilePath(QWidget* parent, QFileDialog::FileMode mode, const QString& title, const QString& startDir,
                       const QString& nameFilter);

// chooseFilePath in directory mode, showing folders only.
QString chooseDirectory(QWidget* parent, const QString& title, const QString& startDir);

}  // namespace tav
