/*
 * Puts the update service's state in front of the user and passes the answer back to it. One
 * function starts the installer and ends the program, the other shows what was found and may start
 * the download. Both tolerate a null service and run modal boxes, so they belong on the GUI
 * thread.
 */
#include "update/selfupdate/update_prompts.h"

#include "update/selfupdate/update_service.h"
#include "update/selfupdate/update_texts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QtDebug>

namespace tav {

bool installUpdateAndQuit(UpdateService* service, QWidget* parent)
{
    if (!service) {
        return false;
    }
    // The hand-off must be started before quitting, as its script waits for this process to exit.
    if (service->launchInstaller()) {
        QCoreApplication::quit();
        return true;
    }
    qWarning().noquote() << QStringLiteral("[update] failed to launch installer");
    const QString error = service->lastError();
    // launchInstaller can refuse without storing a reason, which is when the general text is used.
    QMessageBox::warning(parent, updateText(UpdateText::PromptTitle),
                         error.isEmpty() ? updateText(UpdateText::LaunchFailed) : error);
    return false;
}

void promptUpdateAvailable(UpdateService* service, QWidget* parent)
{
    if (!service || service->latestVersion().isEmpty()) {
        return;
    }
    // State and version are copied before the box opens, because exec runs an event loop in which
    // the service can change. The log then names the version the user saw.
    const UpdateService::State state = service->state();
    const QString version = service->latestVersion();
    const QString runningVersion = QCoreApplication::applicationVersion();

    QMessageBox box(parent ? parent : QApplication::activeWindow());
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(updateText(UpdateText::PromptTitle));
    const QString notes = service->releaseNotesText();
    if (!notes.isEmpty()) {
        box.setInformativeText(notes);
    }
    if (state == UpdateService::Ready) {
        box.setText(updateText(UpdateText::PromptReady).arg(version, runningVersion));
        box.addButton(updateText(UpdateText::PromptAcknowledge), QMessageBox::AcceptRole);
        box.exec();
        return;
    }
    box.setText(updateText(UpdateText::PromptAvailable).arg(version, runningVersion));
    QPushButton* download = box.addButton(updateText(UpdateText::PromptDownload), QMessageBox::AcceptRole);
    box.addButton(updateText(UpdateText::PromptNotNow), QMessageBox::RejectRole);
    box.setDefaultButton(download);
    box.exec();
    // Closing the box in another way counts as declining. startDownload checks the state again
    // itself.
    if (box.clickedButton() == download) {
        qInfo().noquote() << QStringLiteral("[update] user accepted download of %1").arg(version);
        service->startDownload();
    } else {
        qInfo().noquote() << QStringLiteral("[update] user declined download of %1").arg(version);
    }
}

}  // namespace tav
