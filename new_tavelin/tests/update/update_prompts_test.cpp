/*
 * Checks the message boxes around an update and the hand-off to the installer, using the real
 * service and a local server. The prompts block until they are answered, so a test first arms a
 * timer that finds the box, records what it shows and clicks a button, and only then calls the
 * prompt. Afterwards it compares the recorded box, the service's state and the number of installer
 * requests. On the platform these tests run on no installer is started, so the launch is expected
 * to fail and the application to go on running.
 */
#include "update_test_fixture.h"

#include "update/selfupdate/update_prompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace tav::test {
namespace {

using S = UpdateService;

// What a message box showed before the test answered it.
struct ShownBox {
    // Stays false when no box appeared. Tests check it before the other fields, which would
    // otherwise just hold their defaults.
    bool shown = false;
    QString title;
    QString text;
    QString informativeText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
};

// Adds the box-answering timer to the service fixture. answerNextBox() must be called before the
// prompt, because the prompt does not return while its box is open; the timer still fires inside
// the box's own event loop.
class UpdatePromptTest : public UpdateServiceTest {
protected:
    // Answers the next modal message box by clicking the button with `answer`; saves a
    // screenshot under the build's test-artefacts folder when `screenshot` is given.
    void answerNextBox(const QString& answer, const QString& screenshot = {})
    {
        // Forgets the previous box, so a test that answers several cannot pass on old values.
        shown = {};
        // Owned by the service, so a timer still polling at the end of a test goes away with it.
        auto* timer = new QTimer(service.get());
        // The count has to outlive this function. It is shared because the lambda's captures are
        // const, while the integer the pointer refers to can still be changed. 500 ticks of 20 ms
        // make the 10 s limit.
        auto deadline = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, answer, screenshot, deadline] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                if (++*deadline > 500) {  // nothing shown within 10 s: stop polling
                    timer->deleteLater();
                }
                return;
            }
            // Stopped before the click, so that a later tick cannot answer a second box.
            // deleteLater() is needed because the timer owns the lambda that is running now.
            timer->stop();
            timer->deleteLater();
            shown.shown = true;
            shown.title = box->windowTitle();
            shown.text = box->text();
            shown.informativeText = box->informativeText();
            shown.icon = box->icon();
            for (QAbstractButton* button : box->buttons()) {
                shown.buttons << button->text();
            }
            if (box->defaultButton()) {
                shown.defaultButton = box->defaultButton()->text();
            }
            if (!screenshot.isEmpty()) {
                QDir().mkpath(QStringLiteral(TAV_TEST_ARTEFACTS_DIR));
                box->grab().save(QStringLiteral(TAV_TEST_ARTEFACTS_DIR "/") + screenshot);
            }
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == answer) {
                    button->click();
                    // Leaves at once, since the click has closed the box and reject() below is
                    // only for a missing button.
                    return;
                }
            }
            // No button has the wanted text. Closing the box anyway lets the blocked prompt
            // return, so the test can go on to its checks instead of hanging.
            box->reject();
        });
        timer->start(20);
    }

    ShownBox shown;
};

TEST_F(UpdatePromptTest, ReadyPromptHasOneButtonAndStartsNoDownload)
{
    serveManifest(newerManifest());
    serveInstaller(installerBytes());
    // The cached file makes the check end in Ready without a download, which selects the prompt
    // with a single button.
    writeCacheFile(QLatin1String(kInstallerName), installerBytes());
    checkAndWait(S::Ready);

    answerNextBox(QStringLiteral("知道了"), QStringLiteral("update_prompt_ready.png"));
    promptUpdateAvailable(service.get(), nullptr);
    ASSERT_TRUE(shown.shown);
    EXPECT_EQ(shown.title, QStringLiteral("Tavelin 更新"));
    EXPECT_EQ(shown.icon, QMessageBox::Information);
    EXPECT_EQ(shown.text, QStringLiteral("检测到新版本 1.7.0（当前 1.6.4），安装包已下载完成。\n"
                                         "可在 帮助 → 关于 → 上位机版本 页点击“立即更新”进行安装。"));
    EXPECT_EQ(shown.informativeText, QStringLiteral("Faster start"));
    EXPECT_EQ(shown.buttons, QStringList{"知道了"});
    // Gives a download started by mistake time to reach the server before the requests are
    // counted.
    QTest::qWait(50);
    EXPECT_EQ(requestsTo(installerRoute()), 0);
    EXPECT_EQ(service->state(), S::Ready);
}

