// The settings dialog over temporary INI settings, with its boxes answered by a timer.
#include "dialogs/settings_dialog.h"

#include "dialogs/dark_theme.h"

#include "modal_answerer.h"
#include "../core/core_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <map>

namespace tav {
namespace {

using test::SeenBox;

// Copies the whole default store into an ordered map, so that two dumps can be compared with == to
// show that nothing else was added, changed or removed.
std::map<QString, QVariant> settingsDump()
{
    QSettings settings;
    std::map<QString, QVariant> dump;
    for (const QString& key : settings.allKeys()) {
        dump[key] = settings.value(key);
    }
    return dump;
}

// Finds a route's check box by its Chinese label, so it works only while the dialog is
// untranslated. Channels count from 1 and route slots from 0: channel 3 is routes[2]. Returns null
// when there is no such row.
QCheckBox* channelBox(const SettingsDialog& dialog, int channel)
{
    for (QCheckBox* box : dialog.findChildren<QCheckBox*>()) {
        if (box->text() == QStringLiteral("通道 %1").arg(channel)) {
            return box;
        }
    }
    return nullptr;
}

// Counts up from channel 1 and stops at the first number without a box. A removed row still counts
// until its widgets are really deleted.
int channelCount(const SettingsDialog& dialog)
{
    int count = 0;
    while (channelBox(dialog, count + 1)) {
        ++count;
    }
    return count;
}

// Finds the port field by its placeholder, which is the slot's default port: slot 3 has "15004".
// The text typed in the field plays no part, so this also works for a changed port.
QLineEdit* portField(const SettingsDialog& dialog, int slot)
{
    for (auto* edit : dialog.findChildren<QLineEdit*>()) {
        if (edit->placeholderText() == QString::number(15001 + slot)) {
            return edit;
        }
    }
    return nullptr;
}

// Being editable is what marks a rate box here. The first one found is used as the box of row one.
QComboBox* firstRateBox(const SettingsDialog& dialog)
{
    for (auto* box : dialog.findChildren<QComboBox*>()) {
        if (box->isEditable()) {
            return box;
        }
    }
    return nullptr;
}

// Takes the first label with any text under the send button's parent. Empty labels are skipped, so
// the status must have some text when this is called.
QLabel* statusLabel(const SettingsDialog& dialog)
{
    auto* button = dialog.findChild<QPushButton*>("udpSendToggle");
    for (auto* label : button->parentWidget()->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            return label;
        }
    }
    return nullptr;
}

// Puts the given routes in slots 0, 1 and so on, and switches the other slots off so that they
// cannot affect the validation. The list must not be longer than kUdpRouteCount.
OutputConfig routesConfig(std::initializer_list<OutputRouteConfig> routes)
{
    OutputConfig config;
    int slot = 0;
    for (const OutputRouteConfig& route : routes) {
        config.routes[slot++] = route;
    }
    for (; slot < kUdpRouteCount; ++slot) {
        config.routes[slot].enabled = false;
    }
    return config;
}

TEST(SettingsDialog, EmptySettingsShowFourRoutesAndWriteNothing)
{
    test::TempAppEnv env;
    QSettings().setValue("output/udp_send_hz", 90);
    QSettings().setValue("other/key", 3);
    auto before = settingsDump();
    // The one change expected on opening: the dialog drops the stored send rate, and row one shows
    // 120 rather than 90. The unrelated key must survive.
    before.erase("output/udp_send_hz");

    SettingsDialog dialog;
    EXPECT_EQ(settingsDump(), before);
    // Fatal, because the lines below dereference the boxes of channels 1 to 4.
    ASSERT_EQ(channelCount(dialog), 4);
    EXPECT_TRUE(channelBox(dialog, 1)->isChecked());
    const OutputConfig config = dialog.outputConfig();
    EXPECT_TRUE(config.routes[0].enabled);
    EXPECT_EQ(config.routes[0].ip, "127.0.0.1");
    EXPECT_EQ(config.routes[0].port, 15001);
    EXPECT_EQ(config.routes[0].rateHz, 120);
    EXPECT_EQ(config.routes[0].mode, 0);
    for (int slot = 1; slot < 4; ++slot) {
        EXPECT_FALSE(channelBox(dialog, slot + 1)->isChecked());
        // The dialog is never shown, so isVisible() would be false for every field. isHidden()
        // tells whether the field itself was hidden.
        EXPECT_TRUE(portField(dialog, slot)->isHidden()) << slot;
        // An unticked row hides its port field but still reports its default port, 15002 for slot
        // 1.
        EXPECT_EQ(config.routes[slot].port, 15001 + slot);
    }
    EXPECT_EQ(statusLabel(dialog)->text(), "已配置 1 路，频率每次打开软件回到 120 Hz。");
    EXPECT_TRUE(statusLabel(dialog)->styleSheet().contains("#22C55E"));
    EXPECT_EQ(config.storageDirectory, env.dataRoot());
    // Index 0 reads as false. A box with nothing selected has index -1, which reads as true and
    // would fail.
    EXPECT_FALSE(dialog.findChild<QComboBox*>("uiLanguage")->currentIndex());
}

// The three old single-route keys supply row one as long as they are stored. Opening the dialog
// only reads them; the first edit writes the numbered route keys and removes the old ones.
TEST(SettingsDialog, LegacyRouteFeedsRowOneUntilTheFirstEdit)
{
    test::TempAppEnv env;
    QSettings().setValue("output/udp_mode", 3);
    QSettings().setValue("output/udp_target_ip", "10.0.0.7");
    QSettings().setValue("output/udp_target_port", 16000);
    QSettings().setValue("output/record_file_format", 7);

    SettingsDialog dialog;
    QSignalSpy changed(&dialog, &SettingsDialog::settingsChanged);
    const OutputConfig config = dialog.outputConfig();
    EXPECT_TRUE(config.routes[0].enabled);
    EXPECT_EQ(config.routes[0].mode, 3);
    EXPECT_EQ(config.routes[0].ip, "10.0.0.7");
    EXPECT_EQ(config.routes[0].port, 16000);
    // The stored format 7 is read as 0, but the stored value itself is not corrected.
    EXPECT_EQ(config.recordFileFormat, 0);
    EXPECT_TRUE(env.hasSetting("output/udp_mode"));

    channelBox(dialog, 3)->click();
    // One edit gives one signal, although it writes the keys of several rows.
    EXPECT_EQ(changed.count(), 1);
    for (const char* key : {"output/udp_mode", "output/udp_target_ip", "output/udp_target_port"}) {
        EXPECT_FALSE(env.hasSetting(key)) << key;
    }
    EXPECT_EQ(env.setting("output/route/0/mode").toInt(), 3);
    EXPECT_EQ(env.setting("output/route/0/ip").toString(), "10.0.0.7");
    EXPECT_TRUE(env.setting("output/route/2/enabled").toBool());
    // The edit touched only channel 3, yet every row shown is saved, with its default port if it
    // has no other. With four rows nothing is written for slot 4.
    EXPECT_EQ(env.setting("output/route/3/port").toInt(), 15004);
    EXPECT_FALSE(env.hasSetting("output/route/4/port"));
    EXPECT_EQ(env.setting("output/record_file_format").toInt(), 7);  // kept until the user changes it
}

// The highest stored slot decides the number of rows, so slot 5 gives six rows and the gaps
// between are filled with defaults. A slot without a stored enabled value is on for row one and
// off for the others.
TEST(SettingsDialog, StoredRouteSlotsSetTheRowCount)
{
    test::TempAppEnv env;
    QSettings().setValue("output/route/0/port", 15100);
    QSettings().setValue("output/route/5/port", 15200);
    QSettings().setValue("output/route/5/ip", "192.168.1.9");

    SettingsDialog dialog;
    ASSERT_EQ(channelCount(dialog), 6);
    const OutputConfig config = dialog.outputConfig();
    EXPECT_TRUE(config.routes[0].enabled);
    EXPECT_EQ(config.routes[0].port, 15100);
    EXPECT_FALSE(config.routes[3].enabled);
    EXPECT_EQ(config.routes[3].port, 15004);
    EXPECT_FALSE(config.routes[5].enabled);
    EXPECT_EQ(config.routes[5].ip, "192.168.1.9");
    EXPECT_EQ(config.routes[5].port, 15200);

    // Removing rows down to one, then once more, does nothing more; eight rows hide the add button.
    auto* remove = dialog.findChild<QPushButton*>("removeUdpRoute");
    auto* add = dialog.findChild<QPushButton*>("addUdpRoute");
    // Six rows and six clicks: five remove a row and the sixth finds only one left.
    for (int i = 0; i < 6; ++i) {
        remove->click();
    }
    // No event loop runs here, so removed rows would wait for deletion and channelCount() would
    // still find their boxes. This delivers the pending deletions at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(channelCount(dialog), 1);
    EXPECT_FALSE(remove->isEnabled());
    // Removing a row also removes its stored keys. Otherwise slot 5 would bring back six rows at
    // the next opening.
    EXPECT_FALSE(env.hasSetting("output/route/5/port"));
    // One row plus seven makes the eight rows at which the add button disappears.
    for (int i = 0; i < 7; ++i) {
        add->click();
    }
    EXPECT_EQ(channelCount(dialog), 8);
    EXPECT_TRUE(add->isHidden());
}

// Addresses are checked on all enabled routes before any port, so port 0 on channel 1 gives way to
// a blank address on channel 2. A repeated port is blamed on the later channel. Disabled routes
// are ignored, even for repeated ports, but at least one route must be enabled.
TEST(SettingsDialog, ValidateRoutesReportsTheFirstProblem)
{
    test::TempAppEnv env;
    auto route = [](bool on, const char* ip, int port) {
        OutputRouteConfig r;
        r.enabled = on;
        r.ip = QString::fromUtf8(ip);
        r.port = port;
        return r;
    };
    struct Case {
        OutputConfig config;
        QString error;
    };
    // The port limits are tested on both sides: 0 and 65536 fail while 65535 passes. An address of
    // spaces counts as missing, and the IPv6 address ::1 is accepted.
    const Case cases[] = {
        {routesConfig({route(true, "127.0.0.1", 15001), route(true, "127.0.0.1", 15001)}),
         "通道 2 的端口无效，或与另一路重复"},
        {routesConfig({route(true, "127.0.0.1", 0)}), "通道 1 的端口无效，或与另一路重复"},
        {routesConfig({route(true, "127.0.0.1", 65536)}), "通道 1 的端口无效，或与另一路重复"},
        {routesConfig({route(true, "127.0.0.1", 65535)}), ""},
        {routesConfig({route(true, "127.0.0.1", 0), route(true, "   ", 15002)}), "通道 2 没有目标地址"},
        {routesConfig({route(false, "", 0), route(false, "127.0.0.1", 15002)}), "请勾选至少一路发送"},
        {routesConfig({route(false, "", 15001), route(true, "10.0.0.2", 15001)}), ""},
        {routesConfig({route(true, "999.1.1.1", 15001)}), "通道 1 的目标地址不是有效的 IP 地址"},
        {routesConfig({route(true, "127.0.0.1", 0), route(true, "h", 15002)}), "通道 2 的目标地址不是有效的 IP 地址"},
        {routesConfig({route(false, "h", 15001), route(true, "::1", 15002)}), ""},
    };
    for (const Case& c : cases) {
        SettingsDialog dialog;
        dialog.loadOutputConfig(c.config);
        EXPECT_EQ(dialog.validateRoutes(), c.error) << c.error.toStdString();
        // The send button must be enabled exactly when there is no error text.
        EXPECT_EQ(dialog.findChild<QPushButton*>("udpSendToggle")->isEnabled(), c.error.isEmpty());
    }
}

TEST(SettingsDialog, RouteRowShowsTheAddressTheOutputUses)
{
    test::TempAppEnv env;
    OutputConfig config = routesConfig({{true, 0, 120, QStringLiteral("999.1.1.1"), 15001}});
    SettingsDialog dialog;
    dialog.loadOutputConfig(config);
    // Collects the labels anew on each call, so it sees the texts as they are after an edit.
    const auto shown = [&](const QString& text) {
        const auto labels = dialog.findChildren<QLabel*>();
        return std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == text; });
    };
    // A stored address that is no IP address: the route goes to the local host, and says so.
    EXPECT_TRUE(shown("120 Hz · 127.0.0.1:15001"));
    EXPECT_EQ(statusLabel(dialog)->text(), "通道 1 的目标地址不是有效的 IP 地址");
    EXPECT_FALSE(dialog.findChild<QPushButton*>("udpSendToggle")->isEnabled());

    QLineEdit* address = nullptr;
    // The address field is picked out by the text it holds, so this has to come before that text
    // is changed.
    for (auto* edit : dialog.findChildren<QLineEdit*>()) {
        if (edit->text() == "999.1.1.1") {
            address = edit;
        }
    }
    ASSERT_TRUE(address);
    address->setText("10.0.0.9");
    // setText() does not emit editingFinished, which normally comes from Enter or from leaving the
    // field. Emitting it here makes the dialog take over the new address.
    emit address->editingFinished();
    EXPECT_TRUE(shown("120 Hz · 10.0.0.9:15001"));
    EXPECT_TRUE(dialog.findChild<QPushButton*>("udpSendToggle")->isEnabled());
}

