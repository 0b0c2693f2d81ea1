// The calibration guide dialog under Xvfb: layout and colours, the phase read from status
// lines, tips, media, progress, and the user's close against the program's hide.
#include "calibration/calib_guide_dialog.h"
#include "calibration/calib_guide_widgets.h"

#include "calib_guide_media.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QMovie>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tav {
namespace {

// The folder is created on each call, which does no harm if it exists; saving an image would not
// create it.
QString artefactPath(const QString& name)
{
    const QString dir = QStringLiteral(TAV_TEST_ARTEFACTS_DIR);
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// Five lines, of which one is empty and one holds only spaces. Neither may become a tip, so three
// tips remain.
const QString kInstruction = QStringLiteral("四指并拢深握，拇指自然放松\n\n   \n保持手势平稳\n动作舒缓、幅度拉满");

// Each test gets its own dialog, one picture and one animation in a fresh temporary folder. The
// dialog is a member and is built before SetUp runs, so a QApplication must already exist; main
// below takes care of that.
class GuideDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        png_ = dir_.filePath(QStringLiteral("fist_static.png"));
        // The upper-case extension is deliberate: the dialog has to recognise an animation
        // whatever the case of its ending.
        gif_ = dir_.filePath(QStringLiteral("repeated_fist.GIF"));
        ASSERT_TRUE(fixture::guidePicture(QStringLiteral("fist_static")).save(png_));
        ASSERT_TRUE(fixture::writeGif(gif_, fixture::guideFrames(QStringLiteral("repeated_fist")), 10));
    }
    // Writes a file that exists and has an image's name but plain text inside, so that decoding
    // fails and not the search for the file.
    QString junk(const QString& name)
    {
        const QString path = dir_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not an image at all");
        return path;
    }
    // Widgets are found by object name, which makes those names part of what the tests rely on. An
    // unknown name gives a null pointer, and most callers use the result without checking it.
    QLabel* label(const char* name) const { return dialog.findChild<QLabel*>(QLatin1String(name)); }
    GuideRing* ring() const { return dialog.findChild<GuideRing*>(); }
    GuideBar* bar() const { return dialog.findChild<GuideBar*>(); }
    GuideArt* art() const { return dialog.findChild<GuideArt*>(); }
    QStringList tipNumbers() const
    {
        QStringList out;
        for (const QLabel* l : dialog.findChildren<QLabel*>(QStringLiteral("guideTipNum"))) {
            out << l->text();
        }
        return out;
    }
    // Cuts the seven characters of "#RRGGBB" that follow the first "color: " in the style sheet. A
    // "background-color: " placed earlier would match too, so the text colour has to come first.
    QString phaseColour() const
    {
        const QString style = label("guidePhase")->styleSheet();
        const int at = style.indexOf(QLatin1String("color: "));
        return style.mid(at + 7, 7);
    }

    // Declared before the dialog and so destroyed after it: the dialog lets go of its media before
    // the folder is removed.
    QTemporaryDir dir_;
    QString png_;
    QString gif_;
    CalibGuideDialog dialog;
};

