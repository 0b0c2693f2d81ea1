// The vibration page on a display server: the cards' states and messages, the finger sliders'
// geometry and dragging, the whole-hand value's step arrows, and the layout at both widths.
#include "core/controller/startup.h"
#include "glove/vibration_levels.h"
#include "mainwindow/vibration_widget.h"
#include "widget_test_support.h"

#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStyleOptionSpinBox>
#include <QTranslator>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace tav {
namespace {

// A shown vibration page with shortcuts to its parts by object name. Hand 0 is the left card and
// hand 1 the right one; fingers count from 0, the thumb. The parts belong to the page and live as
// long as this object.
struct Page {
    explicit Page(QSize size = QSize(1100, 900))
    {
        page.resize(size);
        page.show();
        // The ASSERT macros return from the function and cannot be used in a constructor, so a
        // window that never appears is only noted and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
    }
    template <typename T>
    T* find(const char* pattern, int hand, int finger = -1) const
    {
        // Hand 1 and finger 0 turn "vibration%1Finger%2" into "vibration1Finger0". Patterns
        // without a finger have no second place marker, so the second arg() is left out for them.
        QString name = QString::fromLatin1(pattern).arg(hand);
        if (finger >= 0) name = name.arg(finger);
        T* widget = page.findChild<T*>(name);
        // A missing part is noted but still returned as null; callers that use it at once will
        // crash after this message.
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    QLabel* message(int hand) const { return find<QLabel>("vibration%1Message", hand); }
    QPushButton* apply(int hand) const { return find<QPushButton>("vibration%1Apply", hand); }
    QPushButton* stop(int hand) const { return find<QPushButton>("vibration%1Stop", hand); }
    QSlider* finger(int hand, int index) const { return find<QSlider>("vibration%1Finger%2", hand, index); }
    QSpinBox* value(int hand, int index) const { return find<QSpinBox>("vibration%1Value%2", hand, index); }
    // Read from the spin boxes, not the sliders, so a comparison also covers what the user sees as
    // numbers.
    vibration::Levels levels(int hand) const
    {
        vibration::Levels levels{};
        for (int i = 0; i < 5; ++i) levels[i] = value(hand, i)->value();
        return levels;
    }
    // Goes through the boxes as typing would, so a connected card takes note of the change and
    // says that it waits to be applied.
    void setLevels(int hand, const vibration::Levels& levels) const
    {
        for (int i = 0; i < 5; ++i) value(hand, i)->setValue(levels[i]);
    }
    // The card of that hand, as placed on the page.
    QRect cardRect(int hand) const
    {
        // Relies on the message label being a direct child of the card. The result is in page
        // coordinates, so the two cards can be compared.
        QWidget* card = message(hand)->parentWidget();
        return QRect(card->mapTo(&page, QPoint(0, 0)), card->size());
    }

    VibrationWidget page;
};

const QString kConnectHint = QStringLiteral("请先在“运行”中连接对应手套。");
const QString kAdjustHint = QStringLiteral("调整强度后点击“应用震动”。");

TEST(VibrationWidgetTest, StartsDisconnectedWithTheConnectHintAndNothingToSend)
{
    Page p;
    for (int hand : {0, 1}) {
        auto* connection = p.find<QLabel>("vibration%1Connection", hand);
        EXPECT_EQ(connection->text(), "未连接");
        EXPECT_TRUE(connection->styleSheet().contains("#879aa6"));
        EXPECT_EQ(p.message(hand)->text(), kConnectHint);
        EXPECT_FALSE(p.apply(hand)->isEnabled());
        EXPECT_FALSE(p.stop(hand)->isEnabled());
        // Setting all fingers only changes values on the page, so it needs no glove, unlike
        // applying and stopping.
        EXPECT_TRUE(p.find<QPushButton>("vibration%1SetAll", hand)->isEnabled());
        EXPECT_EQ(p.levels(hand), (vibration::Levels{}));
    }
}

TEST(VibrationWidgetTest, ApplySendsTheFingerValuesAndStopSendsZerosWhileSending)
{
    Page p;
    QSignalSpy requests(&p.page, &VibrationWidget::applyRequested);
    p.page.setHandConnected(HandId::Right, true, "/dev/pts/4");
    auto* connection = p.find<QLabel>("vibration%1Connection", 1);
    EXPECT_EQ(connection->text(), "/dev/pts/4");
    EXPECT_TRUE(connection->styleSheet().contains("#00c4b3"));
    EXPECT_EQ(p.message(1)->text(), kAdjustHint);

    p.setLevels(1, {100, 0, 50, 0, 0});
    EXPECT_EQ(p.message(1)->text(), "待应用");
    // One click sends all five values and puts the card into its sending state. Until a result
    // arrives, the controls that change values are locked and only stopping remains possible.
    QTest::mouseClick(p.apply(1), Qt::LeftButton);
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests.at(0).at(0).value<HandId>(), HandId::Right);
    EXPECT_EQ(requests.at(0).at(1).value<vibration::Levels>(), (vibration::Levels{100, 0, 50, 0, 0}));
    EXPECT_EQ(p.message(1)->text(), "正在发送震动指令…");
    EXPECT_FALSE(p.apply(1)->isEnabled());
    EXPECT_TRUE(p.stop(1)->isEnabled());
    EXPECT_FALSE(p.finger(1, 0)->isEnabled());
    EXPECT_FALSE(p.find<QSlider>("vibration%1AllSlider", 1)->isEnabled());
    saveArtefact(&p.page, "vibration_page_sending.png");

