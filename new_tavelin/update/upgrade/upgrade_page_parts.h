#pragma once

#include <QString>

class QBoxLayout;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace tav {

class AboutToolPage;
class UpgradeServiceBase;

// What the glove and fingertip pages build and show alike.

// The configuration card's frame, an empty grid (column 1 stretching) and the
// widgets both pages place in it: the firmware field label, the read-only path
// field, browse, the version label and query.
struct ConfigCardWidgets {
    QWidget* card = nullptr;
    QVBoxLayout* content = nullptr;
    QGridLayout* grid = nullptr;
    QLabel* fileLabel = nullptr;
    QLineEdit* path = nullptr;
    QPushButton* browse = nullptr;
    QLabel* version = nullptr;
    QPushButton* query = nullptr;
};
ConfigCardWidgets makeConfigCard(QWidget* page, const QString& pathPlaceholder, const QString& versionText);

// The progress card's widgets: status label, progress bar and the button row
// (leading widget with stretch 1, or a stretch when null; then stop and start).
struct ProgressCardWidgets {
    QLabel* status = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* stop = nullptr;
    QPushButton* start = nullptr;
};
ProgressCardWidgets makeProgressCard(QWidget* page, QBoxLayout* pageContent, QWidget* rowLead);

// The open-file dialog for a .firmware file, starting in the folder of the
// field's path; a chosen file goes into the field (native separators, also as
// tooltip) and into the service. Nothing is remembered elsewhere.
void browseFirmwareFile(QWidget* page, const QString& caption, QLineEdit* pathEdit, UpgradeServiceBase* service);

// Status label, badge and progress from the service: running, then succeeded,
// then failed, else standby.
void showUpgradeOutcome(AboutToolPage* page, const ProgressCardWidgets& card, const UpgradeServiceBase& service,
                        bool succeeded, bool failed);

// The start and stop buttons for a running state; startText when idle.
void showStartStop(const ProgressCardWidgets& card, bool running, bool ready, const QString& startText);

// The version text, or "not read" when it is empty.
QString versionOrNotRead(const QString& version);

}  // namespace tav