TEST_F(GuideDialogTest, ShowsFrameBadgeTitleRingBarAndNumberedTips)
{
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("标定引导"));
    EXPECT_EQ(dialog.size(), QSize(1080, 640));
    EXPECT_FALSE(dialog.isModal());
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(dialog.testAttribute(Qt::WA_TranslucentBackground));
    // Before the first setGuide there is no media, and the art area must say so instead of staying
    // blank.
    EXPECT_TRUE(art()->showsMissing());
    EXPECT_EQ(art()->missingText(), QStringLiteral("缺少示意资源"));

    const struct {
        const char* name;
        QString media;
        QString status;
    } shots[] = {
        {"calib_guide_png.png", png_, QStringLiteral("采集中：握拳静止 — 还剩 3 秒")},
        {"calib_guide_gif.png", gif_, QStringLiteral("准备：重复握拳 — 2 秒后开始")},
    };
    // Both passes use the same dialog, so the second one also covers the change from a picture to
    // an animation.
    for (const auto& shot : shots) {
        dialog.setGuide(QStringLiteral("握拳静止"), kInstruction, shot.media, shot.status, false);
        dialog.setCaptureProgress(40, 60);
        dialog.showGuide(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // Gives the layout and the first animation frame time to settle before the window is
        // grabbed.
        QTest::qWait(120);
        const QImage image = dialog.grab().toImage();
        EXPECT_TRUE(image.save(artefactPath(QString::fromLatin1(shot.name))));
        EXPECT_FALSE(art()->showsMissing());

        // The frame's own background in its left margin, the accent bar under the title.
        EXPECT_EQ(QColor(image.pixel(8, 320)), QColor(0x17, 0x19, 0x1C)) << shot.name;
        const QWidget* accent = dialog.findChild<QWidget*>(QStringLiteral("guideAccent"));
        ASSERT_NE(accent, nullptr);
        EXPECT_EQ(accent->size(), QSize(36, 3));
        // The centre is mapped into dialog coordinates so that the pixel can be looked up in the
        // image of the whole window.
        const QPoint accentCentre = accent->mapTo(&dialog, accent->rect().center());
        EXPECT_EQ(QColor(image.pixel(accentCentre)), QColor(0x2E, 0xE0, 0xC7)) << shot.name;
        const QWidget* badge = dialog.findChild<QWidget*>(QStringLiteral("guideBadge"));
        // The position is relative to the badge's parent, which the next check ties to the art
        // area.
        EXPECT_EQ(badge->pos(), QPoint(14, 14));
        EXPECT_EQ(badge->parentWidget(), art());
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("guideBadgeText"))->text(), QStringLiteral("示例姿势"));
        EXPECT_FALSE(dialog.findChild<QLabel*>(QStringLiteral("guideBadgeIcon"))->pixmap().isNull());
        EXPECT_FALSE(dialog.findChild<QLabel*>(QStringLiteral("guideTipsIcon"))->pixmap().isNull());
        EXPECT_GE(art()->width(), 520);
        EXPECT_GE(art()->height(), 520);
        EXPECT_EQ(ring()->size(), QSize(96, 96));
        EXPECT_EQ(bar()->height(), 8);
    }
    EXPECT_EQ(label("guideTitle")->text(), QStringLiteral("握拳静止"));
    EXPECT_EQ(label("guideTipsTitle")->text(), QStringLiteral("操作要点"));
    EXPECT_EQ(label("guideDetail")->text(), QStringLiteral("有效帧采集"));
}