    // Stopping works while the first request is still unanswered. It sends five zeros and also
    // sets the shown values to zero, so page and request agree.
    QTest::mouseClick(p.stop(1), Qt::LeftButton);
    ASSERT_EQ(requests.count(), 2);
    EXPECT_EQ(requests.at(1).at(1).value<vibration::Levels>(), (vibration::Levels{}));
    EXPECT_EQ(p.levels(1), (vibration::Levels{}));

    // The result is what ends the sending state. A failure unlocks the controls as well, so the
    // user can try again; only the colour of the message tells the two outcomes apart.
    p.page.showResult(HandId::Right, false, "写入失败");
    EXPECT_EQ(p.message(1)->text(), "写入失败");
    EXPECT_TRUE(p.message(1)->styleSheet().contains("#f49b90"));
    EXPECT_TRUE(p.apply(1)->isEnabled());
    EXPECT_TRUE(p.finger(1, 0)->isEnabled());
    p.page.showResult(HandId::Right, true, "停止震动指令已发送。");
    EXPECT_TRUE(p.message(1)->styleSheet().contains("#8da5b1"));

    // The other card never sent anything, and a disconnected card cannot.
    EXPECT_EQ(requests.count(), 2);
    EXPECT_EQ(p.message(0)->text(), kConnectHint);
}

TEST(VibrationWidgetTest, OnlyANewConnectionOrAResetClearsTheValues)
{
    Page p;
    p.page.setHandConnected(HandId::Left, true, "/dev/pts/4");
    p.setLevels(0, {10, 20, 30, 40, 50});
    EXPECT_EQ(p.message(0)->text(), "待应用");

    // The same port reported again is no new connection, so values that were not yet applied must
    // survive it.
    p.page.setHandConnected(HandId::Left, true, "/dev/pts/4");
    EXPECT_EQ(p.levels(0), (vibration::Levels{10, 20, 30, 40, 50}));
    EXPECT_EQ(p.message(0)->text(), "待应用");

    // Another port counts as a new connection even though no disconnect came in between.
    p.page.setHandConnected(HandId::Left, true, "/dev/pts/5");
    EXPECT_EQ(p.levels(0), (vibration::Levels{}));
    EXPECT_EQ(p.message(0)->text(), kAdjustHint);

    // A reset while sending leaves sending; the changed values mark the card as not applied.
    QSignalSpy requests(&p.page, &VibrationWidget::applyRequested);
    p.setLevels(0, {0, 60, 0, 0, 0});
    QTest::mouseClick(p.apply(0), Qt::LeftButton);
    ASSERT_EQ(requests.count(), 1);
    EXPECT_FALSE(p.apply(0)->isEnabled());
    p.page.resetLevels();
    EXPECT_TRUE(p.apply(0)->isEnabled());
    EXPECT_EQ(p.levels(0), (vibration::Levels{}));
    EXPECT_EQ(p.message(0)->text(), "待应用");

    // Being disconnected overrides the waiting message that the reset left behind.
    p.page.setHandConnected(HandId::Left, false, "/dev/pts/5");
    EXPECT_EQ(p.message(0)->text(), kConnectHint);
    EXPECT_FALSE(p.stop(0)->isEnabled());
}

TEST(VibrationWidgetTest, WholeHandValueSetsEveryFinger)
{
    Page p;
    auto* allSlider = p.find<QSlider>("vibration%1AllSlider", 0);
    auto* allValue = p.find<QSpinBox>("vibration%1AllValue", 0);
    // Slider and box mirror each other in both directions, yet the fingers stay at zero until the
    // button is clicked.
    allSlider->setValue(35);
    EXPECT_EQ(allValue->value(), 35);
    allValue->setValue(70);
    EXPECT_EQ(allSlider->value(), 70);
    EXPECT_EQ(p.levels(0), (vibration::Levels{}));
    QTest::mouseClick(p.find<QPushButton>("vibration%1SetAll", 0), Qt::LeftButton);
    EXPECT_EQ(p.levels(0), (vibration::Levels{70, 70, 70, 70, 70}));
    EXPECT_EQ(p.levels(1), (vibration::Levels{}));
}

// Per row of area, from its top, the pixels of image within a few levels of colour; rows without
// any are left out.
std::vector<int> rowsOfColour(const QImage& image, const QRect& area, const QColor& colour)
{
    constexpr int kToleranceLevels = 10;
    std::vector<int> rows;
    // QRect::bottom() and right() are the last row and column inside the rectangle, hence the
    // comparisons with <=.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int count = 0;
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Each channel is compared by itself, and the resulting truth value adds 1 or 0. The
            // tolerance lets slightly blended edge pixels count.
            count += std::abs(pixel.red() - colour.red()) <= kToleranceLevels &&
                     std::abs(pixel.green() - colour.green()) <= kToleranceLevels &&
                     std::abs(pixel.blue() - colour.blue()) <= kToleranceLevels;
        }
        if (count > 0) rows.push_back(count);
    }
    return rows;
}

