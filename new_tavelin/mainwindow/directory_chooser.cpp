/*
 * Opens a Qt file dialog for a single file or folder and returns the chosen path, with
 * chooseDirectory as a thin wrapper that passes no name filter.
 */
#include "mainwindow/directory_chooser.h"

#include <QDir>
#include <QWidget>

namespace tav {

QString expandHomePath(const QString& path)
{
    if (!path.startsWith(QLatin1Char('~'))) {
        return path;
    }
    // mid(1) drops only the tilde, so "~/a/../b" becomes the home path plus "/a/../b", and
    // cleanPath then reduces it to the home path plus "/b".
    return QDir::cleanPath(QDir::homePath() + path.mid(1));
}

QString chooseFilePath(QWidget* parent, QFileDialog::FileMode mode, const QString& title, const QString& startDir,
                       const QString& nameFilter)
{
    if (!parent) {
        return {};
    }
    QWidget* window = parent->window() ? parent->window() : parent;
    QFileDialog dialog(window, QString(), QString(), QString());
    dialog.setWindowTitle(title);
    dialog.setFileMode(mode);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (mode == QFileDialog::Directory) {
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    } else if (!nameFilter.isEmpty()) {
        dialog.setNameFilter(nameFilter);
    }
    const QString start = expandHomePath(startDir);
    // An empty start folder leaves the dialog on the folder Qt picks by default.
    if (!start.isEmpty()) {
        dialog.setDirectory(start);
    }
    window->raise();
    window->activateWindow();
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    const QStringList selected = dialog.selectedFiles();
    // An accepted dialog with no selection gives the same empty result as a cancelled one.
    return selected.isEmpty() ? QString() : selected.first();
}

QString chooseDirectory(QWidget* parent, const QString& title, const QString& startDir)
{
    return chooseFilePath(parent, QFileDialog::Directory, title, startDir, QString());
}

}  // namespace tav
