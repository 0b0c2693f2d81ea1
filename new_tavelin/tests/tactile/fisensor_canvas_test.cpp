/*
 * Checks the tactile canvas on its own, without a serial port or the module that feeds it. The
 * tests put hand-made frames into HandView values, give them to a TactileCanvas of a chosen size,
 * and compare what it paints, or the tool tip it gives, with the positions reported by taxelPoint,
 * handTransform, dotRadius and handPanel. Because the canvas size feeds those helpers, each canvas
 * is resized before anything is measured. The taxel table and the contact count are tested as
 * plain data and need no widget.
 */
#include "core/controller/startup.h"
#include "tactile/fisensor/tactile_canvas.h"
#include "tactile/fisensor/taxel_layout.h"
#include "tactile/tactile_texts.h"
#include "tactile_test_support.h"
#include "text_fit_check.h"

#include <QColor>
#include <QHelpEvent>
#include <QImage>
#include <QLineF>
#include <QLocale>
#include <QPainterPath>
#include <QToolTip>
#include <QTranslator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace fisensor {
namespace {

// The widget tests share this fixture because a QWidget can't be built before a QApplication
// exists. The application is made once, ahead of the first test of the suite; the tests that touch
// plain data use TEST and do without it.
class FiSensorCanvas : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tactile::test::ensureApplication(); }
};

// Builds the view of a hand that is receiving data. The detail text and the frame rate keep their
// defaults, so a test that depends on them sets them itself.
HandView liveHand(const TaxelFrame& frame)
{
    HandView view;
    view.frame = frame;
    view.live = true;
    view.statusText = QStringLiteral("实时数据");
    return view;
}

TEST(FiSensorTaxelLayout, SitesFollowFrameOrderInsideTheOutlineBox)
{
    const std::vector<TaxelSite>& sites = taxelLayout();
    // Fatal, because the spot checks at the end index as far as site 525.
    ASSERT_EQ(sites.size(), kTaxelCount);
    int total = 0;
    for (const TactileRegion& region : kRegions) {
        // Each region must begin where the one before it stopped, so the regions cover the frame
        // with no gap or overlap, and the sum at the end must be the whole frame.
        EXPECT_EQ(region.offset, total);
        total += region.rows * region.cols;
    }
    EXPECT_EQ(total, static_cast<int>(kTaxelCount));
    for (std::size_t k = 0; k < sites.size(); ++k) {
        const TaxelSite& site = sites[k];
        EXPECT_EQ(site.index, static_cast<int>(k));
        const TactileRegion& region = kRegions[site.region];
        // Taxels are numbered row by row within a region. With offset 301 and 7 columns, row 2,
        // column 4 counted from zero is 301 + 2 * 7 + 4 = 319.
        EXPECT_EQ(region.offset + site.row * region.cols + site.col, site.index);
        EXPECT_TRUE(site.x > 0 && site.x < 470 && site.y > 0 && site.y < 700) << k;
    }
    // Spot values: the palm's first taxel and the thumb's centre column.
    EXPECT_DOUBLE_EQ(sites[525].x, 180.0);
    EXPECT_DOUBLE_EQ(sites[525].y, 374.0);
    // The centre column has no sideways offset of its own, so only the finger's tilt moves it off
    // x = 62. The sine of -0.663 is about -0.616, which gives 62 + 12 * 0.616, about 69.39.
    EXPECT_NEAR(sites[3].x, 62.0 - 12.0 * std::sin(-0.6632251157578452), 1e-12);
}

// A fingertip of the drawn outline: a cubic whose control points both lie above its end points.
// Its finger runs from the tip's chord away from the bulge.
struct Fingertip {
    QPointF base;  // the chord's middle
    QPointF towardsPalm;  // unit vector
    double halfWidth = 0.0;  // of the chord
};