QRect stepButtonRect(QSpinBox* spin, QStyle::SubControl button)
{
    // QSpinBox keeps its own function for filling the option protected, so the fields that decide
    // where the buttons lie are set by hand.
    QStyleOptionSpinBox option;
    option.initFrom(spin);
    option.subControls = QStyle::SC_All;
    option.buttonSymbols = spin->buttonSymbols();
    option.frame = spin->hasFrame();
    return spin->style()->subControlRect(QStyle::CC_SpinBox, &option, button, spin);
}

// The whole-hand value box is styled with the page, so its step buttons carry arrows in the
// page's colours: light while the box can be used, dimmed while its card sends. An up arrow is
// narrow at the top and wide at the bottom, a down arrow the other way round. The page, at the
// size it has in the 1280 x 800 window, and the two boxes enlarged go to the artefacts.
TEST(VibrationWidgetTest, WholeHandValueShowsItsStepArrowsWhetherEnabledOrNot)
{
    const QColor light(0xd5, 0xee, 0xf4);
    const QColor dimmed(0x60, 0x77, 0x84);
    // Restores the default locale in its destructor, so it happens even when an ASSERT leaves the
    // test early.
    struct LocaleRestorer {
        QLocale before;
        ~LocaleRestorer() { QLocale::setDefault(before); }
    } const restorer;
    const struct {
        const char* language;
        QSize pageInWindow;
    } kLanguages[] = {{"zh", {916, 734}}, {"en", {871, 734}}};
    for (const auto& [language, pageInWindow] : kLanguages) {
        SCOPED_TRACE(language);
        // Declared before the page, so it is destroyed after it and the page never outlives its
        // translations.
        QTranslator translator;
        if (language == std::string("en")) {
            ASSERT_TRUE(installTranslation(&translator, "en"));
        }
        Page p(pageInWindow);
        p.page.setHandConnected(HandId::Right, true, "/dev/pts/4");
        // No result is ever shown to this card, so it stays in the sending state and its box stays
        // disabled for the comparison.
        QTest::mouseClick(p.apply(1), Qt::LeftButton);
        auto* idle = p.find<QSpinBox>("vibration%1AllValue", 0);
        auto* sending = p.find<QSpinBox>("vibration%1AllValue", 1);
        ASSERT_TRUE(idle->isEnabled());
        ASSERT_FALSE(sending->isEnabled());
        idle->setValue(100);  // the widest value beside the buttons
        struct Case {
            const char* name;
            QSpinBox* spin;
            QColor arrow;
        } const kCases[] = {{"enabled", idle, light}, {"disabled", sending, dimmed}};
        for (const Case& c : kCases) {
            const QImage image = c.spin->grab().toImage();
            // The button rectangle is in widget coordinates and is used on the image as it is, so
            // one image pixel must be one widget pixel.
            ASSERT_EQ(image.size(), c.spin->size());
            saveArtefact(image.scaled(image.size() * 4), QStringLiteral("vibration_whole_hand_value_%1_%2.png")
                                                             .arg(QLatin1String(c.name), QLatin1String(language)));
            for (const auto& [button, pointsUp] :
                 {std::pair{QStyle::SC_SpinBoxUp, true}, std::pair{QStyle::SC_SpinBoxDown, false}}) {
                const std::string where = std::string(c.name) + (pointsUp ? " up" : " down");
                const QRect area = stepButtonRect(c.spin, button);
                ASSERT_TRUE(c.spin->rect().contains(area)) << where;
                const std::vector<int> rows = rowsOfColour(image, area, c.arrow);
                // Needed before front() and back(), which are undefined on an empty vector.
                ASSERT_GE(rows.size(), 3u) << where << ": no arrow in the button";
                // Rows of 2, 4 and 6 matching pixels give 2 < 6, an arrow that points up; a down
                // arrow starts with its widest row.
                EXPECT_EQ(rows.front() < rows.back(), pointsUp) << where << ": the arrow points the wrong way";
                if (c.arrow != light) {
                    EXPECT_TRUE(rowsOfColour(image, area, light).empty()) << where << ": drawn as if enabled";
                }
            }
        }
        saveArtefact(&p.page, QStringLiteral("vibration_page_arrows_%1.png").arg(QLatin1String(language)));
    }
}

