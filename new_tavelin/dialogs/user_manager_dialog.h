#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QListWidget;
class QPushButton;

namespace tav {

class AppController;

// Adds, renames and deletes the application's users and lets one be picked. It never signs a
// user in: the caller reads selectedUserName after an accepted run. Every change goes through
// the controller, which repeats the guards checked here.
class UserManagerDialog : public QDialog {
public:
    static constexpr int kWidthPx = 520;
    static constexpr int kHeightPx = 430;
    static constexpr int kMinWidthPx = 460;
    static constexpr int kMinHeightPx = 350;
    static constexpr int kEntryHeightPx = 38;
    static constexpr int kButtonMinHeightPx = 32;

    UserManagerDialog(AppController* controller, const QString& userToSelect, QWidget* parent = nullptr);
    ~UserManagerDialog() override;

    // The folder name of the current entry; empty when none is current.
    QString selectedUserName() const;
    // Refills the list; the entry named userToSelect becomes current, else the first one.
    void reloadUsers(const QString& userToSelect);
    void updateButtons();
    // Asks for a name until the controller takes it or the user cancels.
    void editUser(bool rename);
    void deleteSelectedUser();

private:
    AppController* controller_;
    QListWidget* list_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* renameButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
};

}  // namespace tav