// Finds the tips by shape alone, so the taxels are judged against the outline itself and not
// against the layout table. Tips come out in path order; mirroring a path keeps its element order,
// so the same order holds for both hands.
std::vector<Fingertip> fingertipsOf(const QPainterPath& outline)
{
    std::vector<Fingertip> tips;
    // QPainterPath stores a cubic as three elements: the first control point, marked
    // CurveToElement, then the second control point and the end point. The start is the element
    // before them, hence the loop from 1 and the i + 2 limit.
    for (int i = 1; i + 2 < outline.elementCount(); ++i) {
        if (outline.elementAt(i).type != QPainterPath::CurveToElement) {
            continue;
        }
        const QPointF start = outline.elementAt(i - 1);
        const QPointF c1 = outline.elementAt(i);
        const QPointF c2 = outline.elementAt(i + 1);
        const QPointF end = outline.elementAt(i + 2);
        // Widget y grows downwards, so above means smaller. Ends at y 100 and 110 with controls at
        // 80 and 90 make a tip, since 90 < 100; a control level with the higher end already rules
        // the curve out.
        if (std::max(c1.y(), c2.y()) >= std::min(start.y(), end.y())) {
            continue;
        }
        const QPointF base = (start + end) / 2;
        // The axis goes from the middle of the control points to the middle of the chord, that is
        // from the bulge towards the palm. Its length can't be zero here, because both control
        // points lie strictly above both ends, so the division is sound.
        const QLineF axis((c1 + c2) / 2, base);
        tips.push_back({base, (axis.p2() - axis.p1()) / axis.length(), QLineF(start, end).length() / 2});
    }
    return tips;
}