TEST_F(GuideDialogTest, PhaseIsReadFromTheStatusLine)
{
    const QString teal = QStringLiteral("#2EE0C7"), grey = QStringLiteral("#9AA3AB"), white = QStringLiteral("#F4F7F8"),
                  red = QStringLiteral("#FF6B6B"), amber = QStringLiteral("#E6B422");
    // The cases run one after another on the same dialog, so each must also clear what the one
    // before it left. Stopped wins over any status text, and 中断 stands in only when that text is
    // empty. A countdown needs both a known phase and its seconds: "采集中：握拳静止" has no seconds, and
    // "请保持手势 5 秒" has a number but no phase, so both leave the ring empty.
    const struct {
        QString status;
        bool stopped;
        QString label;
        QString labelColour;
        QString ringText;
        QString ringColour;  // number or text colour
        QString arcColour;   // empty without an arc
        bool running;
    } cases[] = {
        {"采集中：握拳静止 — 还剩 3 秒", false, "采集中...", teal, "3", teal, teal, true},
        {"准备：握拳静止 — 2 秒后开始", false, "准备中...", white, "2", white, grey, true},
        {"正在保存：握拳静止…", false, "正在保存：握拳静止…", amber, "…", amber, "", false},
        {"开始计算：标定", false, "开始计算：标定", amber, "…", amber, "", false},
        {"正在按当前手参数计算对指微调…", false, "正在按当前手参数计算对指微调…", amber, "…", amber, "", false},
        {"", true, "中断", red, "!", red, "", false},
        {"采集中：握拳静止 — 还剩 3 秒", true, "采集中：握拳静止 — 还剩 3 秒", red, "!", red, "", false},
        {"采集中：握拳静止", false, "采集中...", white, "", white, "", false},
        {"请保持手势 5 秒", false, "请保持手势 5 秒", white, "", white, "", false},
    };
    for (const auto& c : cases) {
        dialog.setPhase(c.status, c.stopped);
        const std::string what = c.status.toStdString() + (c.stopped ? " (stopped)" : "");
        EXPECT_EQ(label("guidePhase")->text(), c.label) << what;
        EXPECT_EQ(phaseColour(), c.labelColour) << what;
        EXPECT_EQ(ring()->shownText(), c.ringText) << what;
        // An empty ring draws no text, so its text colour is left unchecked.
        if (!c.ringText.isEmpty()) {
            // QColor gives its name in lower case, while the table uses upper case.
            EXPECT_EQ(ring()->textColour().name().toUpper(), c.ringColour) << what;
        }
        EXPECT_EQ(ring()->hasValue(), !c.arcColour.isEmpty()) << what;
        if (!c.arcColour.isEmpty()) {
            EXPECT_EQ(ring()->arcColour().name().toUpper(), c.arcColour) << what;
        }
        // The dialog is never shown in this test, so the running state follows the phase and not
        // visibility.
        EXPECT_EQ(dialog.ringRunning(), c.running) << what;
    }
}

TEST_F(GuideDialogTest, CountdownTotalFollowsKeyAndRisingSeconds)
{
    // The order of the steps matters, since each total depends on the step before. For example, 8
    // after 4 under the same key exceeds the last value and becomes the new total, and 0 then
    // keeps that 8.
    const struct {
        QString status;
        QString key;
        int seconds;
        int total;
    } steps[] = {
        {"准备：X — 3 秒后开始", "prep", 3, 3},
        {"准备：X — 2 秒后开始", "prep", 2, 3},   // counting down keeps the total
        {"采集中：X — 还剩 5 秒", "cap", 5, 5},   // a new key starts a new total
        {"采集中：X — 还剩 4 秒", "cap", 4, 5},
        {"采集中：X — 还剩 8 秒", "cap", 8, 8},   // seconds going up restart it
        {"采集中：X — 还剩 0 秒", "cap", 0, 8},
        {"准备：X — 0 秒后开始", "prep", 0, 1},   // at least 1
    };
    for (const auto& s : steps) {
        dialog.setPhase(s.status, false);
        EXPECT_EQ(dialog.phaseKey(), s.key) << s.status.toStdString();
        EXPECT_EQ(dialog.countdownSeconds(), s.seconds) << s.status.toStdString();
        EXPECT_EQ(dialog.countdownTotal(), s.total) << s.status.toStdString();
        // The arc moves within the current second, so only a range can be checked: 4 of 5 seconds
        // allows 0.6 to 0.8. The lower bound stops at 0 when no seconds are left.
        EXPECT_LE(ring()->fraction(), double(s.seconds) / s.total + 1e-9) << s.status.toStdString();
        EXPECT_GE(ring()->fraction(), double(std::max(0, s.seconds - 1)) / s.total - 1e-9) << s.status.toStdString();
    }
    // Half the countdown left: the arc runs clockwise from the top over the right half.
    dialog.setPhase(QStringLiteral("准备：X — 6 秒后开始"), false);
    // The first call sets a total of 6 and the second leaves 3 of them, which is half a circle.
    dialog.setPhase(QStringLiteral("准备：X — 3 秒后开始"), false);
    dialog.hideGuide();  // holds the ring still
    const QImage ringImage = ring()->grab().toImage();
    // The three channel differences are summed, and a total below 24 still counts as equal, which
    // allows for smoothed edges.
    auto near = [](QRgb p, const QColor& c) {
        return std::abs(qRed(p) - c.red()) + std::abs(qGreen(p) - c.green()) + std::abs(qBlue(p) - c.blue()) < 24;
    };
    // On the circle (centre 48, radius 43): right of centre a little low, left a little high.
    EXPECT_TRUE(near(ringImage.pixel(91, 52), QColor(0x9A, 0xA3, 0xAB)));
    // The leftmost point is at x = 48 - 43 = 5. The arc has not reached it, so the track colour
    // shows.
    EXPECT_TRUE(near(ringImage.pixel(5, 44), QColor(0x4A, 0x52, 0x5A)));

    // The arc shrinks through the current second while the ring runs.
    dialog.setPhase(QStringLiteral("采集中：X — 还剩 1 秒"), false);
    // Slightly longer than the one second left, so the arc has run out. The dialog is still hidden
    // from above, so the countdown has to advance without being visible.
    QTest::qWait(1100);
    EXPECT_NEAR(ring()->fraction(), 0.0, 1e-9);
    // The number comes from the status line and stays at 1 until the next one arrives, although
    // the arc is already empty.
    EXPECT_EQ(ring()->shownText(), QStringLiteral("1"));
}

