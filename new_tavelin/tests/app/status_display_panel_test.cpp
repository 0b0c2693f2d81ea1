// The status dock's panel: sections, hand selection, the 50 ms throttle on a test clock,
// the source pose box and the session facts passed on by the window.
#include "mainwindow/status_display_panel.h"
#include "mainwindow/status_grid.h"
#include "status_test_support.h"

#include <QComboBox>
#include <QLabel>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <limits>

namespace tav {
namespace {

// A frame of a hand whose thumb coil sits at xMm millimetres along x.
HandFrameSnapshot frameAt(HandId hand, float xMm)
{
    HandFrameSnapshot s;
    s.hand = hand;
    s.channelValid[0] = 1;
    // Snapshots hold metres and the panel shows millimetres: 5 is stored as 0.005 and appears as
    // "5.0".
    s.channelPos[0][0] = xMm / 1000.0f;
    return s;
}

// A visible panel whose clock stands still until a test moves nowMs, so the throttle can be
// checked to the millisecond. The clock captures this, so a rig must stay where it was built, and
// nowMs is declared before panel so that it outlives it.
struct PanelRig {
    PanelRig()
    {
        panel.setClock([this] { return nowMs; });
        panel.resize(320, 900);
        panel.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
        open(1);  // coil positions
        // The set-up ran at time 0. The jump to 10000 puts it far more than 50 ms back, so a
        // test's first frame is drawn at once.
        nowMs = 10000;
    }
    void open(int section) { panel.sectionHeader(section)->setChecked(true); }
    QString thumbX() const { return panel.grid(StatusGrid::CoilPositions)->cellText(0, 0); }
    QString poseText(int i) const { return panel.sourcePoseLabel(i)->text(); }

    std::int64_t nowMs = 0;
    StatusDisplayPanel panel;
};

TEST(StatusDisplayPanelTest, StartsOnTheRightHandWithOnlyTheInterferenceSectionOpen)
{
    StatusDisplayPanel panel;
    panel.show();
    auto* selector = panel.findChild<QComboBox*>();
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->count(), 2);
    // The item data is the hand index used throughout the panel: 0 for left, 1 for right.
    EXPECT_EQ(selector->currentData().toInt(), 1);
    EXPECT_EQ(selector->itemText(0), "左手");
    EXPECT_EQ(panel.selectedHand(), 1);
    const char* const kTitles[] = {"指尖 IMU",      "线圈位置 (mm)", "线圈姿态 (deg)", "关节位置 (mm)",
                                   "关节姿态 (deg)", "磁源位姿 (mm)", "磁干扰状态"};
    for (int s = 0; s < StatusDisplayPanel::kSections; ++s) {
        QToolButton* header = panel.sectionHeader(s);
        const bool open = s == StatusDisplayPanel::kSections - 1;
        EXPECT_EQ(header->text(), kTitles[s]);
        EXPECT_EQ(header->isChecked(), open) << s;
        EXPECT_EQ(header->arrowType(), open ? Qt::DownArrow : Qt::RightArrow);
        EXPECT_TRUE(header->styleSheet().contains("QToolButton:checked { color: #00C4B3;"));
    }
    // There are seven sections but six grids, because the source pose section shows labels
    // instead. Grid kinds and section numbers therefore part ways after the fifth: Interference is
    // section 6 but not grid 6.
    for (int kind = 0; kind < 6; ++kind) {
        EXPECT_EQ(panel.grid(kind)->isVisible(), kind == StatusGrid::Interference) << kind;
    }
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(panel.sourcePoseLabel(i)->text(), "—");
        EXPECT_EQ(panel.sourcePoseLabel(i)->styleSheet(), "color:#6f7782");
    }
    EXPECT_EQ(panel.grid(StatusGrid::Interference)->cellText(0, 0), "无数据");

    panel.sectionHeader(3)->setChecked(true);
    EXPECT_EQ(panel.sectionHeader(3)->arrowType(), Qt::DownArrow);
    EXPECT_TRUE(panel.grid(StatusGrid::JointPositions)->isVisible());
    panel.sectionHeader(3)->setChecked(false);
    EXPECT_FALSE(panel.grid(StatusGrid::JointPositions)->isVisible());
}