// Every taxel as drawn, on both hands, against the hand outline drawn with it: its dot lies inside
// the outline, a finger's segments lie on that finger, and from the tip to the palm each row, within
// a segment and from one segment to the next, starts past the end of the row before it.
TEST_F(FiSensorCanvas, TaxelsLieOnTheirOwnFingerInOrderFromTipToPalm)
{
    struct Finger {
        const char* name;
        std::vector<int> regions;  // tip to base
    };
    // In the outline's order, from the thumb round to the little finger.
    const std::array<Finger, 5> kFingers = {{
        {"thumb", {0, 1}},
        {"index", {11, 12, 13}},
        {"middle", {8, 9, 10}},
        {"ring", {5, 6, 7}},
        {"little", {2, 3, 4}},
    }};
    TactileCanvas canvas;
    canvas.resize(960, 600);
    // Faults are gathered and compared once at the end, so a layout change shows all its misplaced
    // regions and rows in one failure.
    QStringList faults;  // one line per region or row that is out of place
    for (const int hand : {kLeftHand, kRightHand}) {
        const QString handName = hand == kLeftHand ? QStringLiteral("left") : QStringLiteral("right");
        // The outline is mapped into canvas pixels, the same coordinates that taxelPoint and
        // dotRadius give.
        const QPainterPath outline = handTransform(canvas, hand).map(handOutlinePath());
        for (int region = 0; region < kRegionCount; ++region) {
            const TactileRegion& r = kRegions[region];
            const double d = dotRadius(canvas, hand, region, false);
            int outside = 0;
            for (int index = r.offset; index < r.offset + r.rows * r.cols; ++index) {
                const QPointF centre = taxelPoint(canvas, hand, index, false);
                // Tests the square around the dot, which is a little stricter than the round dot:
                // the centre being inside is not enough, the dot's edge has to be inside too.
                outside += outline.contains(QRectF(centre - QPointF(d, d), QSizeF(2 * d, 2 * d))) ? 0 : 1;
            }
            if (outside > 0) {
                faults << QStringLiteral("%1 hand, region %2: %3 dots off the outline")
                              .arg(handName)
                              .arg(region)
                              .arg(outside);
            }
        }
        const std::vector<Fingertip> tips = fingertipsOf(outline);
        // Fatal, because tips and fingers are paired by index below.
        ASSERT_EQ(tips.size(), kFingers.size());
        for (std::size_t f = 0; f < kFingers.size(); ++f) {
            const Fingertip& tip = tips[f];
            // Signed distance in pixels along the finger, measured from the middle of the tip's
            // chord. Points in the rounded tip come out negative, points nearer the palm larger.
            const auto along = [&](const QPointF& p) { return QPointF::dotProduct(p - tip.base, tip.towardsPalm); };
            const QString fingerName = QStringLiteral("%1 hand, %2").arg(handName, QLatin1String(kFingers[f].name));
            // Lives outside the region loop so that it carries over from one segment to the next;
            // that is how a segment placed too close to its neighbour is caught. The start value
            // lets the first row pass.
            double reached = -1e9;
            for (const int region : kFingers[f].regions) {
                const TactileRegion& r = kRegions[region];
                double offAxis = 0;
                for (int row = 0; row < r.rows; ++row) {
                    double rowStart = 1e9;
                    double rowEnd = -1e9;
                    for (int col = 0; col < r.cols; ++col) {
                        const QPointF p = taxelPoint(canvas, hand, r.offset + row * r.cols + col, false);
                        // The taxels of a row need not project to the same distance, so the row is
                        // taken as a span. Its nearest taxel must clear the farthest one of the
                        // row before.
                        rowStart = std::min(rowStart, along(p));
                        rowEnd = std::max(rowEnd, along(p));
                        // What is left of the vector once its part along the axis is removed; its
                        // length is the distance from the finger's centre line.
                        const QPointF across = p - tip.base - along(p) * tip.towardsPalm;
                        offAxis = std::max(offAxis, std::hypot(across.x(), across.y()));
                    }
                    // Equal distances count as a fault too, so two rows can't share a position
                    // along the finger.
                    if (rowStart <= reached) {
                        faults << QStringLiteral("%1, region %2, row %3: not past the row before it")
                                      .arg(fingerName)
                                      .arg(region)
                                      .arg(row);
                    }
                    reached = rowEnd;
                }
                // Half the chord is the finger's half width at its tip. The widest taxel of the
                // region decides, so one fault stands for the whole region.
                if (offAxis >= tip.halfWidth) {
                    faults << QStringLiteral("%1, region %2: off its finger").arg(fingerName).arg(region);
                }
            }
            // By now reached holds the end of the finger's last row. The palm has to lie wholly
            // beyond it along this finger's own axis, and the check is repeated for each finger
            // because the axes differ.
            const TactileRegion& palm = kRegions[kPalmRegion];
            for (int index = palm.offset; index < palm.offset + palm.rows * palm.cols; ++index) {
                if (along(taxelPoint(canvas, hand, index, false)) <= reached) {
                    faults << fingerName + QStringLiteral(": the palm begins before the finger ends");
                    break;
                }
            }
        }
    }
    EXPECT_EQ(faults, QStringList());
}

TEST_F(FiSensorCanvas, ColumnsReadLeftToRightInHandModeAndMirrorInTheMatrix)
{
    TactileCanvas canvas;
    canvas.resize(960, 600);
    for (const bool matrix : {false, true}) {
        for (int region = 0; region < kRegionCount; ++region) {
            const TactileRegion& r = kRegions[region];
            // The first and last taxel of a region's first row; the sign of their x distance tells
            // which way the columns run on the screen.
            const int first = r.offset;
            const int last = r.offset + r.cols - 1;
            const double leftSpan = taxelPoint(canvas, kLeftHand, last, matrix).x() -
                                    taxelPoint(canvas, kLeftHand, first, matrix).x();
            const double rightSpan = taxelPoint(canvas, kRightHand, last, matrix).x() -
                                     taxelPoint(canvas, kRightHand, first, matrix).x();
            if (matrix) {
                EXPECT_GT(leftSpan, 0) << region;
                EXPECT_NEAR(rightSpan, -leftSpan, 1e-9) << region;
            } else {
                // The column swap and the mirror image cancel; the thumb is tilted, so compare signs.
                EXPECT_GT(leftSpan * rightSpan, 0) << region;
            }
        }
    }
    // The right hand's outline is the mirror image of the left one about the canvas centre.
    const QPointF leftTip = handTransform(canvas, kLeftHand).map(QPointF(62, 345));
    // The same outline point goes through both transforms. Mirrored about the centre, the two x
    // values add up to the canvas width: a point at 200 on the left hand would lie at 760 on the
    // right.
    const QPointF rightTip = handTransform(canvas, kRightHand).map(QPointF(62, 345));
    EXPECT_NEAR(leftTip.y(), rightTip.y(), 1e-9);
    EXPECT_NEAR(leftTip.x() + rightTip.x(), 960.0, 1.0);
}