// A rate is either an entry of the list or typed text. Typed text may have spaces around it and a
// Hz suffix in any case; the number is limited to 1 to 240, and text without a number gives 120.
TEST(SettingsDialog, RouteRateReadsEntriesAndTypedText)
{
    test::TempAppEnv env;
    SettingsDialog dialog;
    QComboBox* box = firstRateBox(dialog);
    ASSERT_TRUE(box);
    EXPECT_EQ(readRouteRate(nullptr), 120);
    selectRouteRate(box, 180);
    EXPECT_EQ(box->currentData().toInt(), 180);
    // 150 is not in the list, so no entry is selected and the number stands as typed text, which
    // readRouteRate() must still read.
    selectRouteRate(box, 150);
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(box->currentText(), "150");
    EXPECT_EQ(readRouteRate(box), 150);
    const std::pair<const char*, int> typed[] = {{" 90 HZ ", 90}, {"abc", 120}, {"999", 240}, {"0", 1}, {"60hz", 60}};
    for (const auto& [text, rate] : typed) {
        // Clears the selection first, so that the rate must come from the typed text and not from
        // an entry.
        box->setCurrentIndex(-1);
        box->setEditText(QString::fromUtf8(text));
        EXPECT_EQ(readRouteRate(box), rate) << text;
    }
}