TEST_F(GuideDialogTest, TipsNumberOnlyNonEmptyLinesAndAreRebuiltOnlyOnChange)
{
    dialog.setGuide(QStringLiteral("T"), kInstruction, QString(), QString(), false);
    EXPECT_EQ(tipNumbers(), (QStringList{"1", "2", "3"}));
    QStringList texts;
    for (const QLabel* l : dialog.findChildren<QLabel*>(QStringLiteral("guideTipText"))) {
        texts << l->text();
        EXPECT_TRUE(l->wordWrap());
    }
    EXPECT_EQ(texts, (QStringList{"四指并拢深握，拇指自然放松", "保持手势平稳", "动作舒缓、幅度拉满"}));
    for (const QLabel* l : dialog.findChildren<QLabel*>(QStringLiteral("guideTipNum"))) {
        EXPECT_EQ(l->size(), QSize(28, 28));
    }

    // The label's address serves as its identity: if the same object is found after a change of
    // title alone, the tips were not rebuilt.
    const QLabel* first = dialog.findChild<QLabel*>(QStringLiteral("guideTipNum"));
    dialog.setGuide(QStringLiteral("T2"), kInstruction, QString(), QString(), false);
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("guideTipNum")), first);

    dialog.setGuide(QStringLiteral("T2"), QStringLiteral("\n一\n"), QString(), QString(), false);
    // No events are processed in between, so the old labels must have left the object tree by the
    // time setGuide returns.
    EXPECT_EQ(tipNumbers(), (QStringList{"1"}));
    dialog.setGuide(QStringLiteral("T2"), QString(), QString(), QString(), false);
    EXPECT_TRUE(tipNumbers().isEmpty());
}

