// The radar picture: geometry, its timer, the glove crop and how it looks.
#include "dialogs/device_search_visual.h"

#include <QDir>
#include <QPainter>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace tav {
namespace {

// The expected numbers fit a centre at half the width and 46% of the height, and a radius that is
// the smaller of 49% of the width and 44% of the height. For 320x380 that is min(156.8, 167.2) =
// 156.8, and for 800x300 it is min(392, 132) = 132.
TEST(DeviceSearchVisualTest, CentreAndRadiusFollowTheSize)
{
    struct Case {
        QSizeF size;
        QPointF centre;
        double radius;
    } const cases[] = {
        {{320, 380}, {160, 174.8}, 156.8},
        {{800, 300}, {400, 138}, 132},  // a wide widget: the height decides
        {{200, 1000}, {100, 460}, 98},
    };
    for (const Case& c : cases) {
        const auto g = DeviceSearchVisual::geometryFor(c.size);
        EXPECT_DOUBLE_EQ(g.centre.x(), c.centre.x());
        EXPECT_DOUBLE_EQ(g.centre.y(), c.centre.y());
        EXPECT_DOUBLE_EQ(g.radius, c.radius);
    }
}

TEST(DeviceSearchVisualTest, TimerRunsOnlyWhileActiveAndVisible)
{
    DeviceSearchVisual visual;
    EXPECT_EQ(visual.objectName(), "deviceSearchVisual");
    EXPECT_EQ(visual.minimumSize(), QSize(320, 380));
    EXPECT_TRUE(visual.property("gloveAssetLoaded").toBool());
    // The timer has no accessor here, so the test relies on it being a QObject child of the
    // widget.
    auto* timer = visual.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 40);
    EXPECT_FALSE(timer->isActive());

    // All eight combinations of the three flags. The timer is expected to run when the widget is
    // visible and at least one of searching and connected is set.
    struct Case {
        bool searching;
        bool connected;
        bool visible;
        bool running;
    } const cases[] = {
        {false, false, true, false}, {true, false, true, true},   {false, true, true, true},
        {true, true, true, true},    {true, false, false, false}, {false, true, false, false},
        {true, true, false, false},  {false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.searching << c.connected << c.visible);
        // One widget goes through every row, so each row also tests the change from the one
        // before. The fifth row, for example, hides a widget that still has both flags set.
        visual.setVisible(c.visible);
        visual.setSearching(c.searching);
        visual.setConnected(c.connected);
        EXPECT_EQ(visual.property("searching").toBool(), c.searching);
        EXPECT_EQ(timer->isActive(), c.running);
    }

    // Hiding stops the timer; showing again restarts it only while a flag is set.
    visual.setSearching(true);
    visual.show();
    ASSERT_TRUE(timer->isActive());
    visual.hide();
    EXPECT_FALSE(timer->isActive());
    visual.show();
    EXPECT_TRUE(timer->isActive());
    // The last table row left connected false, so this clears the only flag still set and the next
    // show must leave the timer stopped.
    visual.setSearching(false);
    visual.hide();
    visual.show();
    EXPECT_FALSE(timer->isActive());
}

// A pixel counts as visible from alpha 13 up, and only in columns below width / 2, so column 50 is
// out for widths 100 and 101 alike. The box around the visible pixels grows by 5 on each side and
// is then clipped to the left half. For pixels (49,30) and (47,28), columns 42 to 49 and rows 23
// to 35 remain, which gives 8x13 with the first pixel at (7,7).
TEST(DeviceSearchVisualTest, GloveCropKeepsTheVisibleLeftHalfWithAMargin)
{
    struct Pixel {
        QPoint at;
        int alpha;
    };
    struct Case {
        const char* name;
        QSize image;
        std::vector<Pixel> pixels;
        QSize cropped;  // empty: no picture
        QPoint marker;  // where the first pixel lands in the crop
    } const cases[] = {
        {"transparent", {100, 60}, {}, {}, {}},
        {"faint pixels only", {100, 60}, {{{10, 20}, 12}}, {}, {}},
        {"right half only", {100, 60}, {{{50, 20}, 255}, {{99, 59}, 255}}, {}, {}},
        {"one pixel", {100, 60}, {{{10, 20}, 13}}, {11, 11}, {5, 5}},
        {"clipped at the corner", {100, 60}, {{{1, 1}, 255}}, {7, 7}, {1, 1}},
        {"clipped at the middle", {100, 60}, {{{49, 30}, 200}, {{47, 28}, 255}}, {8, 13}, {7, 7}},
        {"odd width", {101, 60}, {{{49, 59}, 255}, {{50, 0}, 255}}, {6, 6}, {5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(c.image, QImage::Format_ARGB32);
        // A new QImage has undefined pixels, so it must be cleared before the test pixels are set.
        image.fill(Qt::transparent);
        for (const Pixel& p : c.pixels) {
            image.setPixelColor(p.at, QColor(0, 100, 200, p.alpha));
        }
        const QImage crop = DeviceSearchVisual::cropGlove(image);
        // A default QSize is -1x-1, which isEmpty() reports as empty.
        if (c.cropped.isEmpty()) {
            EXPECT_TRUE(crop.isNull());
            continue;
        }
        // Fatal on a wrong size, so the marker is not read outside the crop.
        ASSERT_EQ(crop.size(), c.cropped);
        EXPECT_EQ(crop.pixelColor(c.marker).alpha(), c.pixels.front().alpha);
    }
    EXPECT_TRUE(DeviceSearchVisual::cropGlove(QImage()).isNull());
}

// Renders onto a dark ground as the dialog does; the sweep shows only while searching.
TEST(DeviceSearchVisualTest, DrawsTheSweepOnlyWhileSearching)
{
    DeviceSearchVisual visual;
    visual.resize(320, 380);
    const auto render = [&visual] {
        QImage image(visual.size(), QImage::Format_ARGB32);
        image.fill(QColor("#191e1f"));
        visual.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);  // no window background
        return image;
    };
    // Inside the sweep, 10 degrees past its edge at 25 degrees, well outside the glove.
    const auto g = DeviceSearchVisual::geometryFor(QSizeF(visual.size()));
    const double a = qDegreesToRadians(35.0);
    // Qt's y axis points down, so the negated angle puts the point above the centre. At 320x380 it
    // lands at about (263, 103).
    const QPoint onSweep = (g.centre + 0.8 * g.radius * QPointF(std::cos(-a), std::sin(-a))).toPoint();

    // The widget is never shown, so its timer does not run and the three pictures are taken at the
    // same sweep angle.
    const QImage idle = render();
    visual.setSearching(true);
    const QImage searching = render();
    visual.setSearching(false);
    visual.setConnected(true);
    const QImage connected = render();
    EXPECT_GT(searching.pixelColor(onSweep).green(), idle.pixelColor(onSweep).green() + 20);
    EXPECT_LT(connected.pixelColor(onSweep).green(), searching.pixelColor(onSweep).green());

    const QString artefacts = QStringLiteral(TAV_TEST_ARTEFACTS_DIR);
    QDir().mkpath(artefacts);
    // The three pictures cover the sheet completely, so it needs no fill. It is meant for a person
    // to look at; the test only checks that it can be saved.
    QImage sheet(3 * 320, 380, QImage::Format_ARGB32);
    QPainter painter(&sheet);
    painter.drawImage(0, 0, idle);
    painter.drawImage(320, 0, searching);
    painter.drawImage(640, 0, connected);
    painter.end();
    EXPECT_TRUE(sheet.save(artefacts + "/device_search_visual.png"));
}

}  // namespace
}  // namespace tav
