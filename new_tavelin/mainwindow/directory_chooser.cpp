#include "mainwindow/directory_chooser.h"

#include <QDir>
#include <QFileDialog>
#include <QWidget>

namespace tav {

QString chooseDirectory(QWidget* parent, const QString& title, const QString& startDir)
{
    if (!parent) {
        return {};
    }
    QWidget* window = parent->window() ? parent->window() : parent;
    QFileDialog dialog(window, QString(), QString(), QString());
    dialog.setWindowTitle(title);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QString start = startDir;
    if (start.startsWith(QLatin1Char('~'))) {
        start = QDir::cleanPath(QDir::homePath() + start.mid(1));
    }
    if (!start.isEmpty()) {
        dialog.setDirectory(start);
    }
    window->raise();
    window->activateWindow();
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    const QStringList selected = dialog.selectedFiles();
    return selected.isEmpty() ? QString() : selected.first();
}

}  // namespace tav