TEST(SettingsDialog, LoadedConfigComesBackAndPicoLossSwitchesOnce)
{
    test::TempAppEnv env;
    OutputConfig config;
    // The values are enabled, mode, rate, address and port, in that order. Slot 6 is the highest
    // one enabled, which is why seven rows are expected below.
    config.routes[0] = {true, 4, 200, "10.1.1.1", 16001};
    config.routes[2] = {true, 2, 150, "10.1.1.2", 16002};
    config.routes[6] = {true, 2, 240, "10.1.1.3", 16003};
    // Only the rate of this slot is changed, to show that a route keeps its values without being
    // set up in full.
    config.routes[3].rateHz = 180;
    config.storageDirectory = "/tmp/somewhere";
    config.recordFileFormat = 1;
    config.udpSendEnabled = true;
    {
        SettingsDialog dialog;
        // Mode 2 depends on this flag, so it is set before the config with mode 2 on slots 2 and 6
        // is loaded.
        dialog.setPicoAvailable(true);
        dialog.loadOutputConfig(config);
        const OutputConfig back = dialog.outputConfig();
        EXPECT_EQ(channelCount(dialog), 7);
        // Goes through all slots, including the one after the seven rows shown, so a slot without
        // a row must come back unchanged too.
        for (int slot = 0; slot < kUdpRouteCount; ++slot) {
            const OutputRouteConfig& a = config.routes[slot];
            const OutputRouteConfig& b = back.routes[slot];
            EXPECT_EQ(std::tie(a.enabled, a.mode, a.rateHz, a.ip, a.port),
                      std::tie(b.enabled, b.mode, b.rateHz, b.ip, b.port))
                << slot;
        }
        EXPECT_EQ(back.storageDirectory, config.storageDirectory);
        EXPECT_EQ(back.recordFileFormat, 1);
        EXPECT_TRUE(back.udpSendEnabled);
        EXPECT_EQ(dialog.findChild<QPushButton*>("udpSendToggle")->text(), "停止发送");

        QSignalSpy changed(&dialog, &SettingsDialog::settingsChanged);
        dialog.setPicoAvailable(false);
        // Two routes fall back from mode 2 to mode 0, but they share a single signal, and both new
        // modes are already saved by then.
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(dialog.outputConfig().routes[2].mode, 0);
        EXPECT_EQ(dialog.outputConfig().routes[6].mode, 0);
        EXPECT_EQ(env.setting("output/route/2/mode").toInt(), 0);
        EXPECT_EQ(env.setting("output/route/6/mode").toInt(), 0);
        // Nothing is left to switch the second time, so no further signal may come.
        dialog.setPicoAvailable(false);
        EXPECT_EQ(changed.count(), 1);
    }
}

