/*
 * Shows the list of users and lets the operator add, rename or delete one through the
 * AppController. updateButtons decides what is allowed from the controller's state and the
 * selected row, and the edit methods take the buttons' enabled state as their permission. After a
 * successful change reloadUsers rebuilds the list from listUsers and refreshes the buttons; after
 * a failed one the list stays as it was and the controller's error text is shown.
 */
#include "dialogs/user_manager_dialog.h"

#include "core/app_paths.h"
#include "core/controller/app_controller.h"
#include "core/core_texts.h"
#include "core/users.h"
#include "dialogs/dark_theme.h"
#include "dialogs/dialog_texts.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace tav {
namespace {

constexpr int kMarginLeftPx = 22;
constexpr int kMarginTopPx = 20;
constexpr int kMarginRightPx = 22;
constexpr int kMarginBottomPx = 20;
constexpr int kSpacingPx = 14;
constexpr char kTitleStyle[] = "font-size: 16px; font-weight: 600;";
constexpr char kListStyle[] =
    "QListWidget { border: 1px solid #404040; border-radius: 6px; padding: 6px; }"
    "QListWidget::item { padding: 6px 10px; border-radius: 4px; }"
    "QListWidget::item:selected { background: #174e4a; color: #e5fffa; }";
constexpr char kHintStyle[] = "color: #b8b0a0;";
constexpr char kDeletedUsersFolder[] = "assets/deleted_users";

QPushButton* actionButton(DialogText text, const char* objectName, QWidget* parent)
{
    auto* button = new QPushButton(dialogText(text), parent);
    button->setObjectName(QLatin1String(objectName));
    button->setMinimumHeight(UserManagerDialog::kButtonMinHeightPx);
    button->setCursor(Qt::PointingHandCursor);
    // Push buttons in a dialog are auto-default, so Enter would press the focused one. Turning
    // this off leaves Enter to the Done button.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

UserManagerDialog::UserManagerDialog(AppController* controller, const QString& userToSelect, QWidget* parent)
    : QDialog(parent), controller_(controller)
{
    const QString title = dialogText(DialogText::UserManagerTitle);
    setWindowTitle(title);
    setObjectName(QStringLiteral("userManager"));
    setStyleSheet(darkThemeStyleSheet());
    resize(kWidthPx, kHeightPx);
    setMinimumSize(kMinWidthPx, kMinHeightPx);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMarginLeftPx, kMarginTopPx, kMarginRightPx, kMarginBottomPx);
    layout->setSpacing(kSpacingPx);

    auto* titleLabel = new QLabel(title, this);
    titleLabel->setStyleSheet(QLatin1String(kTitleStyle));
    layout->addWidget(titleLabel);

    auto* description = new QLabel(dialogText(DialogText::UserManagerDescription), this);
    description->setWordWrap(true);
    layout->addWidget(description);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("userList"));
    list_->setTextElideMode(Qt::ElideRight);
    list_->setStyleSheet(QLatin1String(kListStyle));
    layout->addWidget(list_, 1);

    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("userManagementHint"));
    hint_->setWordWrap(true);
    hint_->setStyleSheet(QLatin1String(kHintStyle));
    layout->addWidget(hint_);

    auto* buttonRow = new QHBoxLayout;
    addButton_ = actionButton(DialogText::AddUser, "addUser", this);
    renameButton_ = actionButton(DialogText::RenameUser, "renameUser", this);
    deleteButton_ = actionButton(DialogText::DeleteUser, "deleteUser", this);
    buttonRow->addWidget(addButton_);
    buttonRow->addWidget(renameButton_);
    buttonRow->addWidget(deleteButton_);
    buttonRow->addStretch(1);
    layout->addLayout(buttonRow);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* done = buttons->addButton(dialogText(DialogText::Done), QDialogButtonBox::AcceptRole);
    done->setDefault(true);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(list_, &QListWidget::currentRowChanged, this, [this] { updateButtons(); });
    // A session, calibration or playback may start or end while the dialog is open, so the buttons
    // follow the controller and not just the selection.
    connect(controller_, &AppController::stateChanged, this, [this] { updateButtons(); });
    connect(addButton_, &QPushButton::clicked, this, [this] { editUser(false); });
    connect(renameButton_, &QPushButton::clicked, this, [this] { editUser(true); });
    connect(deleteButton_, &QPushButton::clicked, this, [this] { deleteSelectedUser(); });

    // Has to come last: filling the list emits currentRowChanged, and updateButtons then uses the
    // three buttons and the hint label.
    reloadUsers(userToSelect);
}

UserManagerDialog::~UserManagerDialog() = default;