TEST_F(UpdatePromptTest, AvailablePromptDownloadsOnlyOnDownload)
{
    serveManifest(newerManifest());
    serveInstaller(installerBytes());
    checkAndWait(S::Available);

    answerNextBox(QStringLiteral("暂不"), QStringLiteral("update_prompt_available.png"));
    promptUpdateAvailable(service.get(), nullptr);
    ASSERT_TRUE(shown.shown);
    EXPECT_EQ(shown.text, QStringLiteral("检测到新版本 1.7.0（当前 1.6.4）。\n是否下载？下载在后台进行，不影响使用；"
                                         "进度可在 关于 → 上位机版本 页查看，下载完成后在该页点击“立即更新”。"));
    EXPECT_EQ(shown.buttons.size(), 2);
    // Checked without regard to order, because QMessageBox arranges its buttons by the platform's
    // convention.
    EXPECT_TRUE(shown.buttons.contains(QStringLiteral("下载")) && shown.buttons.contains(QStringLiteral("暂不")));
    EXPECT_EQ(shown.defaultButton, QStringLiteral("下载"));
    QTest::qWait(50);
    EXPECT_EQ(requestsTo(installerRoute()), 0);
    EXPECT_EQ(service->state(), S::Available);

    // Declining left the service in Available, so the same prompt can be shown again and accepted
    // this time.
    answerNextBox(QStringLiteral("下载"));
    promptUpdateAvailable(service.get(), nullptr);
    ASSERT_TRUE(waitForState(S::Ready));
    EXPECT_EQ(requestsTo(installerRoute()), 1);
}

TEST_F(UpdatePromptTest, NoPromptWithoutANewerVersion)
{
    QJsonObject manifest = newerManifest();
    manifest.insert("version", "1.6.4");
    serveManifest(manifest);
    checkAndWait(S::UpToDate);
    // Armed so that an unexpected box would be recorded and closed instead of blocking the test.
    answerNextBox(QStringLiteral("下载"));
    promptUpdateAvailable(service.get(), nullptr);
    promptUpdateAvailable(nullptr, nullptr);
    EXPECT_FALSE(shown.shown);
}

TEST_F(UpdatePromptTest, InstallerHandOffIsRefusedHereAndTheApplicationKeepsRunning)
{
    serveManifest(newerManifest());
    serveInstaller(installerBytes());
    // Without a service the call returns false and shows no box; no answer is armed for it.
    EXPECT_FALSE(installUpdateAndQuit(nullptr, nullptr));

    // The steps depend on their order: each arranges its state from the one before, from Available
    // through a failed download to Ready. A warning shows the service's own error after a failure
    // and a general text otherwise.
    struct Step {
        const char* name;
        std::function<void()> arrange;
        S::State state;
        QString warning;
    } const kSteps[] = {
        {"available", [this] { checkAndWait(S::Available); }, S::Available,
         QStringLiteral("无法启动更新程序，请稍后重试。")},
        {"failed download shows its error",
         [this] {
             // Five bytes match neither the size nor the digest in the manifest, so the finished
             // download is discarded.
             route(installerRoute(), [](const HttpRequest&) { return HttpResponse{200, {}, "short"}; });
             service->startDownload();
             ASSERT_TRUE(waitForState(S::Failed));
         },
         S::Failed, QStringLiteral("verify failed (size/sha256 mismatch), installer discarded")},
        {"ready with a verified installer: no installer runs on this platform",
         [this] {
             writeCacheFile(QLatin1String(kInstallerName), installerBytes());
             checkAndWait(S::Ready);
         },
         S::Ready, QStringLiteral("无法启动更新程序，请稍后重试。")},
    };
    bool quitRequested = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, service.get(), [&] { quitRequested = true; });
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.name);
        step.arrange();
        // Needed even after the waits in arrange(): a failed ASSERT there leaves only the lambda,
        // not the test.
        ASSERT_EQ(service->state(), step.state);
        answerNextBox(QStringLiteral("OK"));
        EXPECT_FALSE(installUpdateAndQuit(service.get(), nullptr));
        ASSERT_TRUE(shown.shown);
        EXPECT_EQ(shown.title, QStringLiteral("Tavelin 更新"));
        EXPECT_EQ(shown.text, step.warning);
        EXPECT_EQ(service->state(), step.state);
    }
    // Lets queued events run before the flag is read.
    QTest::qWait(20);
    EXPECT_FALSE(quitRequested);
}

TEST_F(UpdatePromptTest, LaunchRequiresAnUnchangedInstallerInTheCache)
{
    serveManifest(newerManifest());
    writeCacheFile(QLatin1String(kInstallerName), installerBytes());
    checkAndWait(S::Ready);

    QByteArray spoiled = installerBytes();
    spoiled[7] = char(spoiled[7] ^ 0x20);
    // The state is still Ready from the earlier check, so only a fresh verification at launch can
    // notice the change. One flipped bit leaves the size as it was.
    writeCacheFile(QLatin1String(kInstallerName), spoiled);  // changed after it was verified
    LogCapture log;
    EXPECT_FALSE(service->launchInstaller());
    EXPECT_FALSE(log.contains(QStringLiteral("[update] launching installer:")));

    // With the original bytes back the file passes again and the launch gets as far as logging its
    // command, which the captured lines prove even though the call returns false.
    writeCacheFile(QLatin1String(kInstallerName), installerBytes());
    EXPECT_FALSE(service->launchInstaller());  // built, but nothing is started here
    EXPECT_TRUE(log.contains(QStringLiteral("[update] install dir: <installer previous dir>")));
    EXPECT_TRUE(log.contains(QStringLiteral("[update] launching installer: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("/CURRENTUSER")));
}

}  // namespace
}  // namespace tav::test
