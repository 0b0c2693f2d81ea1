/*
 * Checks what upgradeStatusText makes of engine and validation messages. The fixture sets the
 * default locale before a test body starts, and the tests run once under Chinese and once under
 * English. Messages with a table row must give the same Chinese status under both locales. The
 * others may be trimmed, shortened, passed through or hidden, and there the locale can change the
 * result.
 */
#include "update/upgrade/upgrade_status_text.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace tav {
namespace {

// The default locale is shared by the whole process, so it is set before each test and put back to
// the C locale afterwards; otherwise later tests in the same binary would inherit it.
class StatusTextTest : public ::testing::TestWithParam<QLocale::Language> {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(GetParam())); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
    bool english() const { return GetParam() == QLocale::English; }
};

// Every row, by an engine or validation message it must catch.
TEST_P(StatusTextTest, TableRows)
{
    // Some messages share a beginning, so the more specific one has to win: the sync failure
    // ending in "no bytes from device" must not be caught by the plain "BootLoader sync failed".
    // Numbers stand inside the text, in one message right after its first word, so comparing
    // beginnings is not enough.
    const std::pair<const char*, const char*> rows[] = {
        {"Serial upgrade cancelled", "升级已取消"},
        {"Serial upgrade completed", "升级完成"},
        {"BootLoader sync failed: no bytes from device", "进入升级模式失败：设备无响应，请检查连接与供电后重试"},
        {"BootLoader sync failed", "进入升级模式失败"},
        {"BootLoader sync succeeded", "已进入升级模式"},
        {"BootLoader sync not ready; keep current serial port and baud, then retry", "设备未就绪，正在重试..."},
        {"BootLoader sync round 3: send enter command 3 times at selected baud 921600", "正在进入升级模式..."},
        {"BootLoader sync round 3: send channel handshake 30 times", "正在进入升级模式..."},
        {"BootLoader sync round 3: try GetSync up to 5 times", "正在进入升级模式..."},
        {"GetSync has no OK ACK: round 1, attempt 1/5, read sample []", "正在等待设备响应..."},
        {"Open firmware file failed", "打开固件文件失败"},
        {"Preparing 240K RAM staging area and erasing target APP sectors", "正在擦除..."},
        {"Erase failed, prepare retry", "擦除失败，正在重试..."},
        {"Uploading firmware to BootLoader RAM staging area", "正在写入固件..."},
        {"Firmware file ended early", "固件文件不完整"},
        {"Firmware chunk size must keep 16-byte AES alignment", "固件格式错误"},
        {"Program ACK timeout at offset 1024", "写入超时，升级失败"},
        {"Offset 1024 has no program ACK, resend current chunk", "正在重发数据..."},
        {"Resend chunk at offset 1024, attempt 1/100", "正在重发数据..."},
        {"Verifying firmware CRC", "正在校验固件..."},
        {"CRC verify failed", "固件校验失败"},
        {"CRC passed, committing 1040 bytes from RAM to APP flash", "校验通过，正在保存固件并重启设备..."},
        {"APP flash commit failed", "固件保存失败"},
        {"Reopen serial port for APP version query failed", "设备重启后重新连接失败"},
        {"APP version query failed after reboot", "设备重启后读取版本失败"},
        {"Waiting for APP version after reboot", "设备重启中，正在读取版本..."},
        {"Retry APP version query with a fresh serial session", "正在重新读取版本..."},
        {"Stop F4A0 data stream before BootLoader entry", "正在停止数据流..."},
        {"Firmware file does not exist", "固件文件不存在"},
        {"Firmware file must use .firmware suffix", "请选择 .firmware 固件文件"},
        {"Encrypted firmware size must be 16-byte AES aligned", "固件文件无效或已损坏"},
        {"Firmware APP vector was not found", "固件文件无效或已损坏"},
        {"Detected APP image size is invalid", "固件文件无效或已损坏"},
        {"Cannot open firmware file to decrypt", "无法读取固件文件"},
        {"Read firmware file failed, cannot decrypt", "无法读取固件文件"},
        {"Firmware file is empty", "固件文件为空"},
    };
    for (const auto& [message, status] : rows) {
        EXPECT_EQ(upgradeStatusText(QString::fromUtf8(message)), QString::fromUtf8(status)) << message;
    }
}

TEST_P(StatusTextTest, MessagesWithoutARow)
{
    const QString timeout = QStringLiteral("APP version query timeout: sent 12 requests, read 0 bytes, sample []");
    const QString reopened = QStringLiteral("串口已重新打开：/dev/pts/7（USB reconnect）");
    const QString resync = QStringLiteral("串口已恢复，立即重新同步 BootLoader");
    // An English message without a row is hidden under Chinese and returned whole under English.
    // The send failure loses its detail after the colon under Chinese only, while the reopened
    // message loses its port path under both. Spaces around the version message are trimmed, and
    // blank input gives an empty status.
    const struct {
        QString message;
        QString chinese;  // under a Chinese default locale
        QString english;
    } cases[] = {
        {"  APP version detected: 1031 ", "已读取版本：1031", "已读取版本：1031"},
        {"停流提示：未收到AT+PC_STREAM=NO的OK，继续兼容旧固件停流流程", "", ""},
        {"   ", "", ""},
        {timeout, "", timeout},
        {resync, "串口已恢复，立即重新同步 升级模式", resync},
        {reopened, "串口已重新打开", reopened},
        {"串口未连接，等待重新插拔 USB（插上后自动开始同步）", "串口未连接，等待重新插拔 USB（插上后自动开始同步）",
         "串口未连接，等待重新插拔 USB（插上后自动开始同步）"},
        {"请选择 .firmware 文件", "请选择 .firmware 文件", "请选择 .firmware 文件"},
        {"Exit HC32 passthrough mode", "", "Exit HC32 passthrough mode"},
        {"串口发送失败：Input/output error", "串口发送失败", "串口发送失败：Input/output error"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upgradeStatusText(c.message), english() ? c.english : c.chinese) << c.message.toStdString();
    }
}

// The suffix becomes part of the test name, where Google Test accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Locales, StatusTextTest, ::testing::Values(QLocale::Chinese, QLocale::English),
                         [](const auto& info) { return info.param == QLocale::English ? "en_US" : "zh_CN"; });

}  // namespace
}  // namespace tav
