// The user manager over the real controller and a temporary data root.
#include "dialogs/user_manager_dialog.h"

#include "core/controller/app_controller.h"
#include "core/controller/startup.h"
#include "modal_answerer.h"
#include "../core/core_test_support.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTranslator>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace tav {

// Sets the controller's flags the way its sessions, calibrations and playback do.
struct AppControllerTestAccess {
    // Returns a reference, so a write changes the controller itself. It emits nothing, though: a
    // test that wants the dialog to notice has to emit stateChanged afterwards.
    static AppState& state(AppController& c) { return c.state_; }
};

namespace {

using test::SeenBox;

const QString kNamePrompt = "用户名（1～64 个字符，支持中文、字母、数字、下划线和短横线）";
const QString kStopHint = "请先停止设备、标定或回放，再管理用户。";
const QString kCurrentUserHint = "当前用户正在使用，切换到其他用户后可重命名或删除。";

// Starts each test with three user folders and alice signed in. That makes 张三 the only user that
// is neither the default nor the current one, and so the one the tests rename and delete.
class UserManagerDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A folder under usersDir() is all it takes for a user to be listed, so no other set-up is
        // needed.
        for (const char* name : {"默认用户", "alice", "张三"}) {
            ASSERT_TRUE(QDir().mkpath(env.usersDir() + "/" + QString::fromUtf8(name)));
        }
        controller = std::make_unique<AppController>();
        QString error;
        ASSERT_TRUE(controller->setCurrentUser("alice", &error)) << error.toStdString();
    }

    // Collects the visible labels, which may carry the " · 当前用户" suffix or be translated. The
    // plain name is in each item's Qt::UserRole.
    QStringList entryTexts(const UserManagerDialog& dialog) const
    {
        QStringList texts;
        const auto* list = dialog.findChild<QListWidget*>("userList");
        for (int row = 0; row < list->count(); ++row) {
            texts << list->item(row)->text();
        }
        return texts;
    }

    // Matches on Qt::UserRole because the label of the signed-in user has a suffix: "alice" would
    // not equal "alice · 当前用户". An unknown name leaves the row as it was and fails the assertion,
    // which returns from this helper only, not from the calling test.
    void select(UserManagerDialog& dialog, const QString& name)
    {
        auto* list = dialog.findChild<QListWidget*>("userList");
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->data(Qt::UserRole).toString() == name) {
                list->setCurrentRow(row);
            }
        }
        ASSERT_EQ(dialog.selectedUserName(), name);
    }

    // Clicks a button and waits until the scripted boxes are answered.
    static void clickAndAnswer(UserManagerDialog& dialog, const char* button, test::ModalAnswerer& answers)
    {
        // The answers must be queued before this call: the boxes open and are answered while the
        // click is being handled, so done() can be checked straight after it.
        auto* target = dialog.findChild<QPushButton*>(button);
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton);
        EXPECT_TRUE(answers.done());
        for (const SeenBox& box : answers.seen()) {
            EXPECT_NE(box.kind, SeenBox::Unexpected) << box.title.toStdString();
        }
    }

    // A snapshot, not a live view: take a new one after each change of selection or state.
    struct Controls {
        bool add;
        bool rename;
        bool remove;
        QString hint;
    };
    static Controls controls(const UserManagerDialog& dialog)
    {
        const auto* hint = dialog.findChild<QLabel*>("userManagementHint");
        const auto* rename = dialog.findChild<QPushButton*>("renameUser");
        const auto* remove = dialog.findChild<QPushButton*>("deleteUser");
        // isVisibleTo() tells whether the label would show if the dialog did, so this also works
        // in tests that never call show(), where isVisible() would be false.
        EXPECT_EQ(hint->isVisibleTo(&dialog), !hint->text().isEmpty());
        // Both tooltips must follow the hint even when it is empty; otherwise an old reason would
        // stay on a button that has become usable.
        EXPECT_EQ(rename->toolTip(), hint->text());
        EXPECT_EQ(remove->toolTip(), hint->text());
        // The order must match the fields of Controls. Three of them are bool, so a swap would
        // still compile.
        return {dialog.findChild<QPushButton*>("addUser")->isEnabled(), rename->isEnabled(), remove->isEnabled(),
                hint->text()};
    }

    // Declared before the controller because members are destroyed in reverse order: the
    // controller goes first, while its data root still exists.
    test::TempAppEnv env;
    std::unique_ptr<AppController> controller;
};

