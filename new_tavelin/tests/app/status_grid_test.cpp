// The painted number tables of the status dock: texts from a frame, their fixed buffers,
// heights, group toggling, painting geometry and colours, and repaint economy.
#include "mainwindow/status_grid.h"
#include "status_test_support.h"

#include <QImage>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace tav {
namespace {

using test::PaintCounter;

// Every kind of table the grid can be built with here; the forearm test runs through them all, so
// a new kind needs an entry here and a row in the height table of that test.
constexpr int kAllKinds[] = {0, 1, 2, 3, 4, 5};

TEST(StatusGridTest, DefaultSnapshotShowsMissingValuesAndNoForearmRow)
{
    // The heights differ by whole 24 px rows. 244 is 148 plus the four joint rows of the thumb
    // group, which starts open; the click test closes that group and gets back to 148.
    struct Case {
        int kind;
        int heightPx;
    } const kCases[] = {{0, 172}, {1, 148}, {2, 148}, {3, 244}, {4, 244}, {5, 148}};
    for (const Case& c : kCases) {
        StatusGrid grid(c.kind);
        grid.clear();
        SCOPED_TRACE(c.kind);
        EXPECT_FALSE(grid.showForearm());
        EXPECT_EQ(grid.preferredHeight(), c.heightPx);
        // The minimum and maximum both equal the preferred height, so a layout can neither stretch
        // nor squeeze the table.
        EXPECT_EQ(grid.minimumHeight(), c.heightPx);
        EXPECT_EQ(grid.maximumHeight(), c.heightPx);
        // Channel 5 is read although the forearm row is hidden: the text, level and colour getters
        // answer for rows that are not on show.
        for (int ch = 0; ch < 6; ++ch) {
            if (c.kind == 5) {
                EXPECT_EQ(grid.cellText(ch, 0), "无数据");
                EXPECT_EQ(grid.cellText(ch, 1), "---");
                EXPECT_EQ(grid.level(ch), 0);
                EXPECT_EQ(grid.colourClass(ch), 0);
            } else if (c.kind == 0) {
                EXPECT_EQ(grid.cellText(ch, 0), "---");
                EXPECT_EQ(grid.cellText(ch, 1), "---");
            }
        }
        if (c.kind >= 1 && c.kind <= 4) {
            // Coil tables have one row per channel, six in all. Joint tables number their rows
            // finger × 4 + joint and then have the forearm row, so the loop also reads rows of
            // closed groups.
            const int rows = c.kind <= 2 ? 6 : StatusGrid::kForearmRow + 1;
            for (int row = 0; row < rows; ++row) {
                for (int col = 0; col < 3; ++col) {
                    EXPECT_EQ(grid.cellText(row, col), "---") << row << "," << col;
                }
            }
        }
    }
}

// Each sign is set alone on an otherwise default frame, because one of them must be enough to
// bring the row in, and in every kind of table.
TEST(StatusGridTest, AnyForearmSignAddsTheForearmRowAndTellsTheLayout)
{
    struct Trigger {
        const char* name;
        // A lambda without captures converts to a plain function pointer, so the triggers can sit
        // in a constant table.
        void (*apply)(HandFrameSnapshot&);
    } const kTriggers[] = {
        {"forearm channel valid", [](HandFrameSnapshot& s) { s.channelValid[5] = 1; }},
        {"forearm mode", [](HandFrameSnapshot& s) { s.forearmSensorFitted = 1; }},
        {"forearm pose valid", [](HandFrameSnapshot& s) { s.forearmPoseValid = 1; }},
    };
    // Heights without and with the forearm row.
    const int kHeights[6][2] = {{172, 196}, {148, 172}, {148, 172}, {244, 268}, {244, 268}, {148, 172}};
    for (const Trigger& t : kTriggers) {
        for (int kind : kAllKinds) {
            SCOPED_TRACE(std::string(t.name) + " kind " + std::to_string(kind));
            StatusGrid grid(kind);
            int layoutCalls = 0;
            grid.onLayoutChanged = [&layoutCalls] { ++layoutCalls; };
            HandFrameSnapshot s;
            t.apply(s);
            grid.setSnapshot(s);
            EXPECT_TRUE(grid.showForearm());
            // The grid is neither shown nor in a layout here, so height() proves that
            // setSnapshot() resizes the widget itself rather than leaving it to the callback.
            EXPECT_EQ(grid.height(), kHeights[kind][1]);
            EXPECT_EQ(layoutCalls, 1);
            // The same frame again leaves the height as it is, so the callback must stay silent;
            // it tells of changes in height, not of frames.
            grid.setSnapshot(s);
            EXPECT_EQ(layoutCalls, 1);
            // Clearing drops the forearm sign too: the height falls back by 24 px, and that is a
            // second change to tell.
            grid.clear();
            EXPECT_EQ(grid.height(), kHeights[kind][0]);
            EXPECT_EQ(layoutCalls, 2);
        }
    }
}

// Only channel 1 and fingertip 2 are marked valid, so the neighbouring rows must keep their dashes
// although the frame is the same.
TEST(StatusGridTest, CoilAndInertialNumbersAreFormattedLikeC)
{
    HandFrameSnapshot s;
    s.channelValid[1] = 1;
    // Positions are shown multiplied by 1000 with one decimal: 0.0123 gives 12.3, -0.5 gives
    // -500.0 and 1.23456 gives 1234.6.
    const float pos[3] = {0.0123f, -0.5f, 1.23456f};
    std::memcpy(s.channelPos[1], pos, sizeof pos);
    // The table shows these back to front as 180.0, -2.5 and 1.2. The yaw of 179.96 rounds up to
    // 180.0 and is not wrapped to the negative side.
    const float euler[3] = {1.25f, -2.5f, 179.96f};  // roll, pitch, yaw
    std::memcpy(s.channelEulerDeg[1], euler, sizeof euler);
    s.imuValid[2] = 1;
    // Three axes share one cell, each padded to eight characters. 12345.678 becomes "12345.68" and
    // just fills its field, so the columns still line up; 1.234 gets four leading spaces.
    const float gyro[3] = {1.234f, -250.5f, 12345.678f};
    const float acc[3] = {0.9871f, -1.0f, 0.0004f};
    std::memcpy(s.imuGyroDps[2], gyro, sizeof gyro);
    std::memcpy(s.imuAccG[2], acc, sizeof acc);

    StatusGrid positions(StatusGrid::CoilPositions);
    positions.setSnapshot(s);
    EXPECT_EQ(positions.cellText(1, 0), "12.3");
    EXPECT_EQ(positions.cellText(1, 1), "-500.0");
    EXPECT_EQ(positions.cellText(1, 2), "1234.6");
    EXPECT_EQ(positions.cellText(0, 0), "---");

    StatusGrid attitudes(StatusGrid::CoilAttitudes);
    attitudes.setSnapshot(s);
    EXPECT_EQ(attitudes.cellText(1, 0), "180.0");  // yaw first
    EXPECT_EQ(attitudes.cellText(1, 1), "-2.5");
    EXPECT_EQ(attitudes.cellText(1, 2), "1.2");  // 1.25 is exact: C rounds it to even

    StatusGrid imu(StatusGrid::FingertipImu);
    imu.setSnapshot(s);
    EXPECT_EQ(imu.cellText(2, 0), QString::asprintf("%8.2f  %8.2f  %8.2f", gyro[0], gyro[1], gyro[2]));
    EXPECT_EQ(imu.cellText(2, 1), QString::asprintf("%8.3f  %8.3f  %8.3f", acc[0], acc[1], acc[2]));
    EXPECT_EQ(imu.cellText(1, 0), "---");
}

// The position cases expect the axes as minus x, z, y, times 1000: 0.010, 0.020, 0.030 read -10.0,
// 30.0, 20.0. The same turn about y lands in the first column for the thumb but in the second for
// the index and the forearm, because the order of the Euler angles depends on the finger.
TEST(StatusGridTest, JointsShowDisplayAxesAndPerFingerEulerOrder)
{
    // A quaternion holds half the angle, so 15 degrees here describe a turn of 30. The scalar part
    // comes first in the arrays.
    const double half = 15.0 * M_PI / 180.0;
    const float aboutY30[4] = {float(std::cos(half)), 0.0f, float(std::sin(half)), 0.0f};
    // Slightly longer than a unit quaternion: the asin argument exceeds 1.
    const float aboutY90[4] = {0.7072f, 0.0f, 0.7071f, 0.0f};
    // In the pole case 2 × 0.7072 × 0.7071 is about 1.0001. The asin of that is not a number
    // unless the argument is first limited to 1, and the cell must still read 90.0.
    struct Case {
        const char* name;
        int kind;
        int row;  // finger × 4 + joint, or the forearm row
        float pos[3];
        const float* quat;
        const char* cells[3];
    } const kCases[] = {
        {"joint position", 3, 5, {0.010f, 0.020f, 0.030f}, nullptr, {"-10.0", "30.0", "20.0"}},
        {"forearm position", 3, StatusGrid::kForearmRow, {0.010f, 0.020f, 0.030f}, nullptr, {"-10.0", "30.0", "20.0"}},
        {"thumb 30 deg about y", 4, 1, {}, aboutY30, {"30.0", "0.0", "0.0"}},
        {"index 30 deg about y", 4, 4, {}, aboutY30, {"0.0", "30.0", "0.0"}},
        {"forearm 30 deg about y", 4, StatusGrid::kForearmRow, {}, aboutY30, {"0.0", "30.0", "0.0"}},
        {"pitch at the pole", 4, 8, {}, aboutY90, {"0.0", "90.0", "0.0"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HandFrameSnapshot s;
        // Joint rows and the forearm row hang on separate flags; both are set so that one loop can
        // serve either sort of case.
        s.ikValid = 1;
        s.forearmPoseValid = 1;
        // Joint rows start at skeleton entry 1, so row 5 (index finger, joint 1) reads entry 6.
        // Entry 0 has no row in the table.
        float* pos = c.row == StatusGrid::kForearmRow ? s.forearmPos : s.skeletonPos[1 + c.row];
        float* quat = c.row == StatusGrid::kForearmRow ? s.forearmQuat : s.skeletonQuat[1 + c.row];
        std::memcpy(pos, c.pos, sizeof c.pos);
        // A position case has no quaternion and keeps the default one. The size is spelled out in
        // the copy because c.quat is a pointer, while c.pos is an array whose sizeof is the whole
        // 12 bytes.
        if (c.quat) {
            std::memcpy(quat, c.quat, 4 * sizeof(float));
        }
        StatusGrid grid(c.kind);
        grid.setSnapshot(s);
        for (int col = 0; col < 3; ++col) {
            EXPECT_EQ(grid.cellText(c.row, col), c.cells[col]) << col;
        }
        if (c.kind == StatusGrid::JointAttitudes) {
            // Reads a row other than the one under test, to show that the rotation did not spill
            // into its neighbours.
            EXPECT_EQ(grid.cellText(c.row == 0 ? 1 : 0, 0), "0.0");  // identity elsewhere
        }
    }

    // Without a valid skeleton only the forearm row keeps numbers.
    HandFrameSnapshot s;
    s.forearmPoseValid = 1;
    StatusGrid grid(StatusGrid::JointAttitudes);
    grid.setSnapshot(s);
    EXPECT_EQ(grid.cellText(0, 0), "---");
    EXPECT_EQ(grid.cellText(StatusGrid::kForearmRow, 0), "0.0");
}

TEST(StatusGridTest, InterferenceRowsFollowTheRuleListOnTheSinglePrecisionProduct)
{
    // 0.85f and 0.7f give exactly 85 and 70 in single precision (in double, 85.0000024 and
    // 69.9999988 would land on the other level); no float gives exactly 30, 0.3f lands just above.
    ASSERT_EQ(0.85f * 100.0f, 85.0f);
    ASSERT_EQ(0.7f * 100.0f, 70.0f);
    // Above 85 the level is 3, from 70 up to and including 85 it is 2, below that 1, and under 30
    // it is 0. The text is rounded separately, so 0.3f and 0.29999998f both read 30% yet have
    // different levels.
    struct Case {
        float confidence;
        const char* text;
        int level;
    } const kCases[] = {{0.9f, "90%", 3}, {0.8f, "80%", 2}, {0.5f, "50%", 1}, {0.2f, "20%", 0},
                        {0.85f, "85%", 2}, {0.7f, "70%", 2}, {0.3f, "30%", 1},
                        {0.29999998f, "30%", 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.confidence);
        HandFrameSnapshot s;
        s.channelValid[2] = 1;
        s.channelConfidence[2] = c.confidence;
        StatusGrid grid(StatusGrid::Interference);
        grid.setSnapshot(s);
        EXPECT_EQ(grid.cellText(2, 0), "正常");
        EXPECT_EQ(grid.cellText(2, 1), c.text);
        EXPECT_EQ(grid.level(2), c.level);
        EXPECT_EQ(grid.colourClass(2), 0);
    }

    // The confidence is left at its default, which reads as 100%. The disturbed channel therefore
    // still has level 3: a disturbance changes the state text and its colour, not the bars.
    HandFrameSnapshot s;
    for (int c = 0; c < 6; ++c) {
        s.channelValid[c] = 1;
    }
    s.channelDisturbed[1] = 1;
    s.forearmSensorFitted = 1;
    // Channel 5 is marked valid above, so this shows that a silent forearm sensor outranks the
    // valid flag.
    s.forearmDataLive = 0;
    StatusGrid grid(StatusGrid::Interference);
    grid.setSnapshot(s);
    EXPECT_EQ(grid.cellText(1, 0), "干扰");
    EXPECT_EQ(grid.colourClass(1), 1);
    EXPECT_EQ(grid.level(1), 3);
    // A fitted forearm sensor not heard from lately reads as not connected.
    EXPECT_EQ(grid.cellText(5, 0), "未连接");
    EXPECT_EQ(grid.cellText(5, 1), "---");
    EXPECT_EQ(grid.colourClass(5), 2);
    EXPECT_EQ(grid.level(5), 0);
}

TEST(StatusGridTest, PureMagneticAndLostLinkRows)
{
    HandFrameSnapshot s;
    for (int c = 0; c < 6; ++c) {
        s.channelValid[c] = 1;
    }
    StatusGrid grid(StatusGrid::Interference);
    // The mode wins over valid channels with full confidence, and it covers all six rows. Its two
    // dashes differ from the three that stand for a missing value.
    grid.setPureMagneticMode(true);
    grid.setSnapshot(s);
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(grid.cellText(c, 0), "纯磁");
        EXPECT_EQ(grid.cellText(c, 1), "--");
        EXPECT_EQ(grid.level(c), 0);
        EXPECT_EQ(grid.colourClass(c), 0);
    }
    // The link flag waits for the next frame.
    grid.setLinkLost(true);
    EXPECT_EQ(grid.cellText(0, 1), "--");
    // Pure magnetic mode is still on, so a lost link takes precedence over it once the frame
    // arrives.
    grid.setSnapshot(s);
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(grid.cellText(c, 0), "未连接");
        EXPECT_EQ(grid.cellText(c, 1), "---");
        EXPECT_EQ(grid.colourClass(c), 2);
    }
    // The same frame shows its normal texts again, so neither flag may alter what the frame holds.
    grid.setLinkLost(false);
    grid.setPureMagneticMode(false);
    grid.setSnapshot(s);
    EXPECT_EQ(grid.cellText(0, 0), "正常");
    EXPECT_EQ(grid.cellText(0, 1), "100%");
}

TEST(StatusGridTest, TextBuffersCutWholeCharacters)
{
    // Seven bytes hold six of text and the terminator. Each Chinese character takes three bytes in
    // UTF-8: "ab" and the first one make 5, the next would make 8, so the cut falls between them
    // and not after byte 6.
    FixedText<7> confidence;
    EXPECT_TRUE(confidence.assign("ab未连接", std::strlen("ab未连接")));  // 2 + 9 bytes into 6
    EXPECT_EQ(confidence.toString(), "ab未");
    // assign() reports whether the stored text changed. It has to compare after cutting, or an
    // overlong text would count as new each time.
    EXPECT_FALSE(confidence.assign("ab未连接", std::strlen("ab未连接")));
    EXPECT_TRUE(confidence.assign("abc未", std::strlen("abc未")));  // 3 + 3 bytes fit exactly
    EXPECT_EQ(confidence.toString(), "abc未");
    // 4 + 3 bytes are one too many, so the whole last character goes and one byte stays unused.
    EXPECT_TRUE(confidence.assign("abcd未", std::strlen("abcd未")));
    EXPECT_EQ(confidence.toString(), "abcd");

    // Huge numbers are cut, never written past the cell.
    HandFrameSnapshot s;
    s.channelValid[0] = 1;
    // Times 1000 this needs 34 digits and, with the decimal, 36 characters; the cell keeps the
    // first 14.
    s.channelPos[0][0] = 3.0e30f;
    s.imuValid[0] = 1;
    // The first number alone takes 35 characters and the full cell would take 55. The cut at 38
    // falls in the padding of the second number.
    s.imuGyroDps[0][0] = -3.0e30f;
    StatusGrid positions(StatusGrid::CoilPositions);
    positions.setSnapshot(s);
    EXPECT_EQ(positions.cellText(0, 0).size(), 14);
    EXPECT_EQ(positions.cellText(0, 1), "0.0");
    StatusGrid imu(StatusGrid::FingertipImu);
    imu.setSnapshot(s);
    EXPECT_EQ(imu.cellText(0, 0).size(), 38);
}

// At 300 px the interference table has 300 - 92 - 6 = 202 px beside the names. The narrow cases
// pin a lower bound: kind 2 has 72 px even at width 0, as kinds 1 and 4 have at 200, and never a
// negative width.
TEST(StatusGridTest, NameColumnKeepsColumnsSixPixelsFromTheRightEdge)
{
    struct Case {
        int widthPx;
        int kind;
        int nameWidthPx;
    } const kCases[] = {{300, 0, 120}, {300, 3, 120}, {300, 5, 92}, {200, 1, 72}, {200, 4, 72}, {200, 5, 64},
                        {0, 2, 72}};
    for (const Case& c : kCases) {
        StatusGrid grid(c.kind);
        grid.resize(c.widthPx, grid.preferredHeight());
        EXPECT_EQ(grid.nameColumnWidth(), c.nameWidthPx) << c.widthPx << " kind " << c.kind;
    }
}

TEST(StatusGridTest, ClickingATitleRowTogglesItsGroup)
{
    StatusGrid joints(StatusGrid::JointPositions);
    joints.resize(300, joints.preferredHeight());
    joints.show();
    int layoutCalls = 0;
    joints.onLayoutChanged = [&layoutCalls] { ++layoutCalls; };
    EXPECT_EQ(joints.height(), 244);
    // The right button is tried on the very spot where the left one later toggles the thumb, so
    // only the button can make the difference.
    QTest::mouseClick(&joints, Qt::RightButton, {}, QPoint(40, 30));
    QTest::mouseClick(&joints, Qt::LeftButton, {}, QPoint(40, 10));  // header
    QTest::mouseClick(&joints, Qt::LeftButton, {}, QPoint(40, 60));  // a joint row of the thumb
    EXPECT_EQ(joints.height(), 244);
    EXPECT_EQ(layoutCalls, 0);
    QTest::mouseClick(&joints, Qt::LeftButton, {}, QPoint(40, 30));  // thumb title
    EXPECT_FALSE(joints.isGroupOpen(0));
    EXPECT_EQ(joints.height(), 148);
    EXPECT_EQ(layoutCalls, 1);
    // With the thumb closed the index title starts at 26 + 24 = 50, and 23 more is its last pixel
    // row. A hit test that is off by one would pick the next title.
    QTest::mouseClick(&joints, Qt::LeftButton, {}, QPoint(40, 26 + 24 + 23));  // index title, now second
    EXPECT_TRUE(joints.isGroupOpen(1));
    EXPECT_EQ(joints.height(), 244);

    StatusGrid imu(StatusGrid::FingertipImu);
    imu.resize(300, imu.preferredHeight());
    imu.show();
    // The 72 px above are the thumb's title and its two rows of 24 px; there is no 26 px header to
    // add as in the joint table. Opening the index leaves the thumb open.
    QTest::mouseClick(&imu, Qt::LeftButton, {}, QPoint(40, 72 + 5));  // index title below the open thumb
    EXPECT_TRUE(imu.isGroupOpen(1));
    EXPECT_EQ(imu.height(), 220);

    StatusGrid coils(StatusGrid::CoilPositions);
    coils.resize(300, coils.preferredHeight());
    coils.show();
    // The coil table has no groups, so a click at the height of another table's title changes
    // nothing.
    QTest::mouseClick(&coils, Qt::LeftButton, {}, QPoint(40, 30));
    EXPECT_EQ(coils.height(), 148);
}

TEST(StatusGridTest, RepaintsOnlyWhenAShownValueChanged)
{
    StatusGrid grid(StatusGrid::CoilPositions);
    grid.resize(300, grid.preferredHeight());
    grid.show();
    // A window that is not exposed gets no paint events, and the counts below would then mean
    // nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    // Installed after the window is exposed, so that its first painting is not counted.
    PaintCounter paints(&grid);
    HandFrameSnapshot s;
    s.channelValid[0] = 1;
    s.channelPos[0][0] = 0.012f;
    grid.setSnapshot(s);
    EXPECT_EQ(paints.settle(), 1);
    grid.setSnapshot(s);
    // 12.0 and 12.01 both read 12.0. The grid has to compare the formatted texts, not the numbers.
    s.channelPos[0][0] = 0.01201f;  // same text
    grid.setSnapshot(s);
    EXPECT_EQ(paints.settle(), 0);
    s.channelPos[0][1] = 0.5f;
    grid.setSnapshot(s);
    EXPECT_EQ(paints.settle(), 1);

    StatusGrid interference(StatusGrid::Interference);
    interference.resize(300, interference.preferredHeight());
    interference.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&interference));
    PaintCounter interferencePaints(&interference);
    // The mode repaints at once without a new frame. Setting it again does not, nor does the link
    // flag, which waits for the next frame.
    interference.setPureMagneticMode(true);
    EXPECT_EQ(interferencePaints.settle(), 1);
    interference.setPureMagneticMode(true);
    interference.setLinkLost(true);
    EXPECT_EQ(interferencePaints.settle(), 0);
}