TEST(SettingsDialog, StatusLineFollowsSendingAndOverrides)
{
    test::TempAppEnv env;
    SettingsDialog dialog;
    // One packet rate for each slot. The total in the status line is their sum, here 118.
    const int rates[kUdpRouteCount] = {118, 0, 0, 0, 0, 0, 0, 0};
    dialog.setUdpSending(true);
    dialog.setRoutePacketRates(rates);
    EXPECT_EQ(statusLabel(dialog)->text(), "已配置 1 路 · 总 118 pkt/s");
    auto labels = dialog.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text() == "120 Hz · 127.0.0.1:15001 · 118 pkt/s" && l->styleSheet().contains("#22C55E");
    }));
    // While sending, the choice of routes is locked but the rate can still be changed.
    EXPECT_FALSE(channelBox(dialog, 1)->isEnabled());
    EXPECT_TRUE(firstRateBox(dialog)->isEnabled());

    // A message set this way replaces the computed status text, and level 3 is shown in red.
    // Sending stops below, which drops the message and brings the computed text back.
    dialog.setSendStatus("发送失败", 3);
    EXPECT_EQ(statusLabel(dialog)->text(), "发送失败");
    EXPECT_TRUE(statusLabel(dialog)->styleSheet().contains("#e74c3c"));
    dialog.setUdpSending(false);
    EXPECT_EQ(statusLabel(dialog)->text(), "已配置 1 路，频率每次打开软件回到 120 Hz。");
    // Fetched again rather than reusing the earlier list, in case the change of state replaced any
    // labels.
    labels = dialog.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text() == "120 Hz · 127.0.0.1:15001" && l->styleSheet().contains("#8B9096");
    }));

    // This message must not outlive the next edit: unticking the last route puts the validation
    // text in its place.
    dialog.setSendStatus("别的", 2);
    channelBox(dialog, 1)->click();  // no route left checked
    EXPECT_EQ(statusLabel(dialog)->text(), "请勾选至少一路发送");
    EXPECT_TRUE(statusLabel(dialog)->styleSheet().contains("#808080"));
    EXPECT_FALSE(dialog.findChild<QPushButton*>("udpSendToggle")->isEnabled());
}