TEST_F(UserManagerDialogTest, ListsUsersAndSetsButtonsAndHintPerSelection)
{
    UserManagerDialog dialog(controller.get(), "alice");
    // Holds only while the dialog class has no Q_OBJECT macro; with one, metaObject() would return
    // the class's own meta-object.
    EXPECT_EQ(dialog.metaObject(), &QDialog::staticMetaObject);
    EXPECT_EQ(dialog.objectName(), "userManager");
    EXPECT_EQ(dialog.windowTitle(), "用户管理");
    EXPECT_EQ(dialog.size(), QSize(520, 430));
    EXPECT_EQ(dialog.minimumSize(), QSize(460, 350));
    EXPECT_EQ(entryTexts(dialog), QStringList({"默认用户", "alice · 当前用户", "张三"}));
    EXPECT_EQ(dialog.selectedUserName(), "alice");
    const auto* list = dialog.findChild<QListWidget*>("userList");
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        // The tooltip is the plain name, without the suffix: for the row "alice · 当前用户" it is
        // "alice".
        EXPECT_EQ(item->toolTip(), item->data(Qt::UserRole).toString());
        EXPECT_EQ(item->sizeHint().height(), 38);
    }
    EXPECT_EQ(list->item(0)->data(Qt::UserRole).toString(), "默认用户");

    struct Case {
        const char* select;
        bool canEdit;
        QString hint;
    } const cases[] = {
        {"默认用户", false, "默认用户需要保留"},
        {"alice", false, kCurrentUserHint},
        {"张三", true, ""},
    };
    // One dialog serves all cases, so this also checks that the hint is replaced, and finally
    // emptied, as the selection moves.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        select(dialog, c.select);
        const Controls now = controls(dialog);
        EXPECT_TRUE(now.add);
        EXPECT_EQ(now.rename, c.canEdit);
        EXPECT_EQ(now.remove, c.canEdit);
        EXPECT_EQ(now.hint, c.hint);
    }

    // A name that is not in the list falls back to the default user rather than to no selection.
    UserManagerDialog unknown(controller.get(), "nobody");
    EXPECT_EQ(unknown.selectedUserName(), "默认用户");
}

TEST_F(UserManagerDialogTest, SignedInDefaultUserShowsBothLabelsAndKeepsTheDefaultHint)
{
    // Here both reasons against editing apply to one user. The label still gains the current-user
    // suffix, but the hint gives the default-user reason, which therefore ranks above the
    // current-user one.
    ASSERT_TRUE(controller->setCurrentUser("默认用户", nullptr));
    UserManagerDialog dialog(controller.get(), "默认用户");
    EXPECT_EQ(entryTexts(dialog), QStringList({"默认用户 · 当前用户", "alice", "张三"}));
    const Controls now = controls(dialog);
    EXPECT_FALSE(now.rename);
    EXPECT_EQ(now.hint, "默认用户需要保留");
}

