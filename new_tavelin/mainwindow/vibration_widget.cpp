/*
 * Builds the page on which a user sets a vibration strength for each finger of each hand, and
 * passes the chosen levels on through a signal; nothing here talks to a device. Finger sliders
 * painted over a hand picture hold the levels, and each hand's card reads them when the user
 * applies. The card then locks its level controls, the page emits the request, and the caller
 * answers through showResult, which unlocks them. A changed connection also ends the wait and sets
 * the levels back to zero. Child widgets belong to their Qt parents, so the destructors have
 * nothing to free.
 */
#include "mainwindow/vibration_widget.h"

#include "core/text_table.h"
#include "mainwindow/finger_names.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadialGradient>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

namespace tav {
namespace {

// The hand picture's own space, where the finger points are given.
constexpr double kPictureWidthPx = 1065.0;
constexpr double kPictureHeightPx = 1477.0;
// At the minimum size the middle finger's anchor lies about 33 px below the picture's top edge,
// while its label starts 45 px above the anchor. Without this band the label would be cut off at
// the widget's edge.
constexpr double kPictureTopBandPx = 48.0;     // room above the picture for the top labels
// Has to stay at least as large as the top band. The 4 px beyond it are split evenly above and
// below the picture when the height decides the scale.
constexpr double kPictureHeightMarginPx = 52.0;
constexpr double kPictureWidthMarginPx = 8.0;
// Leaves room for the focus ring, which reaches about 11.5 px from the handle's centre when the
// handle stands at either end of the finger.
constexpr double kSliderReachPx = 13.0;        // slider rectangle beyond its end points
// At this width each card gets (780 - 36 - 16) / 2 = 364 px before any scroll bar, enough for the
// 310 px picture area plus the card's 36 px of margins. Check this value again when those sizes
// change.
constexpr int kStackBelowWidthPx = 780;
// Taken from the levels type, so the geometry table, the widget arrays and the levels share one
// finger index. A larger levels type would still compile, with the added fingers' points left at
// (0, 0).
constexpr int kFingerCount = static_cast<int>(std::tuple_size_v<vibration::Levels>);
constexpr int kLevelMax = vibration::kMaxPercent;
constexpr QPointF kPulseCentre(565.0, 930.0);
constexpr std::array<double, 3> kPulseRingRadiiPx{58.0, 88.0, 118.0};

// Points of one finger in unmirrored picture space. They are mapped to widget pixels at each
// resize, so a new hand picture needs new points but no other change.
struct FingerGeometry {
    QPointF labelAnchor;
    QPointF tip;
    QPointF base;
};

// Thumb .. little, in picture space (y downwards).
constexpr std::array<FingerGeometry, kFingerCount> kFingers{{
    {{140, 565}, {148, 612}, {229, 782}},
    {{382, 207}, {385, 263}, {404, 555}},
    {{552, 118}, {552, 176}, {554, 510}},
    {{721, 207}, {718, 263}, {706, 555}},
    {{927, 371}, {920, 421}, {854, 649}},
}};

// Set once on the page and inherited by both cards. The style sheets set directly on single labels
// and spin boxes take precedence over it. The finger sliders paint themselves, so the slider rules
// here do not change their look.
const char kPageStyle[] = R"(
#vibrationView, #vibrationContents { background: #0a1118; }
#vibrationHandCard { background: #0e1923; border: 1px solid #293e4c; border-radius: 16px; }
QLabel { color: #b9cbd5; background: transparent; }
QPushButton { color: #c7dce4; background: #1b303d; border: 1px solid #35515f; border-radius: 7px;
  padding: 10px 12px; }
QPushButton:hover { background: #244452; border-color: #00a99d; }
QPushButton[primary="true"] { background: #007d76; border-color: #009c90; color: white; font-weight: bold; }
QPushButton:disabled { background: #16222c; color: #607784; border-color: #293b46; }
QSpinBox { background: #132631; color: #d5eef4; border: 1px solid #35515f; border-radius: 6px;
  padding: 5px 2px; min-height: 22px; }
/* A styled spin box draws no arrows of its own: its buttons get them here. */
QSpinBox::up-button, QSpinBox::down-button { subcontrol-origin: border; width: 16px; background: #1b303d;
  border-left: 1px solid #35515f; }
QSpinBox::up-button { subcontrol-position: top right; border-top-right-radius: 6px; }
QSpinBox::down-button { subcontrol-position: bottom right; border-bottom-right-radius: 6px; }
QSpinBox::up-button:hover, QSpinBox::down-button:hover { background: #244452; }
QSpinBox::up-button:disabled, QSpinBox::down-button:disabled { background: #16222c; }
QSpinBox::up-arrow { image: url(:/app/icons/vibration_spin_up.svg); width: 10px; height: 6px; }
QSpinBox::down-arrow { image: url(:/app/icons/vibration_spin_down.svg); width: 10px; height: 6px; }
QSpinBox::up-arrow:disabled { image: url(:/app/icons/vibration_spin_up_disabled.svg); }
QSpinBox::down-arrow:disabled { image: url(:/app/icons/vibration_spin_down_disabled.svg); }
QSlider::groove:vertical { background: #29404d; width: 6px; }
QSlider::add-page:vertical { background: #00b8aa; }
QSlider::handle:vertical { background: #d9fffa; border: 2px solid #00b8aa; height: 14px; margin: 0 -5px; }
QSlider::groove:horizontal { background: #29404d; height: 5px; }
QSlider::sub-page:horizontal { background: #00b8aa; }
QSlider::handle:horizontal { background: #d9fffa; border: 2px solid #00b8aa; width: 12px; margin: -5px 0; }
QScrollArea { border: none; background: transparent; }
)";

// A slider drawn along one finger: the value grows from the base point to the tip point, and
// a press anywhere sets the value of its projection onto that line.
class FingerSlider : public QSlider {
public:
    // Range, value, signals and keyboard steps come from QSlider; only painting and mouse handling
    // are replaced. The vertical orientation makes the Up key raise the level, which fits fingers
    // that point upwards.
    explicit FingerSlider(QWidget* parent) : QSlider(Qt::Vertical, parent)
    {
        setFocusPolicy(Qt::StrongFocus);
        setRange(0, kLevelMax);
        setPageStep(10);
    }

    // Both points are in this widget's own coordinates, so they must be set again whenever its
    // geometry changes. The caller repaints afterwards.
    void setEnds(QPointF tip, QPointF base)
    {
        tip_ = tip;
        base_ = base;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const int span = maximum() - minimum();
        // Share of the range already covered: 25 in a range of 0 to 100 gives 0.25, a quarter of
        // the way from base to tip. The test avoids a division by zero for an empty range.
        const double t = span == 0 ? 0.0 : double(value() - minimum()) / span;
        const QPointF handle = base_ + t * (tip_ - base_);
        const QColor accent = isEnabled() ? QColor(0x43, 0xdd, 0xdf) : QColor(0x52, 0x78, 0x80);
        auto line = [&painter](const QColor& colour, double width, QPointF from, QPointF to) {
            painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(from, to);
        };
        // Painted from back to front: the wide dark track, its thin centre line, then a faint glow
        // and the accent line up to the handle. The ring and the knob come last so that the lines
        // do not cross them.
        line(QColor(23, 46, 56, 210), 9, base_, tip_);
        line(QColor(0x40, 0x71, 0x7c), 3, base_, tip_);
        line(QColor(67, 221, 223, 35), 9, base_, handle);
        line(accent, 3, base_, handle);
        if (hasFocus()) {
            painter.setPen(QPen(accent, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(handle, 11, 11);
        }
        painter.setPen(QPen(accent, 2));
        painter.setBrush(QColor(0xdd, 0xff, 0xff));
        painter.drawEllipse(handle, 6, 6);
    }

    // The slider-down flag marks a drag: it is set here, checked by move and release, and cleared
    // on release. Other buttons are ignored, so their events go on to the parent widget.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) {
            event->ignore();
            return;
        }
        setFocus(Qt::MouseFocusReason);
        setSliderDown(true);
        setValueFromPosition(event->position());
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!isSliderDown()) {
            event->ignore();
            return;
        }
        setValueFromPosition(event->position());
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Releasing another button during a left-button drag must not end the drag.
        if (event->button() != Qt::LeftButton || !isSliderDown()) {
            event->ignore();
            return;
        }
        setValueFromPosition(event->position());
        setSliderDown(false);
        event->accept();
    }

private:
    // Projects the position onto the line from base to tip and turns the share of its length into
    // a value. With base (13, 113) and tip (13, 13), a press at (20, 63) gives (7·0 + 50·100) /
    // 10000 = 0.5, the middle of the range; the sideways offset has no effect. Positions beyond an
    // end are clamped to that end.
    void setValueFromPosition(QPointF position)
    {
        const QPointF d = tip_ - base_;
        const double lengthSquared = QPointF::dotProduct(d, d);
        // Holds before setEnds has been called, when both points are still (0, 0), and also for a
        // NaN length. The value then stays as it is.
        if (!(lengthSquared > 0.0)) {
            return;
        }
        const double t = std::clamp(QPointF::dotProduct(position - base_, d) / lengthSquared, 0.0, 1.0);
        setValue(minimum() + static_cast<int>(std::lround((maximum() - minimum()) * t)));
    }

    QPointF tip_;
    QPointF base_;
};

// The hand picture with a name label, a value box and a slider on every finger; the right
// hand is the left picture mirrored.
class HandControls : public QWidget {
public:
    // handNumber only goes into the object names: hand 0, finger 2 gives "vibration0Value2" and
    // "vibration0Finger2". Code that looks widgets up by name depends on this pattern.
    HandControls(bool rightHand, int handNumber, QWidget* parent)
        : QWidget(parent), rightHand_(rightHand), picture_(QStringLiteral(":/app/vibration_hand.png"))
    {
        setMinimumSize(310, 460);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        for (int finger = 0; finger < kFingerCount; ++finger) {
            const QString name = fingerDisplayName(finger);
            labels_[finger] = new QLabel(name, this);
            labels_[finger]->setAlignment(Qt::AlignCenter);
            labels_[finger]->setStyleSheet(QStringLiteral("color:#b2d3db;font-size:11px;"));
            QSpinBox* spin = spins_[finger] = new QSpinBox(this);
            spin->setObjectName(QStringLiteral("vibration%1Value%2").arg(handNumber).arg(finger));
            spin->setRange(0, kLevelMax);
            spin->setSuffix(QStringLiteral("%"));
            spin->setAlignment(Qt::AlignCenter);
            spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
            spin->setAccessibleName(name);
            spin->setStyleSheet(
                QStringLiteral("QSpinBox{font-size:11px;min-height:14px;padding:2px;border-radius:4px;}"));
            FingerSlider* slider = sliders_[finger] = new FingerSlider(this);
            slider->setObjectName(QStringLiteral("vibration%1Finger%2").arg(handNumber).arg(finger));
            slider->setAccessibleName(name);
            // Slider and spin box follow each other without looping, because setValue emits
            // nothing when the value is unchanged. Both need the same range: otherwise one would
            // clamp the value and push the clamped one back.
            connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
            connect(spin, &QSpinBox::valueChanged, slider, &QSlider::setValue);
            // Listening to the slider alone is enough, since a number typed into the spin box
            // reaches it through the link above. onChange is looked up at each change, so it may
            // be assigned after construction.
            connect(slider, &QSlider::valueChanged, this, [this, slider] {
                slider->update();
                if (onChange) {
                    onChange();
                }
            });
        }
    }

    // The sliders are the source of the levels; the spin boxes only mirror them.
    vibration::Levels levels() const
    {
        vibration::Levels levels{};
        for (int finger = 0; finger < kFingerCount; ++finger) {
            levels[finger] = sliders_[finger]->value();
        }
        return levels;
    }

    // Runs onChange once for every slider whose value really changes, and not at all if they all
    // hold percent already. Callers that show a message of their own have to do so afterwards.
    void setAllLevels(int percent)
    {
        for (FingerSlider* slider : sliders_) {
            slider->setValue(percent);
        }
    }

    std::function<void()> onChange;

protected:
    // Places label, spin box and slider of every finger anew, as their positions follow the
    // picture's scale while their text and handle sizes stay in plain pixels.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        const QTransform transform = pictureTransform();
        for (int finger = 0; finger < kFingerCount; ++finger) {
            const FingerGeometry& geometry = kFingers[finger];
            const QPoint anchor = transform.map(geometry.labelAnchor).toPoint();
            // The label ends 28 px above the anchor and the spin box fills the range from 27 to 4
            // px above it, so the two stack without overlapping.
            labels_[finger]->setGeometry(anchor.x() - 25, anchor.y() - 45, 50, 17);
            spins_[finger]->setGeometry(anchor.x() - 22, anchor.y() - 27, 44, 23);
            const QPointF tip = transform.map(geometry.tip);
            const QPointF base = transform.map(geometry.base);
            // The base may lie to the left of the tip, as on the ring finger or in the mirrored
            // hand, which gives a negative width; normalized() has to come before the margins are
            // added.
            const QRect area = QRectF(tip, base)
                                   .normalized()
                                   .adjusted(-kSliderReachPx, -kSliderReachPx, kSliderReachPx, kSliderReachPx)
                                   .toAlignedRect();
            sliders_[finger]->setGeometry(area);
            // Subtracting the rounded corner keeps the fractions of a pixel in the end points, so
            // the slider line stays exactly on the finger.
            sliders_[finger]->setEnds(tip - area.topLeft(), base - area.topLeft());
            sliders_[finger]->update();
        }
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        // From here on everything is in picture space, so ring radii and pen widths grow with the
        // picture and the rings are mirrored along with the hand. The picture is stretched to that
        // space whatever its own pixel size.
        painter.setTransform(pictureTransform());
        painter.drawPixmap(QRectF(0, 0, kPictureWidthPx, kPictureHeightPx), picture_, QRectF(picture_.rect()));
        painter.setBrush(Qt::NoBrush);
        for (double radius : kPulseRingRadiiPx) {
            // Each ring is drawn twice, first as a wide, nearly transparent halo and then as a
            // thin bright line on top of it.
            painter.setPen(QPen(QColor(71, 214, 223, 24), 12));
            painter.drawEllipse(kPulseCentre, radius, radius);
            painter.setPen(QPen(QColor(88, 224, 230, 175), 2.5));
            painter.drawEllipse(kPulseCentre, radius, radius);
        }
        painter.setPen(Qt::NoPen);
        QRadialGradient glow(kPulseCentre, 34);
        glow.setColorAt(0, QColor(98, 255, 245, 190));
        glow.setColorAt(1, QColor(98, 255, 245, 0));
        painter.setBrush(glow);
        painter.drawEllipse(kPulseCentre, 34, 34);
        painter.setBrush(QColor(0x9c, 0xff, 0xf6));
        painter.drawEllipse(kPulseCentre, 13, 13);
    }

private:
    // Maps picture space to widget pixels, used for painting and for placing the controls so that
    // both agree. At 310 x 460 the height decides: min(408 / 1477, 302 / 1065) is about 0.276,
    // which puts the picture's top left corner near (7.9, 50).
    QTransform pictureTransform() const
    {
        const double scale = std::min((height() - kPictureHeightMarginPx) / kPictureHeightPx,
                                      (width() - kPictureWidthMarginPx) / kPictureWidthPx);
        QTransform transform;
        transform.translate((width() - scale * kPictureWidthPx) / 2,
                            (height() - kPictureTopBandPx - scale * kPictureHeightPx) / 2 + kPictureTopBandPx);
        transform.scale(scale, scale);
        // QTransform applies the last added step first, so x is negated and then shifted by the
        // picture width: a thumb tip at x = 148 moves to 917 before scaling.
        if (rightHand_) {
            transform.translate(kPictureWidthPx, 0);
            transform.scale(-1, 1);
        }
        return transform;
    }

    bool rightHand_;
    QPixmap picture_;
    std::array<QLabel*, kFingerCount> labels_{};
    std::array<QSpinBox*, kFingerCount> spins_{};
    std::array<FingerSlider*, kFingerCount> sliders_{};
};

// The cast is unchecked. It holds because the card's constructor stores a HandControls in
// handControls_, which is kept as a plain QWidget pointer since the class is local to this file.
HandControls* controlsOf(QWidget* widget)
{
    return static_cast<HandControls*>(widget);
}

QLabel* titleLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color:#e4eff4;font-size:22px;font-weight:600;"));
    return label;
}

}  // namespace

VibrationHandCard::VibrationHandCard(HandId hand, QWidget* parent) : QFrame(parent), hand_(hand)
{
    const int number = handSlot(hand);
    auto name = [number](const char* pattern) { return QString::fromLatin1(pattern).arg(number); };
    setObjectName(QStringLiteral("vibrationHandCard"));
    setMinimumWidth(330);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(titleLabel(number == 0 ? Tavelin::tr("左手") : Tavelin::tr("右手"), this));
    header->addStretch(1);
    connectionLabel_ = new QLabel(this);
    connectionLabel_->setObjectName(name("vibration%1Connection"));
    connectionLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(connectionLabel_);
    layout->addLayout(header);

    auto* controls = new HandControls(number != 0, number, this);
    handControls_ = controls;
    layout->addWidget(controls, 1);

    auto* allRow = new QHBoxLayout;
    allRow->addWidget(new QLabel(Tavelin::tr("整手调节"), this));
    allSlider_ = new QSlider(Qt::Horizontal, this);
    allSlider_->setObjectName(name("vibration%1AllSlider"));
    allSlider_->setRange(0, kLevelMax);
    allRow->addWidget(allSlider_, 1);
    allSpin_ = new QSpinBox(this);
    allSpin_->setObjectName(name("vibration%1AllValue"));
    allSpin_->setRange(0, kLevelMax);
    allSpin_->setSuffix(QStringLiteral("%"));
    allSpin_->setFixedWidth(65);
    allRow->addWidget(allSpin_);
    setAllButton_ = new QPushButton(Tavelin::tr("统一设置"), this);
    setAllButton_->setObjectName(name("vibration%1SetAll"));
    allRow->addWidget(setAllButton_);
    layout->addLayout(allRow);
    // The whole-hand slider and spin box only follow each other. The fingers take over their value
    // when the set-all button is clicked.
    connect(allSlider_, &QSlider::valueChanged, allSpin_, &QSpinBox::setValue);
    connect(allSpin_, &QSpinBox::valueChanged, allSlider_, &QSlider::setValue);

    auto* buttonRow = new QHBoxLayout;
    applyButton_ = new QPushButton(Tavelin::tr("应用震动"), this);
    applyButton_->setObjectName(name("vibration%1Apply"));
    applyButton_->setProperty("primary", true);
    buttonRow->addWidget(applyButton_, 1);
    stopButton_ = new QPushButton(Tavelin::tr("取消震动"), this);
    stopButton_->setObjectName(name("vibration%1Stop"));
    stopButton_->setMaximumWidth(112);
    buttonRow->addWidget(stopButton_);
    layout->addLayout(buttonRow);

    messageLabel_ = new QLabel(this);
    messageLabel_->setObjectName(name("vibration%1Message"));
    messageLabel_->setWordWrap(true);
    messageLabel_->setMinimumHeight(34);
    layout->addWidget(messageLabel_);

    // Marks the levels as not yet applied. While disconnected or sending, the message already on
    // show must stay.
    controls->onChange = [this] {
        if (connected_ && !sending_) {
            showMessage(Tavelin::tr("待应用"), false);
        }
    };
    connect(setAllButton_, &QPushButton::clicked, this,
            [this] { controlsOf(handControls_)->setAllLevels(allSpin_->value()); });
    connect(applyButton_, &QPushButton::clicked, this, &VibrationHandCard::sendLevels);
    connect(stopButton_, &QPushButton::clicked, this, &VibrationHandCard::stop);

    // Comes last because it writes to the labels, buttons and level controls created above.
    setConnected(false, QString());
}

VibrationHandCard::~VibrationHandCard() = default;

void VibrationHandCard::setApplyCallback(ApplyCallback callback)
{
    applyCallback_ = std::move(callback);
}

// Repeating the same state and text keeps the levels and a running send, so it may be called at
// every status update. A change in either, such as another port while still connected, drops both.
void VibrationHandCard::setConnected(bool connected, const QString& text)
{
    const bool changed = connected != connected_ || text != connectionText_;
    connected_ = connected;
    connectionText_ = text;
    connectionLabel_->setText(connected ? text : Tavelin::tr("未连接"));
    connectionLabel_->setToolTip(text);
    connectionLabel_->setStyleSheet(connected ? QStringLiteral("color:#00c4b3;") : QStringLiteral("color:#879aa6;"));
    // The empty message makes the first call, from the constructor, set up the card even if the
    // arguments equal the stored state.
    if (changed || messageLabel_->text().isEmpty()) {
        sending_ = false;
        // Has to come before the message: with connected_ set and sending_ cleared, moving sliders
        // makes onChange write its pending text, which the hint below then replaces.
        setAllLevelsToZero();
        showMessage(connected ? Tavelin::tr("调整强度后点击“应用震动”。") : Tavelin::tr("请先在“运行”中连接对应手套。"),
                    false);
    }
    updateEnabled();
}

void VibrationHandCard::showMessage(const QString& text, bool error)
{
    messageLabel_->setText(text);
    messageLabel_->setStyleSheet(error ? QStringLiteral("color:#f49b90;") : QStringLiteral("color:#8da5b1;"));
}

// Starts one request and holds back further ones until sending_ is cleared by showResult,
// resetLevels, stop or a connection change.
void VibrationHandCard::sendLevels()
{
    if (!connected_ || sending_ || !applyCallback_) {
        return;
    }
    // State, buttons and message are set before the callback, so a receiver that calls showResult
    // from within it has its result shown last.
    sending_ = true;
    updateEnabled();
    showMessage(Tavelin::tr("正在发送震动指令…"), false);
    applyCallback_(hand_, controlsOf(handControls_)->levels());
}

// Must follow each change of connected_ or sending_. Levels can be prepared without a connection
// and are locked only during a send, while stop stays available during one.
void VibrationHandCard::updateEnabled()
{
    applyButton_->setEnabled(connected_ && !sending_);
    stopButton_->setEnabled(connected_);
    // The casts give the list one element type, which the loop needs to deduce it.
    for (QWidget* widget : {handControls_, static_cast<QWidget*>(allSlider_), static_cast<QWidget*>(allSpin_),
                            static_cast<QWidget*>(setAllButton_)}) {
        widget->setEnabled(!sending_);
    }
}

// The levels stay as they were sent, whether it worked or not, so a failed request can be applied
// again directly.
void VibrationHandCard::showResult(bool ok, const QString& message)
{
    sending_ = false;
    showMessage(message, !ok);
    updateEnabled();
}

// Sends nothing to the hand. On a connected card, sliders that move from a non-zero level switch
// the message to the pending text.
void VibrationHandCard::resetLevels()
{
    sending_ = false;
    setAllLevelsToZero();
    updateEnabled();
}

// Sends zero to every finger over the same path as apply. Clearing sending_ first lets it pass the
// check in sendLevels even while an earlier request is unanswered; the sliders are zeroed before
// sendLevels reads them.
void VibrationHandCard::stop()
{
    sending_ = false;
    setAllLevelsToZero();
    sendLevels();
}

void VibrationHandCard::setAllLevelsToZero()
{
    controlsOf(handControls_)->setAllLevels(0);
    // Also moves the whole-hand slider to zero through their link.
    allSpin_->setValue(0);
}

VibrationWidget::VibrationWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("vibrationView"));
    setStyleSheet(QLatin1String(kPageStyle));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll);

    auto* contents = new QWidget(scroll);
    contents->setObjectName(QStringLiteral("vibrationContents"));
    auto* contentsLayout = new QVBoxLayout(contents);
    contentsLayout->setContentsMargins(18, 18, 18, 18);
    contentsLayout->setSpacing(14);
    contentsLayout->addWidget(titleLabel(Tavelin::tr("震动控制"), contents));
    auto* intro = new QLabel(Tavelin::tr("分别设置每根手指的强度，或统一调整整只手。"), contents);
    intro->setWordWrap(true);
    intro->setStyleSheet(QStringLiteral("color:#8da5b1;"));
    contentsLayout->addWidget(intro);

    // A plain QBoxLayout rather than a QHBoxLayout member, as resizeEvent switches its direction.
    cardRow_ = new QBoxLayout(QBoxLayout::LeftToRight);
    cardRow_->setSpacing(16);
    leftCard_ = new VibrationHandCard(HandId::Left, contents);
    rightCard_ = new VibrationHandCard(HandId::Right, contents);
    for (VibrationHandCard* card : {leftCard_, rightCard_}) {
        cardRow_->addWidget(card, 1);
        // The card passes its own hand, so one handler serves both cards. The answer has to come
        // back through showResult for the same hand, or that card stays locked.
        card->setApplyCallback(
            [this](HandId hand, const vibration::Levels& levels) { emit applyRequested(hand, levels); });
    }
    contentsLayout->addLayout(cardRow_, 1);
    scroll->setWidget(contents);
}

VibrationWidget::~VibrationWidget() = default;

void VibrationWidget::setHandConnected(HandId hand, bool connected, const QString& port)
{
    card(hand)->setConnected(connected, port);
}

void VibrationWidget::showResult(HandId hand, bool ok, const QString& message)
{
    card(hand)->showResult(ok, message);
}

// Clears both cards, connected or not, without emitting applyRequested.
void VibrationWidget::resetLevels()
{
    leftCard_->resetLevels();
    rightCard_->resetLevels();
}

// Puts the cards below each other in a narrow page: a width of 779 stacks them, 780 sets them side
// by side.
void VibrationWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    cardRow_->setDirection(event->size().width() < kStackBelowWidthPx ? QBoxLayout::TopToBottom
                                                                     : QBoxLayout::LeftToRight);
}

// Slot 0 is the left hand and any other slot the right, the same split the card uses for its title
// and for mirroring the picture.
VibrationHandCard* VibrationWidget::card(HandId hand) const
{
    return handSlot(hand) == 0 ? leftCard_ : rightCard_;
}

}  // namespace tav