// Makes English the default locale for one scope. The destructor sets Chinese (China) rather than
// the locale found before, so the tests count on that being the normal default.
class EnglishLocale {
public:
    EnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~EnglishLocale() { QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China)); }
};

TEST(SettingsDialog, LanguageChoiceIsSavedAndPromptsInTheChosenLanguage)
{
    test::TempAppEnv env;
    EnglishLocale english;
    QSettings().setValue("ui/language", "en");
    // Both answers run against the same stored settings. Each round starts from "en", because the
    // previous one switches back to English at its end.
    for (const char* answer : {"restartNow", "restartLater"}) {
        SettingsDialog dialog;
        auto* box = dialog.findChild<QComboBox*>("uiLanguage");
        auto* hint = dialog.findChild<QLabel*>("uiLanguageHint");
        auto* restart = dialog.findChild<QPushButton*>("restartApplication");
        EXPECT_EQ(box->currentText(), "English");
        EXPECT_EQ(hint->text(), "Restart Tavelin to apply the new language.");
        EXPECT_TRUE(restart->isHidden());
        QSignalSpy restarts(&dialog, &SettingsDialog::restartRequested);

        test::ModalAnswerer answerer;
        // The answer must be queued first: changing the index opens the box and does not return
        // until the box is closed.
        answerer.clickInformation(answer);
        box->setCurrentIndex(0);
        EXPECT_TRUE(answerer.done());
        ASSERT_EQ(answerer.seen().size(), 1u);
        EXPECT_EQ(answerer.seen()[0].title, "重启以切换语言");
        // The default button is the one for restarting later, so pressing Enter would not restart.
        EXPECT_EQ(answerer.seen()[0].initial, "稍后重启");
        EXPECT_EQ(env.setting("ui/language").toString(), "zh_CN");
        // The hint, like the box title, is now in Chinese, the language just chosen, although the
        // default locale is English.
        EXPECT_EQ(hint->text(), "语言设置已保存，重启 Tavelin 后生效。");
        EXPECT_EQ(restart->text(), "立即重启");
        EXPECT_FALSE(restart->isHidden());
        EXPECT_EQ(restarts.count(), QString(answer) == "restartNow" ? 1 : 0);

        // Going back to the language the dialog started with needs no restart, so no box may open
        // and the restart button is hidden again.
        box->setCurrentIndex(1);
        // Gives the answerer, which polls every 10 ms, about four chances to catch a box that
        // should not be there.
        QTest::qWait(40);
        EXPECT_EQ(answerer.seen().size(), 1u);
        EXPECT_EQ(env.setting("ui/language").toString(), "en");
        EXPECT_TRUE(restart->isHidden());
    }
}

