/*
 * Drives a TactileModule through its real widgets and checks that the brand combo, the panel's
 * stack and the page's stack move together, and that leaving a brand ends what it had running. The
 * fixture supplies a fresh host and a fixed port list; a test then calls build() to create the
 * panel and page, and looks up widgets in the panel by object name. Ports are opened on a
 * PtyDevice path, and the FiSensor timer is fired by hand so that the labels need not wait for its
 * interval.
 */
#include "glove/serial_port_list.h"
#include "pty_device.h"
#include "tactile/fisensor/tactile_module.h"
#include "tactile/tactile_module.h"
#include "tactile_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace tactile {
namespace {

using tactile::sim::PtyDevice;
using tactile::test::waitUntil;

class TactileHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tactile::test::ensureApplication(); }

    void SetUp() override
    {
        // The lister is swapped before the host is constructed, so the host cannot pick up the
        // ports of the machine that runs the tests.
        tav::setSerialPortListerForTesting([] { return QStringList{"ttyUSB0"}; });
        host = std::make_unique<TactileModule>();
    }

    void TearDown() override
    {
        // Both widgets were created without a parent, so the fixture owns them. They go before the
        // host that made them, and the host goes before the port lister is taken out.
        page.reset();
        panel.reset();
        host.reset();
        tav::setSerialPortListerForTesting({});
    }

    // Kept out of SetUp so that a test can select a brand while no widgets exist yet.
    void build()
    {
        panel.reset(host->createConnectionPanel(nullptr));
        page.reset(host->createViewPage(nullptr));
    }
    template <typename T>
    T* find(const char* name) const
    {
        // Searches the panel, not the page. A missing name is recorded as a failure, and the null
        // still goes back to the caller.
        T* widget = panel->findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QObject& fiSensor() const { return *host->findChild<fisensor::TactileModule*>(); }
    // Looks up by type alone, so the brand stack has to be the first QStackedWidget found in the
    // panel.
    QStackedWidget* connectionStack() const { return panel->findChild<QStackedWidget*>(); }
    std::unique_ptr<TactileModule> host;
    std::unique_ptr<QWidget> panel;
    std::unique_ptr<QStackedWidget> page;
};

// Fires the module's timer on each poll until the label shows the text; false after the default
// time-out of waitUntil.
bool fiSensorTicksTo(QObject& module, QLabel* label, const QString& text)
{
    QTimer* timer = module.findChild<QTimer*>();
    return waitUntil([&] {
        // QTimer::timeout is a private signal that code outside QTimer cannot emit directly, so it
        // is invoked by name. The direct connection runs the slots before the label is read.
        QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
        return label->text() == text;
    });
}

TEST_F(TactileHostTest, SelectingTheCurrentBrandLeavesOpenPortsOpen)
{
    build();
    PtyDevice device;
    find<QComboBox>("tactileLeftPort")->setCurrentText(device.path());
    QTest::mouseClick(find<QPushButton>("tactileLeftConnect"), Qt::LeftButton);
    auto* status = find<QLabel>("tactileLeftStatus");
    ASSERT_TRUE(fiSensorTicksTo(fiSensor(), status, QStringLiteral("已连接 · 等待数据 · 0 帧")));

    // FiSensor is the brand already shown. Ticking again afterwards makes the status come from the
    // port's present state rather than from text left over from before the call.
    host->selectBrand(TactileModule::kFiSensor);
    EXPECT_TRUE(fiSensorTicksTo(fiSensor(), status, QStringLiteral("已连接 · 等待数据 · 0 帧")));
    EXPECT_EQ(find<QPushButton>("tactileLeftConnect")->text(), QStringLiteral("关闭"));
}