// The colour a press is drawn in, read from the painted canvas at the taxel's dot: the scale runs
// from cyan for the lightest contact to red for the hardest; a value at the threshold is no contact.
TEST_F(FiSensorCanvas, PressIsDrawnInItsColourOnTheScale)
{
    // The contact colours in the table fit a hue that falls evenly from 180 to 0 degrees with
    // (value - 5) / 250. For 128 that is 123 / 250, about 0.49, so a hue near 91, a yellowish
    // green. The last row is the darker colour of a taxel that is not in contact.
    struct Case {
        const char* press;
        int value;
        QColor drawn;
    } const kCases[] = {
        {"hardest", 255, QColor(250, 35, 35)},
        {"half the scale", 128, QColor(137, 250, 35)},
        {"lightest contact", 6, QColor(35, 250, 247)},
        {"at the threshold", 5, QColor(29, 102, 121)},
    };
    constexpr int kThreshold = 5;
    // This is 323. Row and column are counted from one in the words and from zero in the sum.
    constexpr int kIndex = 301 + 3 * 7 + 1;  // middle finger, upper part, row 4, column 2
    TactileCanvas canvas;
    canvas.resize(1200, 1000);  // dots at their full 2.3 pixels: the dot's centre pixel is all dot
    for (const Case& c : kCases) {
        TaxelFrame frame{};
        frame[kIndex] = static_cast<std::uint8_t>(c.value);
        canvas.setHands({liveHand(frame), liveHand(frame)}, kThreshold);
        for (const bool matrix : {false, true}) {
            canvas.setMatrixMode(matrix);
            // Grabbing renders the widget into a pixmap without showing it, so the test reads real
            // painted pixels.
            const QImage image = canvas.grab().toImage();
            for (const int hand : {kLeftHand, kRightHand}) {
                // The picture may hold more than one pixel per widget unit, so the position is
                // scaled before the pixel is read.
                const QPointF centre = taxelPoint(canvas, hand, kIndex, matrix) * image.devicePixelRatio();
                const QColor drawn = image.pixelColor(static_cast<int>(centre.x()), static_cast<int>(centre.y()));
                // The channel that differs most decides, and a gap of up to 3 levels out of 255 is
                // let through.
                const int gap = std::max({std::abs(drawn.red() - c.drawn.red()),
                                          std::abs(drawn.green() - c.drawn.green()),
                                          std::abs(drawn.blue() - c.drawn.blue())});
                EXPECT_LE(gap, 3) << c.press << (matrix ? ", matrix" : ", hands")
                                  << (hand == kLeftHand ? ", left" : ", right") << ": drawn "
                                  << drawn.name().toStdString() << ", expected " << c.drawn.name().toStdString();
            }
        }
    }
}