TEST(SettingsDialog, StorageFolderChooserWritesOnlyAChosenFolder)
{
    test::TempAppEnv env;
    // The folder has to exist so that the chooser can start there when no storage folder is set.
    ASSERT_TRUE(QDir().mkpath(env.dataRoot()));
    // An empty stored value differs from a missing one: it shows the "not set" label, while a
    // missing key gives the data root.
    QSettings().setValue("output/storage_directory", "");
    QTemporaryDir chosen;
    SettingsDialog dialog;
    QSignalSpy changed(&dialog, &SettingsDialog::settingsChanged);
    auto* button = dialog.findChild<QPushButton*>("chooseStorageDirectory");
    auto labels = dialog.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "未设置"; }));

    test::ModalAnswerer answerer;
    // Two steps for the two clicks below: the first cancels the chooser and the second accepts the
    // temporary folder.
    answerer.chooseFolder({}).chooseFolder(chosen.path());
    button->click();
    // A cancelled chooser gives no signal and leaves the stored value as it was.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(env.setting("output/storage_directory").toString(), "");
    button->click();
    ASSERT_EQ(answerer.seen().size(), 2u);
    EXPECT_EQ(answerer.seen()[0].kind, SeenBox::Folder);
    EXPECT_EQ(answerer.seen()[0].title, "选择存储文件夹");
    EXPECT_EQ(answerer.seen()[0].initial, QDir(env.dataRoot()).absolutePath());
    // The folder is stored and shown with the platform's own separators, so the expected path is
    // converted in the same way.
    const QString native = QDir::toNativeSeparators(QDir(chosen.path()).absolutePath());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(env.setting("output/storage_directory").toString(), native);
    EXPECT_EQ(dialog.outputConfig().storageDirectory, native);
    labels = dialog.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == native; }));
}