TEST_F(TactileHostTest, LeavingFiSensorEndsItsPortsAndItsDemo)
{
    build();
    PtyDevice device;
    find<QComboBox>("tactileLeftPort")->setCurrentText(device.path());
    QTest::mouseClick(find<QPushButton>("tactileLeftConnect"), Qt::LeftButton);
    auto* status = find<QLabel>("tactileLeftStatus");
    ASSERT_TRUE(fiSensorTicksTo(fiSensor(), status, QStringLiteral("已连接 · 等待数据 · 0 帧")));

    // The user picks the other brand in the combo: the open port closes.
    find<QComboBox>("tactileBrand")->setCurrentIndex(TactileModule::kHuaweike);
    EXPECT_EQ(host->brand(), TactileModule::kHuaweike);
    // Read without a tick: the switch itself has to refresh the label, because the timer of the
    // brand just left may no longer run.
    EXPECT_EQ(status->text(), QStringLiteral("未连接 · 0 帧"));
    EXPECT_EQ(connectionStack()->currentIndex(), 1);
    EXPECT_EQ(page->currentIndex(), 1);

    // Back to FiSensor nothing reopens; with the demo running, leaving again ends it.
    host->selectBrand(TactileModule::kFiSensor);
    EXPECT_EQ(status->text(), QStringLiteral("未连接 · 0 帧"));
    auto* demo = find<QCheckBox>("tactileDemo");
    demo->click();
    QTimer* fiSensorTimer = fiSensor().findChild<QTimer*>();
    EXPECT_TRUE(fiSensorTimer->isActive());
    // Here no port is open, so the demo is the reason the timer was active; both the check box and
    // the timer have to end with the switch.
    host->selectBrand(TactileModule::kHuaweike);
    EXPECT_FALSE(demo->isChecked());
    EXPECT_FALSE(fiSensorTimer->isActive());
    EXPECT_EQ(status->text(), QStringLiteral("未连接 · 0 帧"));
}

TEST_F(TactileHostTest, CodeDrivenSelectionMovesTheComboWithoutCallingBack)
{
    build();
    auto* combo = find<QComboBox>("tactileBrand");
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("FiSensor"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("华威科"));
    // The spy starts after build(), so index changes during construction are not counted. A count
    // of 0 with the index at 1 means the combo moved without announcing it.
    QSignalSpy comboChanges(combo, &QComboBox::currentIndexChanged);
    host->selectBrand(TactileModule::kHuaweike);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(comboChanges.count(), 0);
    EXPECT_EQ(connectionStack()->currentIndex(), 1);
    EXPECT_EQ(page->currentIndex(), 1);
    EXPECT_EQ(page->objectName(), QStringLiteral("tactileBrandPages"));
}

TEST_F(TactileHostTest, StacksBuiltAfterASelectionStartOnThatBrand)
{
    // The selection comes before the widgets exist, so the host has to remember it and apply it to
    // the combo and both stacks when they are built.
    host->selectBrand(TactileModule::kHuaweike);
    build();
    EXPECT_EQ(find<QComboBox>("tactileBrand")->currentIndex(), 1);
    EXPECT_EQ(connectionStack()->currentIndex(), 1);
    EXPECT_EQ(page->currentIndex(), 1);
}

TEST_F(TactileHostTest, EitherBrandAsksForTheViewPage)
{
    build();
    QSignalSpy viewRequests(host.get(), &TactileModule::viewRequested);
    // The search also finds the button on the hidden brand page, and click() works there too. The
    // two requests expected are therefore one from each brand.
    for (QPushButton* button : panel->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("显示触觉页面")) {
            button->click();
        }
    }
    EXPECT_EQ(viewRequests.count(), 2);

    panel->resize(320, 720);
    host->selectBrand(TactileModule::kHuaweike);
    EXPECT_FALSE(tactile::test::saveScreenshot(*panel, QStringLiteral("tactile_host_huaweike.png")).isNull());
    host->selectBrand(TactileModule::kFiSensor);
    EXPECT_FALSE(tactile::test::saveScreenshot(*panel, QStringLiteral("tactile_host_fisensor.png")).isNull());
}

}  // namespace
}  // namespace tactile