TEST_F(GuideDialogTest, MediaPlaysAnimationsShowsPicturesOrSaysWhatIsMissing)
{
    // The animation stands last because the checks after the loop go on with the movie it leaves
    // behind.
    const struct {
        const char* what;
        QString path;
        bool missing;
        bool movie;
    } cases[] = {
        {"no path", QString(), true, false},
        {"missing file", dir_.filePath(QStringLiteral("absent.png")), true, false},
        {"invalid picture", junk(QStringLiteral("broken.png")), true, false},
        {"invalid animation", junk(QStringLiteral("broken.Gif")), true, false},
        {"folder", dir_.path(), true, false},
        {"picture", png_, false, false},
        {"animation, upper-case extension", gif_, false, true},
    };
    // Shown first, because the animation is expected to run only while the guide is visible.
    dialog.showGuide(false);
    for (const auto& c : cases) {
        dialog.setGuide(QStringLiteral("T"), QString(), c.path, QString(), false);
        EXPECT_EQ(art()->showsMissing(), c.missing) << c.what;
        EXPECT_EQ(dialog.movie() != nullptr, c.movie) << c.what;
    }
    QMovie* movie = dialog.movie();
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->cacheMode(), QMovie::CacheAll);
    EXPECT_EQ(movie->state(), QMovie::Running);
    EXPECT_GE(movie->frameCount(), 12);
    // Scaled to the area, keeping its square shape.
    EXPECT_EQ(movie->scaledSize().width(), movie->scaledSize().height());
    // A square picture is limited by the shorter side of the area, so both of its sides take that
    // length.
    EXPECT_EQ(movie->scaledSize().width(), std::min(art()->width(), art()->height()));

    dialog.setGuide(QStringLiteral("T"), QString(), gif_, QString(), false);
    EXPECT_EQ(dialog.movie(), movie) << "an unchanged path keeps the animation";
    dialog.hideGuide();
    // Hiding pauses the movie and does not stop it, so showing the guide again lets the same
    // object run on.
    EXPECT_EQ(movie->state(), QMovie::Paused);
    dialog.showGuide(false);
    EXPECT_EQ(movie->state(), QMovie::Running);

    // After the change the movie pointer is dead and must not be used. The spy records the
    // deletion, which has to happen inside setGuide because no event loop runs before the count is
    // read.
    QSignalSpy destroyed(movie, &QObject::destroyed);
    dialog.setGuide(QStringLiteral("T"), QString(), png_, QString(), false);
    EXPECT_EQ(destroyed.count(), 1);
    EXPECT_EQ(dialog.movie(), nullptr);
}

// Checks the fixture's own GIF writer, so that a fault in it is not taken for a fault in the
// dialog, which plays files written the same way.
TEST(GuideMedia, GeneratedAnimationReadsBackFrameForFrame)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("thumb_motion.gif"));
    const std::vector<QImage> frames = fixture::guideFrames(QStringLiteral("thumb_motion"));
    ASSERT_TRUE(fixture::writeGif(path, frames, 10));
    QImageReader reader(path);  // Qt's own GIF decoder
    EXPECT_EQ(reader.imageCount(), int(frames.size()));
    EXPECT_TRUE(reader.supportsAnimation());
    // Qt reports an animation that repeats without end as -1.
    EXPECT_EQ(reader.loopCount(), -1);
    for (const QImage& expected : frames) {
        // Images are equal only if their formats match too, hence the conversion. An exact match
        // also limits the fixture frames to the 256 colours a GIF frame can hold.
        const QImage frame = reader.read().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(frame.size(), expected.size());
        ASSERT_EQ(frame, expected);
    }
    EXPECT_LT(QFileInfo(path).size(), 200 * 1000);  // compressed, not literal codes
}