TEST(StatusDisplayPanelTest, FramesInsideFiftyMillisecondsWaitForTheNextFrameOrATrigger)
{
    PanelRig rig;
    rig.panel.onStatusFrame(frameAt(HandId::Right, 1));
    EXPECT_EQ(rig.thumbX(), "1.0");
    rig.nowMs += 30;
    // At 10030 the frame is kept but not drawn. The next one comes at 10050, and exactly 50 ms
    // already counts as due.
    rig.panel.onStatusFrame(frameAt(HandId::Right, 2));
    EXPECT_EQ(rig.thumbX(), "1.0");
    rig.nowMs += 20;  // 50 ms after the last refresh
    rig.panel.onStatusFrame(frameAt(HandId::Right, 3));
    EXPECT_EQ(rig.thumbX(), "3.0");

    // Each of these must draw the waiting frame without regard to the clock. Selecting hand 1
    // counts even though it is already the selected one.
    struct Trigger {
        const char* name;
        void (*fire)(PanelRig&);
    } const kTriggers[] = {
        {"refreshNow", [](PanelRig& r) { r.panel.refreshNow(); }},
        {"hand selected", [](PanelRig& r) { r.panel.selectHand(1); }},
        {"section opened", [](PanelRig& r) { r.open(0); }},
        {"link state", [](PanelRig& r) { r.panel.setLinkLost(1, true); }},
        {"shown again",
         [](PanelRig& r) {
             r.panel.hide();
             r.panel.show();
         }},
    };
    float x = 10;
    for (const Trigger& t : kTriggers) {
        SCOPED_TRACE(t.name);
        // 60 ms clears the throttle, so x is drawn; 10 ms later x + 1 has to wait until the
        // trigger fires. In the first pass the cell goes from "10.0" to "11.0".
        rig.nowMs += 60;
        rig.panel.onStatusFrame(frameAt(HandId::Right, x));
        EXPECT_EQ(rig.thumbX(), QString::number(x, 'f', 1));
        rig.nowMs += 10;
        rig.panel.onStatusFrame(frameAt(HandId::Right, x + 1));
        EXPECT_EQ(rig.thumbX(), QString::number(x, 'f', 1));
        t.fire(rig);
        EXPECT_EQ(rig.thumbX(), QString::number(x + 1, 'f', 1));
        x += 10;
    }
}

TEST(StatusDisplayPanelTest, OtherHandAndHiddenPanelStoreFramesShownOnSelectionOrShow)
{
    PanelRig rig;
    rig.panel.onStatusFrame(frameAt(HandId::Right, 5));
    // 100 ms have passed, so the throttle cannot be what holds the next frame back. It is not
    // drawn because it belongs to the other hand.
    rig.nowMs += 100;
    rig.panel.onStatusFrame(frameAt(HandId::Left, 7));
    EXPECT_TRUE(rig.panel.hasFrame(0));
    EXPECT_EQ(rig.thumbX(), "5.0");
    rig.panel.selectHand(0);
    EXPECT_EQ(rig.thumbX(), "7.0");
    EXPECT_EQ(rig.panel.findChild<QComboBox*>()->currentData().toInt(), 0);

    // The user's choice on the selector does the same.
    rig.panel.findChild<QComboBox*>()->setCurrentIndex(1);
    EXPECT_EQ(rig.panel.selectedHand(), 1);
    EXPECT_EQ(rig.thumbX(), "5.0");

    rig.panel.hide();
    rig.nowMs += 100;
    rig.panel.onStatusFrame(frameAt(HandId::Right, 8));
    // Only the newest frame is kept while hidden: 8 is overwritten, and showing the panel goes
    // straight from 5 to 9.
    rig.panel.onStatusFrame(frameAt(HandId::Right, 9));
    EXPECT_EQ(rig.thumbX(), "5.0");
    rig.panel.show();
    EXPECT_EQ(rig.thumbX(), "9.0");
}

