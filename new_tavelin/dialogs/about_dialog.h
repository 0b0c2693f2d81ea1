#pragma once

#include <QDialog>

class QLabel;

namespace tav {

class AppController;

// The about box: the application's and the libraries' versions.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    AboutDialog(AppController* controller, QWidget* parent = nullptr);
    ~AboutDialog() override;

    void setVersionInfo(const QString& appVersion, const QString& runtimeVersions, const QString& buildTime,
                        const QString& commitId);

private:
    AppController* controller_;
    QLabel* versionLabel_ = nullptr;
};

}  // namespace tav