TEST_F(GuideDialogTest, ProgressFillsTheBarAndIgnoresAnEmptyNeed)
{
    dialog.setPhase(QStringLiteral("采集中：X — 还剩 3 秒"), false);
    dialog.setCaptureProgress(30, 60);
    EXPECT_DOUBLE_EQ(bar()->fraction(), 0.5);
    EXPECT_EQ(bar()->colour(), QColor(0x2E, 0xE0, 0xC7));
    // A need of zero or less is ignored and the bar keeps its 0.5, so there is no division by
    // zero.
    dialog.setCaptureProgress(10, 0);
    dialog.setCaptureProgress(10, -3);
    EXPECT_DOUBLE_EQ(bar()->fraction(), 0.5);
    // The share is clamped at both ends: 90 of 60 would be 1.5 and becomes 1, and -5 becomes 0.
    dialog.setCaptureProgress(90, 60);
    EXPECT_DOUBLE_EQ(bar()->fraction(), 1.0);
    dialog.setCaptureProgress(-5, 60);
    EXPECT_DOUBLE_EQ(bar()->fraction(), 0.0);

    dialog.setPhase(QStringLiteral("准备：X — 3 秒后开始"), false);
    // The bar also fills while preparing, 15 of 60 being a quarter, but in grey; the phase alone
    // decides its colour.
    dialog.setCaptureProgress(15, 60);
    EXPECT_DOUBLE_EQ(bar()->fraction(), 0.25);
    EXPECT_EQ(bar()->colour(), QColor(0x9A, 0xA3, 0xAB));

    // Painted: half the bar in teal over the track.
    dialog.setPhase(QStringLiteral("采集中：X — 还剩 3 秒"), false);
    dialog.setCaptureProgress(30, 60);
    dialog.showGuide(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QImage image = bar()->grab().toImage();
    const int y = image.height() / 2;
    // The fill ends at the middle, so samples at one quarter and three quarters lie well away from
    // that edge.
    EXPECT_EQ(QColor(image.pixel(image.width() / 4, y)), QColor(0x2E, 0xE0, 0xC7));
    EXPECT_EQ(QColor(image.pixel(image.width() * 3 / 4, y)), QColor(0x4A, 0x52, 0x5A));
}

TEST_F(GuideDialogTest, OnlyTheUsersCloseIsReportedOnce)
{
    // The spy lives through the whole test and its count adds up: 0 after the program's hide, 1
    // after the button and 2 after Escape.
    QSignalSpy dismissed(&dialog, &CalibGuideDialog::dismissedByUser);
    dialog.setPhase(QStringLiteral("采集中：X — 还剩 3 秒"), false);
    dialog.showGuide(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Called during a running countdown, so it has to stop the ring as well as hide the window,
    // and do so without the signal.
    dialog.hideGuide();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.ringRunning());
    EXPECT_EQ(dismissed.count(), 0);

    dialog.showGuide(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QPushButton* close = dialog.findChild<QPushButton*>(QStringLiteral("guideClose"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), QStringLiteral("×"));
    EXPECT_EQ(close->size(), QSize(32, 32));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_FALSE(dialog.isVisible());

    // Escape is the user's close too, not a silent hide.
    dialog.showGuide(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dismissed.count(), 2);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(GuideDialogTest, LeftButtonDragMovesTheWindow)
{
    dialog.showGuide(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.move(100, 80);
    QTest::qWait(50);
    // The position is read back and not taken to be (100, 80), since the window system may place
    // the window a little differently.
    const QPoint start = dialog.pos();
    const QPoint grip(8, 320);  // the frame's margin
    const QPoint global = dialog.mapToGlobal(grip);
    // Events are built by hand and delivered at once. The local position is worked out from where
    // the window is at that moment, while the global one stays the fixed reference for the drag.
    auto send = [this](QEvent::Type type, const QPoint& globalPos, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, QPointF(dialog.mapFromGlobal(globalPos)), QPointF(globalPos), button, held,
                          Qt::NoModifier);
        QApplication::sendEvent(&dialog, &event);
    };
    send(QEvent::MouseButtonPress, global, Qt::LeftButton, Qt::LeftButton);
    // A move event names no button of its own; the held left button appears only in the state
    // passed last.
    send(QEvent::MouseMove, global + QPoint(40, 25), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(dialog.pos(), start + QPoint(40, 25));
    send(QEvent::MouseButtonRelease, global + QPoint(40, 25), Qt::LeftButton, Qt::NoButton);
    // With the button released the same kind of movement must no longer shift the window, so the
    // offset stays at (40, 25).
    send(QEvent::MouseMove, global + QPoint(90, 90), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(dialog.pos(), start + QPoint(40, 25));
}

}  // namespace
}  // namespace tav

// The tests need their own main because widgets can exist only while a QApplication does. It is
// created first and outlives the whole run, including each fixture's dialog.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