TEST(StatusDisplayPanelTest, ClosedSectionsGetNothingAndCatchUpWhenOpened)
{
    PanelRig rig;
    HandFrameSnapshot s = frameAt(HandId::Right, 4);
    s.ikValid = 1;
    // The first joint cell comes from skeleton point 1, not 0, and its x changes sign for display,
    // so 0.002 m reads "-2.0".
    s.skeletonPos[1][0] = 0.002f;
    rig.panel.onStatusFrame(s);
    StatusGrid* joints = rig.panel.grid(StatusGrid::JointPositions);
    // Empty, not "---": a closed grid has not been written to at all.
    EXPECT_EQ(joints->cellText(0, 0), "");
    rig.nowMs += 10;  // inside the throttle: opening refreshes anyway
    rig.open(3);
    EXPECT_EQ(joints->cellText(0, 0), "-2.0");

    // A grid that changes its height while open gets it at once.
    HandFrameSnapshot forearm = s;
    // A valid forearm pose changes the grid's height. Equal minimum and maximum mean that the
    // height is fixed, so the layout cannot squeeze the rows.
    forearm.forearmPoseValid = 1;
    rig.nowMs += 100;
    rig.panel.onStatusFrame(forearm);
    EXPECT_EQ(joints->minimumHeight(), 268);
    EXPECT_EQ(joints->maximumHeight(), 268);

    // Clearing must reach closed grids too, or opening one later would show values of a frame that
    // is gone.
    rig.panel.clearFrames();
    EXPECT_FALSE(rig.panel.hasFrame(1));
    EXPECT_EQ(joints->cellText(0, 0), "---");
    EXPECT_EQ(rig.panel.grid(StatusGrid::CoilAttitudes)->cellText(0, 0), "---");  // closed, cleared too
    EXPECT_EQ(rig.thumbX(), "---");
}

TEST(StatusDisplayPanelTest, SourcePoseIsShownInDisplayAxesPerHand)
{
    PanelRig rig;
    const float position[3] = {0.010f, 0.020f, 0.030f};
    const float quat[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    rig.panel.setSourcePose(1, true, position, quat);
    // For display x is negated and y and z change places, so 10, 20, 30 mm become -10, 30, 20. The
    // four quaternion parts are equal, so this checks their signs but not their order.
    const char* const kShown[] = {"-10.0", "30.0", "20.0", "-0.500", "0.500", "-0.500", "-0.500"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(rig.poseText(i), kShown[i]) << i;
        EXPECT_EQ(rig.panel.sourcePoseLabel(i)->styleSheet(), "");
    }
    // The left hand's pose waits for its selection; the right one comes back with it.
    const float leftPosition[3] = {0.0f, 0.001f, 0.0f};
    rig.panel.setSourcePose(0, true, leftPosition, quat);
    EXPECT_EQ(rig.poseText(0), "-10.0");
    rig.panel.selectHand(0);
    // The left y of 0.001 m lands in the third label, again through the exchange of y and z.
    EXPECT_EQ(rig.poseText(2), "1.0");
    rig.panel.setSourcePose(2, false, nullptr, nullptr);  // no such hand
    EXPECT_EQ(rig.poseText(2), "1.0");
    rig.panel.selectHand(1);
    EXPECT_EQ(rig.poseText(0), "-10.0");

    struct Case {
        const char* name;
        bool ok;
        const float* position;
        const float* quat;
    } const kInvalid[] = {{"not ok", false, position, quat},
                          {"no position", true, nullptr, quat},
                          {"no quaternion", true, position, nullptr}};
    for (const Case& c : kInvalid) {
        SCOPED_TRACE(c.name);
        // A valid pose is set first each time, so the dashes prove that the bad call cleared
        // something.
        rig.panel.setSourcePose(1, true, position, quat);
        rig.panel.setSourcePose(1, c.ok, c.position, c.quat);
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(rig.poseText(i), "—");
            EXPECT_EQ(rig.panel.sourcePoseLabel(i)->styleSheet(), "color:#6f7782");
        }
    }
    // A single NaN is enough to make the pose count as missing, even with ok set and both pointers
    // given.
    const float notFinite[3] = {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f};
    rig.panel.setSourcePose(1, true, notFinite, quat);
    EXPECT_EQ(rig.poseText(0), "—");
}