TEST_F(UserManagerDialogTest, ButtonsFollowTheControllersBusyFlags)
{
    UserManagerDialog dialog(controller.get(), "张三");
    struct Case {
        const char* name;
        // A pointer to member lets one loop body set each flag in turn.
        bool AppState::*flag;
    } const cases[] = {
        {"glove session", &AppState::sessionRunning},
        {"calibration", &AppState::calibrationBusy},
        {"playback", &AppState::playbackOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dot in c.flag binds tighter than .*, so this reads as state(...).*(c.flag) and needs
        // no parentheses.
        AppControllerTestAccess::state(*controller).*c.flag = true;
        emit controller->stateChanged(controller->state());
        Controls now = controls(dialog);
        EXPECT_FALSE(now.add || now.rename || now.remove);
        EXPECT_EQ(now.hint, kStopHint);

        // The stop hint wins over the default user's.
        select(dialog, "默认用户");
        EXPECT_EQ(controls(dialog).hint, kStopHint);
        select(dialog, "张三");

        // Cleared before the next case, so that each flag is shown to block the buttons on its
        // own.
        AppControllerTestAccess::state(*controller).*c.flag = false;
        emit controller->stateChanged(controller->state());
        now = controls(dialog);
        EXPECT_TRUE(now.add && now.rename && now.remove);
        EXPECT_EQ(now.hint, "");
    }
}

TEST_F(UserManagerDialogTest, EmptyUsersFolderInvitesToAddOne)
{
    // Removes the folders after sign-in, so the controller still has alice as its current user
    // while the list has no rows. With no default user to fall back to, the selected name is
    // empty.
    ASSERT_TRUE(QDir(env.usersDir()).removeRecursively());
    UserManagerDialog dialog(controller.get(), "alice");
    EXPECT_TRUE(entryTexts(dialog).isEmpty());
    EXPECT_EQ(dialog.selectedUserName(), "");
    const Controls now = controls(dialog);
    EXPECT_TRUE(now.add);
    EXPECT_FALSE(now.rename || now.remove);
    EXPECT_EQ(now.hint, "还没有用户，点击“新增用户”开始。");
}

TEST_F(UserManagerDialogTest, AddReasksWithTheTrimmedRefusedNameUntilTheControllerTakesIt)
{
    UserManagerDialog dialog(controller.get(), "alice");
    dialog.show();
    test::ModalAnswerer answers;
    // Three boxes in order: the prompt gets " a/b ", the warning refuses it, and the second prompt
    // opens with the trimmed "a/b", which "bob" then replaces.
    answers.answer(" a/b ").acknowledgeWarning().answer("bob");
    clickAndAnswer(dialog, "addUser", answers);

    const auto& seen = answers.seen();
    // An assertion rather than an expectation, because the lines below index the boxes and would
    // read past the end if one were missing.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].kind, SeenBox::Prompt);
    EXPECT_EQ(seen[0].title, "新增用户");
    EXPECT_EQ(seen[0].text, kNamePrompt);
    EXPECT_EQ(seen[0].initial, "");
    EXPECT_EQ(seen[1].title, "新增用户");
    EXPECT_EQ(seen[1].text, "非法用户名");
    EXPECT_EQ(seen[2].initial, "a/b");
    EXPECT_TRUE(QDir(env.usersDir() + "/bob").exists());
    EXPECT_EQ(dialog.selectedUserName(), "bob");
    EXPECT_EQ(controller->currentUser(), "alice");  // adding signs nobody in
}

TEST_F(UserManagerDialogTest, CancelledAddChangesNothing)
{
    UserManagerDialog dialog(controller.get(), "张三");
    dialog.show();
    test::ModalAnswerer cancelled;
    cancelled.cancelPrompt();
    clickAndAnswer(dialog, "addUser", cancelled);
    EXPECT_EQ(QDir(env.usersDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 3);
    EXPECT_EQ(entryTexts(dialog).size(), 3);
    EXPECT_EQ(dialog.selectedUserName(), "张三");
}

TEST_F(UserManagerDialogTest, RenameKeepsTheFolderContentsAndRefusesAnExistingName)
{
    // A file inside the folder tells a real rename from creating an empty folder under the new
    // name.
    QFile file(env.usersDir() + "/张三/left_hand.toml");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("kept");
    file.close();

    UserManagerDialog dialog(controller.get(), "张三");
    dialog.show();
    test::ModalAnswerer answers;
    // "Alice" is refused although only "alice" exists, so the check for taken names ignores case.
    answers.answer("Alice").acknowledgeWarning().answer("李四");
    clickAndAnswer(dialog, "renameUser", answers);

    const auto& seen = answers.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].title, "重命名用户");
    EXPECT_EQ(seen[0].initial, "张三");
    EXPECT_EQ(seen[1].text, "该用户名称已存在");
    EXPECT_EQ(seen[2].initial, "Alice");
    EXPECT_FALSE(QDir(env.usersDir() + "/张三").exists());
    QFile renamed(env.usersDir() + "/李四/left_hand.toml");
    ASSERT_TRUE(renamed.open(QIODevice::ReadOnly));
    EXPECT_EQ(renamed.readAll(), "kept");
    EXPECT_EQ(dialog.selectedUserName(), "李四");
    EXPECT_EQ(entryTexts(dialog), QStringList({"默认用户", "alice · 当前用户", "李四"}));
}