// Reads the plain name from the item's user role, because the visible text may be the default
// user's label or carry the current user suffix. Returns an empty string when no row is current.
QString UserManagerDialog::selectedUserName() const
{
    const QListWidgetItem* item = list_->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

// Rebuilds the list and selects userToSelect if it is there. Otherwise, as with the empty name
// passed after a deletion, the first row is selected.
void UserManagerDialog::reloadUsers(const QString& userToSelect)
{
    list_->clear();
    const QString signedIn = controller_->currentUser();
    for (const QString& name : listUsers()) {
        QString text = name == defaultUserName() ? dialogText(DialogText::DefaultUserLabel) : name;
        if (name == signedIn) {
            text += dialogText(DialogText::CurrentUserSuffix);
        }
        auto* item = new QListWidgetItem(text, list_);
        // The name has to be stored before setCurrentItem below, since that signal leads to
        // updateButtons, which reads it back.
        item->setData(Qt::UserRole, name);
        item->setToolTip(name);
        item->setSizeHint(QSize(0, kEntryHeightPx));  // the view gives entries its full width
        if (name == userToSelect) {
            list_->setCurrentItem(item);
        }
    }
    if (!list_->currentItem() && list_->count() > 0) {
        list_->setCurrentRow(0);
    }
    // Called explicitly because an empty list changes no row and so may send no signal.
    updateButtons();
}

void UserManagerDialog::updateButtons()
{
    const AppState& state = controller_->state();
    const bool idle = !state.sessionRunning && !state.calibrationBusy && !state.playbackOpen;
    const QString selected = selectedUserName();
    const QString signedIn = controller_->currentUser();
    // Renaming and deleting need an idle controller and a selected user who is neither signed in
    // nor the default one. Adding needs the idle controller alone.
    const bool canEdit = idle && !selected.isEmpty() && selected != signedIn && selected != defaultUserName();

    QString hint;
    // The first matching reason wins: a running session hides the others, and a default user who
    // is also signed in gets the default user's text. An empty hint hides the label.
    if (!idle) {
        hint = dialogText(DialogText::UserHintStopFirst);
    } else if (selected == defaultUserName()) {
        hint = coreText(CoreText::DefaultUserKept);
    } else if (!selected.isEmpty() && selected == signedIn) {
        hint = dialogText(DialogText::UserHintCurrentUser);
    } else if (list_->count() == 0) {
        hint = dialogText(DialogText::UserHintNoUsers);
    }

    addButton_->setEnabled(idle);
    renameButton_->setEnabled(canEdit);
    deleteButton_->setEnabled(canEdit);
    renameButton_->setToolTip(hint);
    deleteButton_->setToolTip(hint);
    hint_->setText(hint);
    hint_->setVisible(!hint.isEmpty());
}

// Serves both adding and renaming. It asks for a name until the controller accepts one or the user
// cancels.
void UserManagerDialog::editUser(bool rename)
{
    if (!(rename ? renameButton_ : addButton_)->isEnabled()) {
        return;
    }
    // Read once before the prompt, so that each retry renames the same user.
    const QString selected = selectedUserName();
    const QString title = dialogText(rename ? DialogText::RenameUserTitle : DialogText::AddUser);
    QString text = rename ? selected : QString();
    for (;;) {
        bool ok = false;
        // The entry is passed back as the initial text, so after a refusal the user corrects it
        // and need not type it again. " Anna " becomes "Anna"; an empty name is not filtered here
        // but goes to the controller like any other.
        text = QInputDialog::getText(this, title, dialogText(DialogText::UserNamePrompt), QLineEdit::Normal, text, &ok)
                   .trimmed();
        if (!ok) {
            return;
        }
        QString error;
        if (rename ? controller_->renameUser(selected, text, &error) : controller_->addUser(text, &error)) {
            // Selects the user under the new name.
            reloadUsers(text);
            return;
        }
        QMessageBox::warning(this, title, error, QMessageBox::Ok);
    }
}

// Asks for confirmation, then leaves the deletion to the controller. The backup folder is worked
// out here just to name it in the question.
void UserManagerDialog::deleteSelectedUser()
{
    if (!deleteButton_->isEnabled()) {
        return;
    }
    const QString selected = selectedUserName();
    const QString title = dialogText(DialogText::DeleteUser);
    const QString backupDir = QDir(dataRootDir()).filePath(QLatin1String(kDeletedUsersFolder));
    QMessageBox question(QMessageBox::Question, title,
                         dialogText(DialogText::DeleteUserQuestion).arg(selected, backupDir), QMessageBox::NoButton,
                         this);
    // Plain text shows a user name containing markup characters literally; the automatic format
    // could render it as rich text.
    question.setTextFormat(Qt::PlainText);
    QPushButton* cancel = question.addButton(dialogText(DialogText::Cancel), QMessageBox::RejectRole);
    QPushButton* remove = question.addButton(dialogText(DialogText::Delete), QMessageBox::DestructiveRole);
    // Enter cancels by default, so deleting takes a deliberate choice.
    question.setDefaultButton(cancel);
    question.exec();
    // Compares with the Delete button itself, so closing the box with Escape counts as a refusal
    // too.
    if (question.clickedButton() != remove) {
        return;
    }
    QString error;
    if (controller_->deleteUser(selected, &error)) {
        reloadUsers(QString());
    } else {
        QMessageBox::warning(this, title, error, QMessageBox::Ok);
    }
}

}  // namespace tav
