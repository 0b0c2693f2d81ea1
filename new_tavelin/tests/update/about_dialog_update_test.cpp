// The about dialog's update box against the real update service and a local update server.
#include "../core/core_test_support.h"
#include "core/controller/app_controller.h"
#include "dialogs/about_dialog.h"
#include "update_test_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace tav::test {
namespace {

using S = UpdateService;

// Puts an about dialog on top of the update service fixture. openDialog is a separate call and not
// part of SetUp, so a test can bring the service to some state first and then see what a newly
// opened dialog shows for it.
class AboutDialogUpdateTest : public UpdateServiceTest {
protected:
    // Widgets are found by object name, so these names are a contract with the dialog: a renamed
    // label makes findChild return null here.
    QString status() const { return dialog->findChild<QLabel*>("updateStatus")->text(); }
    QPushButton* button(const char* name) const { return dialog->findChild<QPushButton*>(name); }

    // The dialog's firmware pages need a controller; the update box does not use it.
    void openDialog()
    {
        env = std::make_unique<TempAppEnv>();
        controller = std::make_unique<AppController>();
        dialog = std::make_unique<AboutDialog>(controller.get());
    }
    void TearDown() override
    {
        // The dialog was handed a raw pointer to the controller, so it goes first, and the
        // environment outlives both. Resetting an empty pointer does nothing, so a test that
        // opened no dialog also ends here without harm.
        dialog.reset();
        controller.reset();
        env.reset();
        UpdateServiceTest::TearDown();
    }

    std::unique_ptr<TempAppEnv> env;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<AboutDialog> dialog;
};

TEST_F(AboutDialogUpdateTest, FollowsTheServiceFromOfferToReady)
{
    openDialog();
    EXPECT_EQ(status(), "尚未检查更新");
    EXPECT_TRUE(button("checkUpdateButton")->isEnabled());

    serveManifest(newerManifest());
    button("checkUpdateButton")->click();
    ASSERT_TRUE(waitForState(S::Available));
    EXPECT_EQ(status(), "发现新版本 1.7.0，点击“下载更新”在后台下载");
    EXPECT_FALSE(button("downloadUpdateButton")->isHidden());

    // Half the installer, then the server holds the connection: the box shows the transfer.
    route(installerRoute(), [](const HttpRequest&) {
        // The response carries the full installer but sends half its bytes, which is where the 50%
        // and the 0.5 of 1.0 MB below come from.
        HttpResponse response{200, {}, installerBytes()};
        response.sendBodyBytes = installerBytes().size() / 2;
        response.stallAfterSend = true;
        return response;
    });
    button("downloadUpdateButton")->click();
    // The byte count is the service's own. The further 20 ms of event loop give the dialog time to
    // show it before its texts are read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->bytesReceived() == installerBytes().size() / 2; }, 10000));
    QTest::qWait(20);
    EXPECT_EQ(status(), "正在下载新版本 1.7.0：50%（0.5 MB / 1.0 MB）");
    EXPECT_EQ(dialog->findChild<QProgressBar*>("updateProgress")->value(), 50);
    EXPECT_FALSE(button("checkUpdateButton")->isEnabled());
    EXPECT_TRUE(button("downloadUpdateButton")->isHidden());
    EXPECT_TRUE(button("installUpdateButton")->isHidden());

    ASSERT_TRUE(waitForState(S::Failed));  // the stalled transfer times out
    EXPECT_EQ(button("downloadUpdateButton")->text(), "重新下载");
    EXPECT_TRUE(status().startsWith("新版本 1.7.0 下载失败，可重试（"));

    // Replaces the stalling route, so the same button, now labelled as a retry, can finish the
    // transfer.
    serveInstaller(installerBytes());
    button("downloadUpdateButton")->click();
    ASSERT_TRUE(waitForState(S::Ready));
    EXPECT_EQ(status(), "新版本 1.7.0 已下载并校验通过，点击“立即更新”静默安装并重启");
    EXPECT_EQ(dialog->findChild<QProgressBar*>("updateProgress")->value(), 100);
    EXPECT_TRUE(button("installUpdateButton")->isEnabled());
    EXPECT_FALSE(button("installUpdateButton")->isHidden());
}

TEST_F(AboutDialogUpdateTest, AFailedInstallerLaunchGivesTheButtonBack)
{
    // The service reaches Ready before the dialog exists, so the dialog has to take its state from
    // the service when it opens and cannot rely on a change signal.
    serveManifest(newerManifest());
    serveInstaller(installerBytes());
    checkAndWait(S::Available);
    service->startDownload();
    ASSERT_TRUE(waitForState(S::Ready));
    openDialog();
    QPushButton* install = button("installUpdateButton");
    ASSERT_TRUE(install->isEnabled());

    // The installer hand-off cannot run here; the warning is answered.
    bool disabledDuringLaunch = false;
    QString warning;
    QTimer answer;
    answer.setInterval(10);
    // click() does not return while the modal box is open, so the box has to be answered from a
    // timer that fires in its event loop. The button is sampled at that moment because it is
    // enabled again once click() returns.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            disabledDuringLaunch = !install->isEnabled();
            warning = box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start();
    install->click();
    answer.stop();
    // A text here proves that the timer really met a message box.
    EXPECT_FALSE(warning.isEmpty());
    EXPECT_TRUE(disabledDuringLaunch);
    // The download stays Ready, so another launch needs no new transfer.
    EXPECT_EQ(service->state(), S::Ready);
    EXPECT_TRUE(install->isEnabled());
}

}  // namespace
}  // namespace tav::test