TEST_F(UserManagerDialogTest, DeleteAsksFirstAndMovesTheFolderToTheBackup)
{
    UserManagerDialog dialog(controller.get(), "张三");
    dialog.show();
    const QString question = "删除用户「张三」？\n\n该用户将从列表移除，已有标定数据会备份到：\n" +
                             QDir(env.dataRoot()).filePath("assets/deleted_users");

    // Enter takes the default button, which cancels, as the cancel button does.
    for (const QString& answer : {QString(), QString("取消")}) {
        test::ModalAnswerer answers;
        answers.answerQuestion(answer);
        clickAndAnswer(dialog, "deleteUser", answers);
        ASSERT_EQ(answers.seen().size(), 1u);
        const SeenBox& box = answers.seen()[0];
        EXPECT_EQ(box.title, "删除用户");
        EXPECT_EQ(box.text, question);
        // Plain text keeps a user name containing markup characters from being rendered as rich
        // text.
        EXPECT_EQ(box.format, Qt::PlainText);
        EXPECT_EQ(box.initial, "取消");
        EXPECT_EQ(box.buttons.size(), 2);
        EXPECT_TRUE(box.buttons.contains("删除"));
        EXPECT_TRUE(QDir(env.usersDir() + "/张三").exists());
        EXPECT_EQ(dialog.selectedUserName(), "张三");
    }

    {
        test::ModalAnswerer answers;
        answers.answerQuestion("删除");
        clickAndAnswer(dialog, "deleteUser", answers);
    }
    EXPECT_FALSE(QDir(env.usersDir() + "/张三").exists());
    const QStringList backups = QDir(env.deletedDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(backups.size(), 1);
    // The backup is named after the user, plus an underscore and 32 lowercase hex digits. The
    // digits differ between runs, so only their form is checked.
    EXPECT_TRUE(QRegularExpression("^张三_[0-9a-f]{32}$").match(backups[0]).hasMatch()) << backups[0].toStdString();
    EXPECT_EQ(entryTexts(dialog), QStringList({"默认用户", "alice · 当前用户"}));
    EXPECT_EQ(dialog.selectedUserName(), "默认用户");
}

// A state change the dialog has not heard of yet: the controller's own guard refuses.
TEST_F(UserManagerDialogTest, ControllerRefusalsReachTheUserAndChangeNothing)
{
    UserManagerDialog dialog(controller.get(), "张三");
    dialog.show();
    // Set without emitting stateChanged, so the buttons stay enabled and the clicks below get as
    // far as the controller.
    AppControllerTestAccess::state(*controller).sessionRunning = true;

    {
        test::ModalAnswerer deleting;
        // A refused deletion ends after its warning, giving two boxes. A refused addition asks for
        // the name again, so the script below needs a cancel to leave that loop, giving three.
        deleting.answerQuestion("删除").acknowledgeWarning();
        clickAndAnswer(dialog, "deleteUser", deleting);
        ASSERT_EQ(deleting.seen().size(), 2u);
        EXPECT_EQ(deleting.seen()[1].title, "删除用户");
        EXPECT_EQ(deleting.seen()[1].text, "请先停止当前操作");
        EXPECT_TRUE(QDir(env.usersDir() + "/张三").exists());
        EXPECT_EQ(dialog.selectedUserName(), "张三");
    }
    {
        test::ModalAnswerer adding;
        adding.answer("carol").acknowledgeWarning().cancelPrompt();
        clickAndAnswer(dialog, "addUser", adding);
        ASSERT_EQ(adding.seen().size(), 3u);
        EXPECT_EQ(adding.seen()[1].text, "请先停止当前操作");
        EXPECT_EQ(adding.seen()[2].initial, "carol");
        EXPECT_FALSE(QDir(env.usersDir() + "/carol").exists());
    }

    // Once the dialog knows, its own actions do nothing.
    emit controller->stateChanged(controller->state());
    test::ModalAnswerer none;
    // Called directly because the buttons are now disabled and a click on them would do nothing.
    dialog.editUser(false);
    dialog.editUser(true);
    dialog.deleteSelectedUser();
    // Runs the event loop for a moment, so that a box opened with a delay would be caught too.
    QTest::qWait(50);
    EXPECT_TRUE(none.seen().empty());
    AppControllerTestAccess::state(*controller).sessionRunning = false;
}

TEST_F(UserManagerDialogTest, DoneAcceptsWithTheSelectionAndClosingRejects)
{
    {
        UserManagerDialog dialog(controller.get(), "张三");
        // The timer can fire only once exec() runs the event loop, so the key press reaches a
        // dialog that is already waiting.
        QTimer::singleShot(0, &dialog, [&dialog] { QTest::keyClick(&dialog, Qt::Key_Return); });
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_EQ(dialog.selectedUserName(), "张三");
        // Accepting only reports the selection; it does not sign that user in.
        EXPECT_EQ(controller->currentUser(), "alice");
    }
    UserManagerDialog dialog(controller.get(), "张三");
    QTimer::singleShot(0, &dialog, &QWidget::close);
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
}

TEST_F(UserManagerDialogTest, EnglishCatalogueCoversTheDialogsTexts)
{
    // A default-constructed QLocale copies the current default, which is put back at the end
    // together with removing the translator, so later tests see the source texts again.
    const QLocale previous;
    QTranslator translator;
    ASSERT_TRUE(installTranslation(&translator, "en"));
    {
        // Built after the translator is installed, since its texts are looked up during
        // construction, and closed by the inner scope before the translator is removed.
        UserManagerDialog dialog(controller.get(), "alice");
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), "User management");
        EXPECT_EQ(entryTexts(dialog), QStringList({"Default user", "alice · current user", "张三"}));
        EXPECT_EQ(controls(dialog).hint, "This user is signed in. Switch to another user to rename or delete it.");

        select(dialog, "张三");
        test::ModalAnswerer answers;
        // Questions are answered by the button's visible caption, so the script has to use the
        // translated one.
        answers.answerQuestion("Cancel");
        clickAndAnswer(dialog, "deleteUser", answers);
        ASSERT_EQ(answers.seen().size(), 1u);
        // Only the start is compared, as the full question goes on to name a backup path inside
        // the temporary data root.
        EXPECT_TRUE(answers.seen()[0].text.startsWith("Delete user “张三”?\n\n")) << answers.seen()[0].text.toStdString();

        select(dialog, "alice");
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        const QString artefacts = QStringLiteral(TAV_TEST_ARTEFACTS_DIR);
        QDir().mkpath(artefacts);
        EXPECT_TRUE(dialog.grab().save(artefacts + "/user_manager_en.png"));
    }
    QCoreApplication::removeTranslator(&translator);
    QLocale::setDefault(previous);
}

TEST_F(UserManagerDialogTest, Screenshot)
{
    UserManagerDialog dialog(controller.get(), "张三");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::qWait(100);
    const QString artefacts = QStringLiteral(TAV_TEST_ARTEFACTS_DIR);
    QDir().mkpath(artefacts);
    EXPECT_TRUE(dialog.grab().save(artefacts + "/user_manager.png"));

    // The second picture shows the state with the hint visible and editing disabled; the first,
    // with 张三 selected, has no hint.
    select(dialog, "alice");
    QTest::qWait(50);
    EXPECT_TRUE(dialog.grab().save(artefacts + "/user_manager_signed_in.png"));
}

}  // namespace
}  // namespace tav
