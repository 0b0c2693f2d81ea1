// The window's commands (top bar, transport bar, run page, dialogs).
#include "mainwindow/main_window.h"

#include "calibengine/calibengine.h"
#include "core/controller/app_controller.h"
#include "core/controller/startup.h"
#include "core/text_table.h"
#include "dialogs/about_dialog.h"
#include "dialogs/advanced_config_dialog.h"
#include "dialogs/settings_dialog.h"
#include "ikengine/tv_ik.h"
#include "mainwindow/capture_playback_widget.h"
#include "mainwindow/directory_chooser.h"
#include "tavelin_magsensor/runtime.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

namespace tav {
namespace {

// Carries out what the user asks for through the bars, pages and dialogs. A command checks its
// preconditions and then hands the work to the controller, which holds the output configuration
// and the session state. The settings dialog works on a copy of that configuration: it is loaded
// when the dialog opens and written back when the user applies it or toggles UDP sending. Failures
// end in a message box or in the dialog's status line.
constexpr char kAppVersion[] = "1.6.4";
constexpr char kHelpBaseUrl[] = "https://docs.kestrane.com";
constexpr char kHelpPath[] = "/hardware/P3V-glove";
// The developer access code is kept only as its SHA-256 (hex); the setting overrides the default.
constexpr char kDeveloperCodeKey[] = "developer/access_code_sha256";
constexpr char kDefaultDeveloperCodeSha256[] = "d0380a0ddcdd9b6b89af84a89e3d176188404b52c284a9432d0131614ff1dfa5";

// Showing alone would leave a window that is already open behind the others, so it is also raised
// and given the focus.
void showWindow(QWidget* widget)
{
    widget->show();
    widget->raise();
    widget->activateWindow();
}

// A window-modal box with an OK button that deletes itself when closed; details in plain text.
QMessageBox* openNoticeBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                           const char* objectName, const QString& details)
{
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setObjectName(QLatin1String(objectName));
    box->button(QMessageBox::Ok)->setText(Tavelin::tr("确定"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(details);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // open() returns at once instead of waiting for the user, so the caller can still adjust the
    // box through the returned pointer. With WA_DeleteOnClose that pointer must not be kept beyond
    // the closing.
    box->open();
    return box;
}

// Hashes the UTF-8 form of the typed text and compares it with the stored hash. toHex() yields
// lower-case digits, so the stored value is lower-cased first; a stored value that is not 64 hex
// digits matches no input.
bool developerCodeMatches(const QString& entered)
{
    const QByteArray stored =
        QSettings().value(kDeveloperCodeKey, QByteArray(kDefaultDeveloperCodeSha256)).toByteArray().toLower();
    return QCryptographicHash::hash(entered.toUtf8(), QCryptographicHash::Sha256).toHex() == stored;
}

}  // namespace

QString libraryVersionText()
{
    // The multi-argument arg() replaces all places in one pass, so a percent sign inside a version
    // text is not taken for another placeholder.
    return QStringLiteral("rirovoz %1\nikengine %2 (%3)\ncalibengine %4 (%5)")
        .arg(QString::fromUtf8(tavelin_magsensor::runtimeVersion()), QString::fromUtf8(tv_ik_version()),
             QString::fromUtf8(tv_ik_build_time()), QString::fromUtf8(calibengine_version()),
             QString::fromUtf8(calibengine_build_time()));
}

QString helpPageAddress() { return QLatin1String(kHelpBaseUrl) + QLatin1String(kHelpPath); }

QString applicationBuildTime() { return QStringLiteral(TAV_APP_BUILD_TIME); }

QString applicationCommitId() { return QStringLiteral(TAV_APP_COMMIT_ID); }

void MainWindow::choosePlaybackSource()
{
    if (!controller_) {
        return;
    }
    QString start = controller_->outputConfig().storageDirectory;
    if (start.isEmpty()) {
        start = QDir::homePath();
    }
    const QString folder = chooseDirectory(this, Tavelin::tr("选择回放会话目录（CSV）"), start);
    // An empty folder means the chooser was cancelled; the current session stays as it is.
    if (folder.isEmpty()) {
        return;
    }
    QString error;
    if (controller_->enterPlayback(folder, &error)) {
        controller_->setTransportBarVisible(true);
    } else if (!error.isEmpty()) {
        QMessageBox::warning(this, Tavelin::tr("回放"), error, QMessageBox::Ok);
    }
}

// Recording needs a storage directory, so switching on without one is refused. Switching off
// passes through whatever the directory is.
void MainWindow::onRecordToggled(bool recording)
{
    if (!controller_) {
        return;
    }
    if (recording && controller_->outputConfig().storageDirectory.isEmpty()) {
        QMessageBox::warning(this, Tavelin::tr("录制"), Tavelin::tr("请先在设置中配置存储目录。"), QMessageBox::Ok);
        // The user's click has already changed the button; applying the controller's unchanged
        // state brings the transport bar back in line with it.
        if (transportBar_) {
            transportBar_->applyState(controller_->state());
        }
        return;
    }
    controller_->setRecordingEnabled(recording);
}

void MainWindow::onConnectionFailed(const QString& reason)
{
    // Looks for the connection dialog by object name among all descendants of the window. A hidden
    // one does not count, since it could not show the user anything.
    for (const QDialog* dialog : findChildren<QDialog*>(QStringLiteral("deviceConnectionDialog"))) {
        if (dialog->isVisible()) {
            return;  // that dialog reports the failure itself
        }
    }
    openNoticeBox(this, QMessageBox::Warning, Tavelin::tr("设备连接失败"), Tavelin::tr("未能完成设备连接。"),
                  "connectionFailureDialog", reason);
}

void MainWindow::showAbout()
{
    if (!aboutDialog_) {
        return;
    }
    aboutDialog_->setVersionInfo(QLatin1String(kAppVersion), libraryVersionText(), QStringLiteral(TAV_APP_BUILD_TIME),
                                 QStringLiteral(TAV_APP_COMMIT_ID));
    // The hardware panels are brought up to date before the dialog appears, so it does not open
    // with the hands as they were at an earlier visit.
    refreshHardwarePage();
    showWindow(aboutDialog_);
}

void MainWindow::openHelpPage()
{
    const QString address = helpPageAddress();
    if (QDesktopServices::openUrl(QUrl(address))) {
        return;
    }
    // Without a browser nothing would happen: the user learns where the help is instead.
    QMessageBox* box = openNoticeBox(this, QMessageBox::Information, Tavelin::tr("无法打开帮助"),
                                     Tavelin::tr("没有找到可以打开帮助页面的浏览器。请在浏览器中打开下面的地址："),
                                     "helpUnavailableBox", address);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

// A restart would cut off a calibration, a firmware upgrade, a hardware query or a fingertip
// import, so each of them holds it back.
bool MainWindow::isBusyForRestart() const
{
    if (fingertipImportBusy_ || pendingHardwareQueries_ > 0) {
        return true;
    }
    return controller_ && (controller_->state().calibrationBusy || controller_->upgradeSession().isBusy());
}

void MainWindow::requestRestart()
{
    if (isBusyForRestart()) {
        // The texts are looked up for the language that readUiLanguage() returns, not through the
        // usual Tavelin::tr. QT_TRANSLATE_NOOP merely marks the literals for the translation
        // tools.
        const QString language = readUiLanguage();
        QMessageBox box(
            QMessageBox::Information, translateForLanguage(language, QT_TRANSLATE_NOOP("Tavelin", "暂时无法重启")),
            translateForLanguage(language,
                                 QT_TRANSLATE_NOOP("Tavelin", "请先完成当前标定、固件更新或设备操作，再重启软件。")),
            QMessageBox::NoButton, settingsDialog_);
        box.addButton(translateForLanguage(language, QT_TRANSLATE_NOOP("Tavelin", "知道了")), QMessageBox::AcceptRole);
        box.exec();
        return;
    }
    // Settings are written out and recording and session are stopped, in this order, before the
    // event loop is told to end. exit() passes kRestartExitCode to the caller of exec(), which has
    // to act on it.
    QSettings().sync();
    if (controller_) {
        controller_->setRecordingEnabled(false);
        controller_->stopSession();
    }
    QCoreApplication::exit(kRestartExitCode);
}

void MainWindow::openDeveloperConfig()
{
    if (!advancedDialog_) {
        return;
    }
    // A dialog that is already open is brought to the front without asking for the code again.
    if (advancedDialog_->isVisible()) {
        showWindow(advancedDialog_);
        return;
    }
    bool accepted = false;
    const QString code =
        QInputDialog::getText(this, Tavelin::tr("开发者配置"), Tavelin::tr("请输入密码："), QLineEdit::Password, QString(), &accepted);
    if (!accepted) {
        return;
    }
    if (!developerCodeMatches(code)) {
        QMessageBox::warning(this, Tavelin::tr("开发者配置"), Tavelin::tr("密码错误"), QMessageBox::Ok);
        return;
    }
    showWindow(advancedDialog_);
}

void MainWindow::showSettings()
{
    if (!settingsDialog_) {
        return;
    }
    if (controller_) {
        // The form is filled before it is shown, and updateStatus() runs after the baselines are
        // reset so that it works from the new ones.
        settingsDialog_->setPicoAvailable(controller_->trackerService().isPicoReceiving());
        settingsDialog_->loadOutputConfig(controller_->outputConfig());
        resetOutputBaselines();
    }
    showWindow(settingsDialog_);
    updateStatus();
}

// Takes the current totals as the new reference, so differences against them start from zero. It
// uses controller_ unchecked: callers check it first. The route counts must not exceed the eight
// places of prevRouteCounts_.
void MainWindow::resetOutputBaselines()
{
    const OutputCoordinator& output = controller_->outputCoordinator();
    prevSentTotal_ = output.datagramsSent();
    const auto routes = output.routePacketCounts();
    std::copy(routes.begin(), routes.end(), prevRouteCounts_.begin());
}

void MainWindow::applySettingsDialog()
{
    if (!controller_ || !settingsDialog_) {
        return;
    }
    OutputConfig config = settingsDialog_->outputConfig();
    const OutputConfig current = controller_->outputConfig();
    // Sending and recording are switched elsewhere, so their running values replace those from the
    // form; applying an edited address, say, neither starts nor stops either of them.
    config.udpSendEnabled = current.udpSendEnabled;
    config.recordingEnabled = current.recordingEnabled;
    controller_->applyOutputConfig(config);
    settingsDialog_->setUdpSending(config.udpSendEnabled);
}

void MainWindow::toggleUdpSending()
{
    if (!controller_ || !settingsDialog_) {
        return;
    }
    // Starts from the form and not from the running configuration, so edits that were not applied
    // yet take effect together with the toggle.
    OutputConfig config = settingsDialog_->outputConfig();
    const bool sending = controller_->outputConfig().udpSendEnabled;
    // Routes are validated for starting alone; stopping must work even while the form holds an
    // invalid route.
    if (!sending) {
        const QString error = settingsDialog_->validateRoutes();
        if (!error.isEmpty()) {
            settingsDialog_->setSendStatus(error, send_level::kImpossible);
            return;
        }
    }
    config.udpSendEnabled = !sending;
    config.recordingEnabled = controller_->outputConfig().recordingEnabled;
    controller_->applyOutputConfig(config);
    settingsDialog_->setUdpSending(config.udpSendEnabled);
    resetOutputBaselines();
    updateStatus();
}

}  // namespace tav