TEST(SettingsDialog, SettersEmitOnlyWhereTheUserWouldHave)
{
    test::TempAppEnv env;
    SettingsDialog dialog;
    QSignalSpy pair(&dialog, &SettingsDialog::timestampPairRequested);
    QSignalSpy axes(&dialog, &SettingsDialog::vizTxAxesChanged);
    QComboBox* timestamp = nullptr;
    // The timestamp box is picked out by its two entries and the text of the first.
    for (auto* box : dialog.findChildren<QComboBox*>()) {
        if (box->count() == 2 && box->itemText(0) == "原始时间戳") {
            timestamp = box;
        }
    }
    ASSERT_TRUE(timestamp);
    EXPECT_FALSE(timestamp->isEnabled());
    // Calls from the program must not come back as user requests, so neither setter may emit, even
    // when a value is repeated.
    dialog.setTimestampPairing(true);
    dialog.setVizTxAxes(true);
    dialog.setVizTxAxes(true);
    EXPECT_EQ(pair.count(), 0);
    EXPECT_EQ(axes.count(), 0);
    // One glove is not enough for pairing: the box becomes usable but falls back to entry 0. The
    // dialog asks for false here because its own fallback, not the caller, changed the choice.
    dialog.setTimestampPairingAvailable(1);
    ASSERT_EQ(pair.count(), 1);
    EXPECT_FALSE(pair[0][0].toBool());
    EXPECT_EQ(timestamp->currentIndex(), 0);
    EXPECT_TRUE(timestamp->isEnabled());
    dialog.setTimestampPairingAvailable(2);
    // With two gloves, choosing entry 1 stands for the user's own choice and must request true.
    timestamp->setCurrentIndex(1);
    ASSERT_EQ(pair.count(), 2);
    EXPECT_TRUE(pair[1][0].toBool());
    dialog.setTimestampPairingAvailable(0);  // pairing cannot stay selected without gloves
    EXPECT_FALSE(timestamp->isEnabled());
    EXPECT_EQ(timestamp->currentIndex(), 0);
    // The third request comes from the fallback when the gloves went away.
    EXPECT_EQ(pair.count(), 3);
}

TEST(SettingsDialog, ScreenshotsOfThePages)
{
    const QString artefacts = QStringLiteral(TAV_TEST_ARTEFACTS_DIR);
    ASSERT_TRUE(QDir().mkpath(artefacts));
    for (const bool english : {false, true}) {
        test::TempAppEnv env;
        EnglishLocale locale;  // restores Chinese at the end
        if (!english) {
            // Replaces the English default just set, so that the first round runs in Chinese.
            QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        }
        QTranslator translator;
        // The language setting and the translator must be in place before the dialog is built,
        // since its texts are looked up while it is being constructed.
        if (english) {
            QSettings().setValue("ui/language", "en");
            ASSERT_TRUE(translator.load(":/i18n/tavelin_en.qm"));
            QCoreApplication::installTranslator(&translator);
        }
        {
            // The dialog lives in an inner scope, so it is gone before the translator is removed
            // and never receives that language change.
            SettingsDialog dialog;
            dialog.setStyleSheet(darkThemeStyleSheet());
            dialog.show();
            auto* list = dialog.findChild<QListWidget*>();
            for (int page = 0; page < 3; ++page) {
                list->setCurrentRow(page);
                // Lets the event loop lay out and paint the new page before it is grabbed.
                QTest::qWait(30);
                const QString name = QStringLiteral("%1/settings_dialog_%2_page%3.png")
                                         .arg(artefacts, english ? "en" : "zh").arg(page + 1);
                // Only saving is checked; how the pages look is left to a person.
                EXPECT_TRUE(dialog.grab().save(name)) << name.toStdString();
            }
        }
        // In the Chinese round no translator was installed, and the call then just returns false.
        QCoreApplication::removeTranslator(&translator);
    }
}

}  // namespace
}  // namespace tav
