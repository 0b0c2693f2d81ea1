#pragma once

#include <QDialog>

namespace tav {

class AppController;

// The developer configuration behind the access code: for now the switch of the optional
// tactile modules.
class AdvancedConfigDialog : public QDialog {
    Q_OBJECT

public:
    AdvancedConfigDialog(AppController* controller, QWidget* parent = nullptr);
    ~AdvancedConfigDialog() override;

signals:
    void tactileModuleEnabled(bool on);

private:
    AppController* controller_;
};

}  // namespace tav