TEST_F(FiSensorCanvas, DotRadiiStayWithinTheirLimits)
{
    // The sizes run from far too small to far too large, so that both ends of the radius limits
    // are put to the test. In matrix mode only the lower limit is checked.
    for (const QSize size : {QSize(40, 30), QSize(450, 380), QSize(960, 600), QSize(6000, 5000)}) {
        TactileCanvas canvas;
        canvas.resize(size);
        for (int region = 0; region < kRegionCount; ++region) {
            const double hand = dotRadius(canvas, kRightHand, region, false);
            EXPECT_GE(hand, 0.65) << size.width();
            EXPECT_LE(hand, 2.3) << size.width();
            EXPECT_GE(dotRadius(canvas, kLeftHand, region, true), 0.65) << size.width();
        }
    }
    TactileCanvas huge;
    huge.resize(6000, 5000);
    // On a canvas this large the upper limit is not just respected but reached.
    EXPECT_DOUBLE_EQ(dotRadius(huge, kLeftHand, kPalmRegion, false), 2.3);
}

TEST_F(FiSensorCanvas, ToolTipNamesTheTaxelUnderTheMouse)
{
    TactileCanvas canvas;
    canvas.resize(960, 600);
    TaxelFrame frame{};
    constexpr int kIndex = 301 + 2 * 7 + 4;  // middle finger, upper part, row 3, column 5
    frame[kIndex] = 77;
    // A default view is not live. Its taxels must still be named in the tool tip, with a note in
    // place of the raw value.
    HandView waiting;
    canvas.setHands({liveHand(frame), waiting}, 5);

    for (const bool matrix : {false, true}) {
        canvas.setMatrixMode(matrix);
        const QPointF left = taxelPoint(canvas, kLeftHand, kIndex, matrix);
        // The tip counts from one: index 319 is row 3, column 5, point 320.
        EXPECT_EQ(canvas.toolTipAt(left), QStringLiteral("中指上部 · 左手\n行 3 / 列 5 · 点 320\n原始值：77"));
        const QPointF right = taxelPoint(canvas, kRightHand, kIndex, matrix);
        EXPECT_EQ(canvas.toolTipAt(right), QStringLiteral("中指上部 · 右手\n行 3 / 列 5 · 点 320\n原始值：无实时数据"));
    }
    EXPECT_TRUE(canvas.toolTipAt(QPointF(2, 2)).isEmpty());

    canvas.show();
    // The loop above leaves the canvas in matrix mode, so the position has to be asked for in
    // matrix mode as well.
    const QPoint at = taxelPoint(canvas, kLeftHand, 0, true).toPoint();
    // The event is sent by hand with both local and global positions, so the real event path is
    // tested without moving a mouse.
    QHelpEvent help(QEvent::ToolTip, at, canvas.mapToGlobal(at));
    EXPECT_TRUE(QApplication::sendEvent(&canvas, &help));
    EXPECT_TRUE(QToolTip::text().startsWith(QStringLiteral("拇指上部 · 左手\n行 1 / 列 1 · 点 1")));
    QHelpEvent away(QEvent::ToolTip, QPoint(1, 1), canvas.mapToGlobal(QPoint(1, 1)));
    EXPECT_TRUE(QApplication::sendEvent(&canvas, &away));
    // The tip may take a moment to go away, so its text is polled and not read just once.
    EXPECT_TRUE(tactile::test::waitUntil([] { return QToolTip::text().isEmpty(); }, 2000));
}