TEST(StatusGridTest, PaintsBarsAndTextsInTheirColours)
{
    StatusGrid grid(StatusGrid::Interference);
    grid.resize(300, grid.preferredHeight());
    HandFrameSnapshot s;
    // These give levels 3, 2, 1, 0 and 0 in rows 0 to 4, one row for each bar colour and the unlit
    // ones.
    const float confidences[5] = {0.9f, 0.8f, 0.5f, 0.2f, 0.0f};
    for (int c = 0; c < 5; ++c) {
        s.channelValid[c] = 1;
        s.channelConfidence[c] = confidences[c];
    }
    s.channelDisturbed[3] = 1;
    grid.setSnapshot(s);
    // The positions below are widget coordinates, so they fit only while the image has one pixel
    // per widget pixel.
    const QImage image = grid.grab().toImage();
    test::saveArtefact(image, "status_grid_interference.png");
    const int n = grid.nameColumnWidth();
    // The tallest bar's middle, per row: lit at level 3 only.
    const auto tallBar = [&](int row) { return image.pixelColor(n + 6 + 20, 26 + 24 * row + 12 - 2).rgb(); };
    // The shortest bar is lit from level 1 up and takes the colour of the whole reading: amber at
    // level 2, red at level 1, grey when unlit. Rows start at 26 and are 24 px high, and the 12
    // leads to the row's middle.
    const auto shortBar = [&](int row) { return image.pixelColor(n + 6 + 6, 26 + 24 * row + 12 + 4).rgb(); };
    EXPECT_EQ(tallBar(0), QColor(34, 197, 94).rgb());
    EXPECT_EQ(tallBar(1), QColor(58, 62, 66).rgb());
    EXPECT_EQ(shortBar(1), QColor(245, 158, 11).rgb());
    EXPECT_EQ(shortBar(2), QColor(255, 80, 80).rgb());
    EXPECT_EQ(shortBar(3), QColor(58, 62, 66).rgb());
    // Background outside the rounded panel and the panel fill.
    EXPECT_EQ(image.pixelColor(0, 0).rgb(), QColor(26, 26, 26).rgb());
    EXPECT_EQ(image.pixelColor(3, 40).rgb(), QColor(23, 23, 23).rgb());
    // The disturbed row's text is red somewhere in its state cell.
    bool red = false;
    // Searches the state cell of row 3, which starts at 26 + 3 × 24. Antialiased strokes blend
    // with the background, so no single pixel can be relied on; one in the pure colour is enough.
    for (int x = n + 42; x < n + 132 && !red; ++x) {
        for (int y = 26 + 72; y < 26 + 96 && !red; ++y) {
            red = image.pixelColor(x, y).rgb() == QColor(255, 80, 80).rgb();
        }
    }
    EXPECT_TRUE(red);

    // These two pictures are only for looking at; nothing is checked on them.
    for (int kind : {0, 3}) {
        StatusGrid other(kind);
        other.resize(300, other.preferredHeight());
        other.setSnapshot(s);
        test::saveArtefact(other.grab().toImage(), QStringLiteral("status_grid_kind%1.png").arg(kind));
    }
}

}  // namespace
}  // namespace tav
