#pragma once

class QWidget;

namespace tav {

class UpdateService;

// Starts the installer hand-off and asks the application to quit (exit code 0); on
// failure shows a warning with the service's last error and keeps running.
bool installUpdateAndQuit(UpdateService* service, QWidget* parent);

// The message box shown when a newer version is found: a notice when its installer
// is already downloaded, else the offer to download it in the background.
void promptUpdateAvailable(UpdateService* service, QWidget* parent);

}  // namespace tav