// The slider rectangle reaches 13 px beyond both ends, so its corners lie on or just beyond
// the mapped tip and base: the thumb, index and middle run from the bottom right (base) to the
// top left (tip) on the left hand; ring and little from the bottom left to the top right.
TEST(VibrationWidgetTest, APressSetsTheValueOfItsProjectionOntoTheFinger)
{
    Page p;
    QSlider* middle = p.finger(0, 2);
    const int w = middle->width();
    const int h = middle->height();
    struct Case {
        const char* name;
        QPoint at;
        int value;
    } const kCases[] = {
        {"tip", {13, 13}, 100},
        {"base", {w - 13, h - 13}, 0},
        {"beyond the tip", {w / 2, 1}, 100},
        {"beyond the base", {w / 2, h - 1}, 0},
        {"middle", {w / 2, h / 2}, 50},
    };
    for (const Case& c : kCases) {
        // The base case starts from 100, since a slider already at 0 would meet the expectation
        // without the press.
        middle->setValue(c.name == std::string("base") ? 100 : 0);
        QTest::mouseClick(middle, Qt::LeftButton, {}, c.at);
        // Halving the width and height drops half pixels, so the middle may be one off. The ends
        // must be exact, because values beyond them are limited to 0 and 100.
        EXPECT_NEAR(middle->value(), c.value, c.value == 50 ? 1 : 0) << c.name;
    }
    EXPECT_EQ(p.value(0, 2)->value(), middle->value());

    // A drag follows the pointer; another button does nothing.
    QTest::mousePress(middle, Qt::LeftButton, {}, QPoint(w - 13, h - 13));
    EXPECT_EQ(middle->value(), 0);
    QTest::mouseMove(middle, QPoint(w / 2, h / 2));
    EXPECT_NEAR(middle->value(), 50, 1);
    // The last move went to the middle, so reaching 100 shows that the place of the release counts
    // too.
    QTest::mouseRelease(middle, Qt::LeftButton, {}, QPoint(13, 13));
    EXPECT_EQ(middle->value(), 100);
    // At the base this click would give 0 if the right button had any effect.
    QTest::mouseClick(middle, Qt::RightButton, {}, QPoint(w - 13, h - 13));
    EXPECT_EQ(middle->value(), 100);

    // The right hand's ring finger runs the other way round.
    QSlider* ring = p.finger(1, 3);
    // On this hand the tip of the ring finger is at the top left, where the left hand has it at
    // the top right.
    QTest::mouseClick(ring, Qt::LeftButton, {}, QPoint(13, 13));
    EXPECT_EQ(ring->value(), 100);
    QTest::mouseClick(ring, Qt::LeftButton, {}, QPoint(ring->width() - 13, ring->height() - 13));
    EXPECT_EQ(ring->value(), 0);
}