// Every text the canvas paints, in every state of a hand: whole and on its hand's card, apart from
// the others; only at the canvas's smallest size may a text be elided.
TEST_F(FiSensorCanvas, TextsStayOnTheirCardsInEveryStateAndLanguage)
{
    using tactile::Text;
    const QString port = QStringLiteral("/dev/ttyUSB0 · 1500000 / 8N1");
    TaxelFrame pressed{};
    pressed.fill(255);
    struct Case {
        const char* name;
        Text status;
        std::optional<Text> detail;  // the port's detail when none
        bool live;
    } const kCases[] = {
        {"not connected", Text::NotConnected, Text::ConnectInPanel, false},
        {"connecting", Text::Connecting, std::nullopt, false},
        {"waiting", Text::ConnectedWaiting, std::nullopt, false},
        {"live", Text::LiveData, std::nullopt, true},
        {"interrupted", Text::DataInterrupted, std::nullopt, false},
        {"failed", Text::ConnectionError, std::nullopt, false},
        {"demo", Text::DemoRunning, Text::DemoDetail, true},
    };
    // Painted text depends on the space it gets, so each state is tried at the tightest size,
    // where shortening is allowed, and at two larger ones, where it isn't.
    struct Size {
        QSize size;
        bool mayElide;
    } const kSizes[] = {
        {QSize(450, 380), true},   // the page's minimum
        {QSize(558, 508), false},  // the window at its default size, English
        {QSize(960, 600), false},
    };
    // A default QLocale copies the current default locale, which is put back at the end so that
    // later tests start from the same one.
    const QLocale previousLocale;
    for (const char* language : {"zh", "en"}) {
        // Only English is loaded through a translator; the Chinese round runs with none installed.
        // The object lives for the whole round because Qt keeps a pointer to an installed
        // translator and does not copy it.
        QTranslator translator;
        if (QLatin1String(language) == QLatin1String("en")) {
            ASSERT_TRUE(tav::installTranslation(&translator, QStringLiteral("en")));
        }
        for (const Case& c : kCases) {
            HandView view = liveHand(pressed);  // the widest footer: every taxel a contact
            // Replaces the live flag that liveHand set, so the states without data are drawn as
            // such although the frame is full.
            view.live = c.live;
            view.framesPerSecond = 133;
            view.statusText = tactile::text(c.status);
            view.detailText = c.detail ? tactile::text(*c.detail) : port;
            for (const Size& s : kSizes) {
                for (const bool matrix : {false, true}) {
                    SCOPED_TRACE(testing::Message() << language << ", " << c.name << ", " << s.size.width() << " × "
                                                    << s.size.height() << (matrix ? ", matrix" : ", hands"));
                    // A new canvas for each combination, so no mode or size carries over from the
                    // one before.
                    TactileCanvas canvas;
                    canvas.resize(s.size);
                    canvas.setHands({view, view}, 5);
                    canvas.setMatrixMode(matrix);
                    const QList<QRectF> cards{handPanel(canvas.size(), kLeftHand),
                                              handPanel(canvas.size(), kRightHand)};
                    EXPECT_EQ(tav::test::textsOffTheirCards(&canvas, cards), QStringList());
                    if (!s.mayElide) {
                        for (const tav::test::PaintedRun& run : tav::test::paintedRuns(&canvas)) {
                            // U+2026 is the ellipsis that ends a text shortened on its right.
                            EXPECT_FALSE(run.text.endsWith(QChar(0x2026))) << run.text.toStdString();
                        }
                    }
                }
            }
        }
        QCoreApplication::removeTranslator(&translator);
    }
    QLocale::setDefault(previousLocale);
}

// A contact is a value strictly above the threshold. Of 255, 254 and 1, threshold 0 counts three,
// threshold 1 drops the 1, and threshold 254 leaves only the 255. A hand that isn't live reports
// no contacts and no peak, whatever its frame holds.
TEST(FiSensorContacts, ThresholdIsExclusiveAndOnlyLiveHandsCount)
{
    TaxelFrame frame{};
    frame[0] = 255;
    frame[1] = 254;
    frame[2] = 1;
    struct Case {
        bool live;
        int threshold;
        int contacts;
        int peak;
    } const kCases[] = {
        {true, 0, 3, 255},
        {true, 1, 2, 255},
        {true, 254, 1, 255},
        {false, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        HandView view = liveHand(frame);
        view.live = c.live;
        const ContactStats stats = contactStats(view, c.threshold);
        EXPECT_EQ(stats.contacts, c.contacts) << c.threshold;
        EXPECT_EQ(stats.peak, c.peak) << c.threshold;
    }
}

}  // namespace
}  // namespace fisensor