TEST(StatusDisplayPanelTest, LostLinkAndPureMagneticModeReachTheInterferenceRowsAtOnce)
{
    PanelRig rig;
    HandFrameSnapshot s = frameAt(HandId::Right, 1);
    rig.panel.onStatusFrame(s);
    StatusGrid* interference = rig.panel.grid(StatusGrid::Interference);
    EXPECT_EQ(interference->cellText(0, 0), "正常");
    // With the clock only 1 ms on, the throttle would still hold a frame back, so the change of
    // text must come from the link state itself.
    rig.nowMs += 1;  // no frame needed
    rig.panel.setLinkLost(1, true);
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(interference->cellText(c, 0), "未连接");
    }
    // The other hand's link does not touch the rows shown.
    rig.panel.setLinkLost(0, false);
    rig.panel.setLinkLost(1, false);
    EXPECT_EQ(interference->cellText(0, 0), "正常");
    // The left hand's lost link is remembered without touching the right hand's text, and appears
    // once the left hand is selected.
    rig.panel.setLinkLost(0, true);
    EXPECT_EQ(interference->cellText(0, 0), "正常");
    rig.panel.selectHand(0);
    EXPECT_EQ(interference->cellText(0, 0), "未连接");

    rig.panel.selectHand(1);
    rig.panel.setPureMagneticMode(true);
    EXPECT_EQ(interference->cellText(0, 0), "纯磁");
    EXPECT_EQ(interference->cellText(0, 1), "--");
    test::saveArtefact(rig.panel.grab().toImage(), "status_display_panel_pure_magnetic.png");
}

TEST(StatusDisplayPanelTest, EverySectionOpenShowsTheFrameAtTheGridsOwnHeights)
{
    PanelRig rig;
    // Tall enough for all seven sections at once, so that the heights checked below are the grids'
    // own and not cut by the window.
    rig.panel.resize(320, 2600);
    for (int s = 0; s < StatusDisplayPanel::kSections; ++s) {
        rig.open(s);
    }
    HandFrameSnapshot s = frameAt(HandId::Right, 12.5f);
    s.ikValid = 1;
    // The fitted sensor is what makes every grid show its forearm part, which is channel 5 in the
    // loop below.
    s.forearmSensorFitted = 1;
    for (int c = 0; c < 6; ++c) {
        s.channelValid[c] = 1;
        s.imuValid[c] = 1;
        // Confidence rises from 0.25 on channel 0 to 1.0 on channel 5, so the saved picture shows
        // a spread of values.
        s.channelConfidence[c] = 0.25f + 0.15f * static_cast<float>(c);
        s.imuGyroDps[c][0] = 1.5f * static_cast<float>(c);
        s.imuAccG[c][2] = 1.0f;
        s.channelEulerDeg[c][2] = 10.0f * static_cast<float>(c);
    }
    s.channelDisturbed[2] = 1;
    for (int j = 0; j < kSnapshotSkeletonPoints; ++j) {
        s.skeletonPos[j][1] = 0.004f * static_cast<float>(j);
    }
    rig.panel.onStatusFrame(s);
    const float position[3] = {0.010f, 0.020f, 0.030f};
    const float quat[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    rig.panel.setSourcePose(1, true, position, quat);
    // Lets the event loop run so that the layout settles before heights are compared.
    QTest::qWait(50);
    for (int kind = 0; kind < 6; ++kind) {
        StatusGrid* grid = rig.panel.grid(kind);
        EXPECT_TRUE(grid->showForearm()) << kind;
        EXPECT_EQ(grid->height(), grid->preferredHeight()) << kind;
    }
    // Channel 5 got 1 g along z only, and the three axes share one cell. In the next check channel
    // 3 was given 10 * 3 = 30 degrees.
    EXPECT_EQ(rig.panel.grid(StatusGrid::FingertipImu)->cellText(5, 1).trimmed(), "0.000     0.000     1.000");
    EXPECT_EQ(rig.panel.grid(StatusGrid::CoilAttitudes)->cellText(3, 0), "30.0");
    EXPECT_EQ(rig.panel.grid(StatusGrid::Interference)->cellText(2, 0), "干扰");
    test::saveArtefact(rig.panel.grab().toImage(), "status_display_panel_open.png");
}

}  // namespace
}  // namespace tav