TEST(VibrationWidgetTest, RightCardMirrorsTheLeftAndCardsStackBelow780)
{
    Page p(QSize(1100, 900));
    const QWidget* leftPicture = p.finger(0, 0)->parentWidget();
    const QWidget* rightPicture = p.finger(1, 0)->parentWidget();
    ASSERT_EQ(leftPicture->size(), rightPicture->size());
    const int pictureWidth = leftPicture->width();
    for (int finger = 0; finger < 5; ++finger) {
        const QRect left = p.finger(0, finger)->geometry();
        const QRect right = p.finger(1, finger)->geometry();
        // Mirroring turns the right edge into the left one: in a picture 400 px wide, a slider at
        // x 50 with width 40 belongs at 400 - 90 = 310. One pixel is allowed for rounding.
        EXPECT_NEAR(right.x(), pictureWidth - (left.x() + left.width()), 1) << finger;
        EXPECT_EQ(right.y(), left.y()) << finger;
        EXPECT_NEAR(right.width(), left.width(), 1) << finger;
        EXPECT_EQ(right.height(), left.height()) << finger;
        const QRect leftValue = p.value(0, finger)->geometry();
        const QRect rightValue = p.value(1, finger)->geometry();
        // Centres are whole numbers on both sides, so the two roundings can add up to 2 px.
        EXPECT_NEAR(rightValue.center().x(), pictureWidth - leftValue.center().x(), 2) << finger;
    }
    EXPECT_EQ(p.cardRect(0).top(), p.cardRect(1).top());
    EXPECT_LT(p.cardRect(0).right(), p.cardRect(1).left());
    p.page.setHandConnected(HandId::Left, true, "/dev/pts/4");
    p.setLevels(0, {100, 0, 50, 0, 0});
    saveArtefact(&p.page, "vibration_page_wide.png");

    p.page.resize(779, 900);
    // Lets the pending layout work finish before positions are read.
    QTest::qWait(50);
    EXPECT_LT(p.cardRect(0).bottom(), p.cardRect(1).top());
    EXPECT_EQ(p.cardRect(0).left(), p.cardRect(1).left());
    saveArtefact(&p.page, "vibration_page_narrow.png");

    // Exactly 780 px already counts as wide, and the cards return to one row after having been
    // stacked.
    p.page.resize(780, 900);
    QTest::qWait(50);
    EXPECT_EQ(p.cardRect(0).top(), p.cardRect(1).top());
}

// Translates finger names the way an English catalogue might: with and without " finger".
class FingerTranslator : public QTranslator {
public:
    // A translator that has loaded no file calls itself empty, and installing it would then report
    // failure and send no language change.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        // A null string means that there is no translation here, so Qt goes on to other
        // translators and at last to the source text.
        if (QLatin1String(context) != QLatin1String("Tavelin")) return {};
        const QString text = QString::fromUtf8(source);
        if (text == QStringLiteral("食指")) return QStringLiteral("Index finger");
        if (text == QStringLiteral("中指")) return QStringLiteral("Middle");
        if (text == QStringLiteral("拇指")) return QStringLiteral("Thumb Finger");
        return {};
    }
};

TEST(VibrationWidgetTest, EnglishFingerNamesLoseTheirFingerSuffix)
{
    FingerTranslator translator;
    QCoreApplication::installTranslator(&translator);
    const QLocale before;
    // Translator and locale are both set before the page is built, and the inner block destroys
    // the page before either is taken back.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    {
        Page p;
        // "Index finger" loses its suffix and "Middle" has none to lose. "Thumb Finger" stays
        // whole, because only the lower case suffix is removed.
        struct Case {
            int finger;
            const char* name;
        } const kCases[] = {{0, "Thumb Finger"}, {1, "Index"}, {2, "Middle"}};
        for (const Case& c : kCases) {
            EXPECT_EQ(p.value(0, c.finger)->accessibleName(), c.name);
            EXPECT_EQ(p.finger(1, c.finger)->accessibleName(), c.name);
            bool labelShown = false;
            // The name label is searched for among all labels of the picture that holds the
            // slider, so its object name does not matter.
            for (QLabel* label : p.finger(0, c.finger)->parentWidget()->findChildren<QLabel*>()) {
                labelShown = labelShown || label->text() == c.name;
            }
            EXPECT_TRUE(labelShown) << c.name;
        }
    }
    // The checks above use only EXPECT, which does not return, so this clean-up is reached even
    // when one fails.
    QLocale::setDefault(before);
    QCoreApplication::removeTranslator(&translator);
}

}  // namespace
}  // namespace tav
