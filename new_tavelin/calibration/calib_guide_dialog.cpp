/*
 * Builds a frameless guide window and keeps it in step with text and media pushed in from outside.
 * setGuide spreads one update over title, tips, phase and media, and each part compares with what
 * it already shows, so frequent updates do not restart a countdown or an animation. setPhase works
 * out the state by searching the status line for the guide texts, then either stops ringTimer_ or
 * lets it call stepRing between updates. phaseKey_ carries the phase on to the ring and bar
 * colours. Showing and hiding also resume and pause the animation, and a flag separates hideGuide
 * from a close by the user.
 */
#include "calibration/calib_guide_dialog.h"

#include "calibration/calib_guide_texts.h"
#include "calibration/calib_guide_widgets.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLayoutItem>
#include <QMouseEvent>
#include <QMovie>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tav {
namespace {

// kTeal has the same value as the #2EE0C7 written out in guideStyleSheet; changing one does not
// change the other.
const QColor kTeal(0x2E, 0xE0, 0xC7);
const QColor kGrey(0x9A, 0xA3, 0xAB);
const QColor kWhite(0xF4, 0xF7, 0xF8);
const QColor kRed(0xFF, 0x6B, 0x6B);
const QColor kAmber(0xE6, 0xB4, 0x22);

constexpr int kGlyphPx = 18;
constexpr int kBadgeOffsetPx = 14;
constexpr int kTipNumberPx = 28;
constexpr int kTipGapPx = 12;
constexpr int kTipRowsApartPx = 28;
constexpr int kCloseButtonPx = 32;
constexpr int kArtStretch = 6;
constexpr int kSideStretch = 4;

const char* const kHandGlyph = ":/app/icons/guide_hand.svg";
const char* const kTipsGlyph = ":/app/icons/guide_tips.svg";

// The selectors match the object names given in the constructor and in setTips, so a renamed
// widget silently loses its style. The phase label has no rule here because setPhaseColour gives
// it its own sheet. The tip number's radius of 14px is half of kTipNumberPx (28), which makes the
// border a circle; the two must change together.
QString guideStyleSheet()
{
    return QStringLiteral(
        "QDialog#calibGuideDialog { background: transparent; }"
        "QFrame#calibGuideFrame { background: #17191C; border: 1px solid #3A414A; border-radius: 16px; }"
        "QFrame#guideBadge { background: rgba(16, 16, 16, 0.78); border: 1px solid rgba(255, 255, 255, 0.16); "
        "border-radius: 15px; }"
        "QLabel#guideBadgeText { color: #F3F5F7; font-size: 13px; background: transparent; border: none; }"
        "QLabel#guideBadgeIcon { background: transparent; border: none; }"
        "QLabel#guideTitle { color: #F4F6F8; font-size: 26px; font-weight: 700; background: transparent; }"
        "QFrame#guideAccent { background: #2EE0C7; border: none; }"
        "QPushButton#guideClose { background: transparent; border: none; color: #C8CDD2; font-size: 22px; }"
        "QPushButton#guideClose:hover { color: #FFFFFF; background: #2A2E33; border-radius: 8px; }"
        "QFrame#guideCard, QFrame#guideTipsCard { background: #2A2F35; border: 1px solid #343B44; "
        "border-radius: 12px; }"
        "QLabel#guideDetail { color: #2EE0C7; background: transparent; border: none; }"
        "QLabel#guideTipsTitle { color: #F4F6F8; font-size: 22px; font-weight: 700; background: transparent; "
        "border: none; }"
        "QLabel#guideTipsIcon { background: transparent; border: none; }"
        "QLabel#guideTipNum { color: #F4F6F8; font-size: 16px; font-weight: 700; border: 1.5px solid #E8EAED; "
        "border-radius: 14px; background: transparent; }"
        "QLabel#guideTipText { color: #C5CCD3; font-size: 18px; background: transparent; border: none; }");
}

QLabel* glyph(const char* resource, const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setFixedSize(kGlyphPx, kGlyphPx);
    label->setPixmap(QIcon(QString::fromLatin1(resource)).pixmap(kGlyphPx, kGlyphPx));
    return label;
}

// Empties a layout with everything nested in it. Deleting a layout item does not delete its
// widget, which belongs to the parent widget, so widgets are deleted explicitly and inner layouts
// are emptied before they go. Without that, old tip labels would stay on the card with no layout
// to place them.
void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            delete w;
        } else if (QLayout* inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

}  // namespace

CalibGuideDialog::CalibGuideDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("calibGuideDialog"));
    setWindowTitle(guideText(GuideText::WindowTitle));
    setModal(false);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Together with the frameless flag this leaves only calibGuideFrame painted, so its rounded
    // corners show what lies behind the window.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kWidthPx, kHeightPx);
    setStyleSheet(guideStyleSheet());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("calibGuideFrame"));
    outer->addWidget(frame);
    auto* columns = new QHBoxLayout(frame);
    columns->setContentsMargins(18, 16, 16, 18);
    columns->setSpacing(16);

    art_ = new GuideArt(frame);
    art_->setMissingText(guideText(GuideText::MissingMedia));
    auto* badge = new QFrame(art_);
    badge->setObjectName(QStringLiteral("guideBadge"));
    auto* badgeRow = new QHBoxLayout(badge);
    badgeRow->setContentsMargins(10, 5, 12, 5);
    badgeRow->setSpacing(6);
    badgeRow->addWidget(glyph(kHandGlyph, QStringLiteral("guideBadgeIcon"), badge));
    auto* badgeText = new QLabel(guideText(GuideText::Badge), badge);
    badgeText->setObjectName(QStringLiteral("guideBadgeText"));
    badgeRow->addWidget(badgeText);
    // The badge floats over the art and is in no layout, so its size and position are set by hand,
    // once its text and icon are in.
    badge->adjustSize();
    badge->move(kBadgeOffsetPx, kBadgeOffsetPx);
    columns->addWidget(art_, kArtStretch);

    auto* side = new QVBoxLayout;
    side->setSpacing(16);
    auto* head = new QHBoxLayout;
    auto* titleColumn = new QVBoxLayout;
    titleColumn->setSpacing(10);
    title_ = new QLabel(frame);
    title_->setObjectName(QStringLiteral("guideTitle"));
    title_->setWordWrap(true);
    title_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    titleColumn->addWidget(title_);
    auto* accent = new QFrame(frame);
    accent->setObjectName(QStringLiteral("guideAccent"));
    accent->setFixedSize(36, 3);
    titleColumn->addWidget(accent, 0, Qt::AlignLeft);
    head->addLayout(titleColumn, 1);
    auto* close = new QPushButton(guideText(GuideText::Close), frame);
    close->setObjectName(QStringLiteral("guideClose"));
    close->setFixedSize(kCloseButtonPx, kCloseButtonPx);
    close->setCursor(Qt::PointingHandCursor);
    close->setFocusPolicy(Qt::NoFocus);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    head->addWidget(close, 0, Qt::AlignTop);
    side->addLayout(head);

    auto* card = new QFrame(frame);
    card->setObjectName(QStringLiteral("guideCard"));
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(16, 16, 16, 16);
    cardRow->setSpacing(16);
    ring_ = new GuideRing(card);
    cardRow->addWidget(ring_);
    auto* cardColumn = new QVBoxLayout;
    cardColumn->setSpacing(8);
    phase_ = new QLabel(card);
    phase_->setObjectName(QStringLiteral("guidePhase"));
    phase_->setWordWrap(true);
    cardColumn->addWidget(phase_);
    auto* detail = new QLabel(guideText(GuideText::Detail), card);
    detail->setObjectName(QStringLiteral("guideDetail"));
    cardColumn->addWidget(detail);
    bar_ = new GuideBar(card);
    cardColumn->addWidget(bar_);
    cardRow->addLayout(cardColumn, 1);
    side->addWidget(card);

    auto* tipsCard = new QFrame(frame);
    tipsCard->setObjectName(QStringLiteral("guideTipsCard"));
    auto* tipsColumn = new QVBoxLayout(tipsCard);
    tipsColumn->setContentsMargins(16, 16, 16, 16);
    tipsColumn->setSpacing(16);
    auto* tipsHead = new QHBoxLayout;
    tipsHead->setSpacing(8);
    tipsHead->addWidget(glyph(kTipsGlyph, QStringLiteral("guideTipsIcon"), tipsCard));
    auto* tipsTitle = new QLabel(guideText(GuideText::TipsTitle), tipsCard);
    tipsTitle->setObjectName(QStringLiteral("guideTipsTitle"));
    tipsHead->addWidget(tipsTitle, 1);
    tipsColumn->addLayout(tipsHead);
    // The tip rows get a layout of their own, so setTips can clear them without touching the
    // heading above or the stretch below, which keeps the rows at the top.
    tips_ = new QVBoxLayout;
    tips_->setSpacing(kTipRowsApartPx);
    tipsColumn->addLayout(tips_);
    tipsColumn->addStretch(1);
    side->addWidget(tipsCard, 1);
    columns->addLayout(side, kSideStretch);

    ringTimer_ = new QTimer(this);
    ringTimer_->setInterval(kRingTickMs);
    connect(ringTimer_, &QTimer::timeout, this, &CalibGuideDialog::stepRing);
    setPhaseColour(kWhite);
    bar_->setProgress(0.0, kGrey);
}

CalibGuideDialog::~CalibGuideDialog() = default;

void CalibGuideDialog::setGuide(const QString& title, const QString& instruction, const QString& mediaPath,
                                const QString& statusLine, bool stopped)
{
    if (title_->text() != title) {
        title_->setText(title);
    }
    // setTips and setMedia return early or only refit when their input is unchanged; setPhase
    // always runs, as it has to follow the countdown.
    setTips(instruction);
    setPhase(statusLine, stopped);
    setMedia(mediaPath);
}

void CalibGuideDialog::setTips(const QString& instruction)
{
    // Rebuilding the rows deletes and creates widgets, so it happens only when the text differs
    // from the one last shown.
    if (instruction == instruction_) {
        return;
    }
    instruction_ = instruction;
    clearLayout(tips_);
    int number = 0;
    for (const QString& line : instruction.split(QLatin1Char('\n'))) {
        const QString text = line.trimmed();
        // Blank lines take no number: "A", an empty line and "B" become tips 1 and 2.
        if (text.isEmpty()) {
            continue;
        }
        auto* row = new QHBoxLayout;
        row->setSpacing(kTipGapPx);
        auto* num = new QLabel(QString::number(++number));
        num->setObjectName(QStringLiteral("guideTipNum"));
        num->setFixedSize(kTipNumberPx, kTipNumberPx);
        num->setAlignment(Qt::AlignCenter);
        auto* label = new QLabel(line);
        label->setObjectName(QStringLiteral("guideTipText"));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        row->addWidget(num, 0, Qt::AlignVCenter);
        row->addWidget(label, 1);
        // The labels were created without a parent; adding the row to a layout that is already
        // installed gives them to the tips card, which then owns them.
        tips_->addLayout(row);
    }
}

void CalibGuideDialog::setPhaseColour(const QColor& colour)
{
    phase_->setStyleSheet(
        QStringLiteral("QLabel#guidePhase { color: %1; font-size: 22px; font-weight: 700; background: transparent; }")
            .arg(colour.name().toUpper()));
}

// Sorts the line into stopped, busy, counting or plain text, tested in that order. The first two
// and the last stop the ring timer; only counting starts it. The tests rely on the same guide
// texts that the status line is made of, so a reworded status line must still contain them.
void CalibGuideDialog::setPhase(const QString& statusLine, bool stopped)
{
    const QString& s = statusLine;
    const bool capturing = s.startsWith(guideText(GuideText::CapturePrefix));
    const bool busy = s.startsWith(guideText(GuideText::SavingPrefix)) ||
                      s.contains(guideText(GuideText::StartSolving)) || s.contains(guideText(GuideText::Solving)) ||
                      s.contains(guideText(GuideText::PinchFineTuning));
    const QRegularExpressionMatch match =
        QRegularExpression(guideText(GuideText::SecondsPattern)).match(s);
    // -1 means that no number was found, which keeps it apart from a real 0: a line with 0 seconds
    // still counts as a countdown. The seconds must be the first group of the pattern.
    const int seconds = match.hasMatch() ? match.captured(1).toInt() : -1;
    // A number alone is not enough; the line must also have the remaining or starts-in wording, so
    // other lines with a matching number start no countdown.
    const bool counting = !stopped && !busy && seconds >= 0 &&
                          (s.contains(guideText(GuideText::Remaining)) || s.contains(guideText(GuideText::StartsIn)));

    // Same precedence as the branches below. A capture without a countdown stays white, since teal
    // needs both.
    setPhaseColour(stopped ? kRed : busy ? kAmber : capturing && counting ? kTeal : kWhite);
    if (stopped) {
        phase_->setText(s.isEmpty() ? guideText(GuideText::Interrupted) : s);
        ringTimer_->stop();
        ring_->setText(QStringLiteral("!"), kRed);
        return;
    }
    if (busy) {
        ringTimer_->stop();
        phase_->setText(s);
        ring_->setText(QStringLiteral("…"), kAmber);
        return;
    }
    if (!counting) {
        ringTimer_->stop();
        if (capturing) {
            // Set even without a countdown, so that setCaptureProgress paints the bar in the
            // capture colour.
            phaseKey_ = QStringLiteral("cap");
            phase_->setText(guideText(GuideText::Capturing));
        } else {
            phase_->setText(s);
        }
        ring_->clear();
        return;
    }
    const QString key = capturing ? QStringLiteral("cap") : QStringLiteral("prep");
    const bool keyChanged = key != phaseKey_;
    // The same second may be reported many times. Only a new value or phase restarts its clock,
    // otherwise each repeat would throw the ring back to the start of the second.
    if (keyChanged || seconds != seconds_) {
        secondStartMs_ = QDateTime::currentMSecsSinceEpoch();
    }
    // A higher number in the same phase means a new countdown. For 5, 4, 3 the total stays 5; a
    // following 8 makes it 8. The minimum of 1 keeps the division in stepRing valid when a
    // countdown opens at 0. seconds_ is updated only afterwards, because both tests need the
    // previous value.
    if (keyChanged || seconds > seconds_) {
        phaseKey_ = key;
        total_ = std::max(1, seconds);
    }
    seconds_ = seconds;
    phase_->setText(guideText(capturing ? GuideText::Capturing : GuideText::Preparing));
    ringTimer_->start();
    // Draws at once; start() also restarts a running timer, so the next tick is a full interval
    // away.
    stepRing();
}

// Fills in the motion between two reported seconds. With a total of 5, the value 4 reported 250 ms
// ago gives (4 - 0.25) / 5 = 0.75.
void CalibGuideDialog::stepRing()
{
    // The clamp holds the ring at the end of the second when the next line is late, and the 0
    // limit covers a system clock that was set back.
    const double elapsedS =
        std::clamp(double(QDateTime::currentMSecsSinceEpoch() - secondStartMs_) / 1000.0, 0.0, 1.0);
    const bool capture = phaseKey_ == QLatin1String("cap");
    // At 0 seconds the elapsed part would make the fraction negative, so it is held at 0.
    ring_->setValue(seconds_, std::max(0.0, seconds_ - elapsedS) / total_, capture ? kTeal : kGrey,
                    capture ? kTeal : kWhite);
}

bool CalibGuideDialog::ringRunning() const { return ringTimer_->isActive(); }

void CalibGuideDialog::setCaptureProgress(int got, int need)
{
    // Without a target there is no fraction to show, so the bar keeps its last state. 45 of 60
    // frames give 0.75.
    if (need <= 0) {
        return;
    }
    bar_->setProgress(double(got) / double(need), phaseKey_ == QLatin1String("cap") ? kTeal : kGrey);
}

// Replaces the picture or animation. The old movie is deleted first, which also clears the
// QPointer movie_, and the art is set to its missing state; each failed load below simply returns
// and leaves it so.
void CalibGuideDialog::setMedia(const QString& path)
{
    if (path == media_) {
        layoutMedia();
        return;
    }
    // Stored before loading, so repeated updates with the same path do not load the file again,
    // whether or not it could be shown.
    media_ = path;
    if (movie_) {
        movie_->stop();
        delete movie_;
    }
    art_->showMissing();
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        return;
    }
    if (path.endsWith(QLatin1String(".gif"), Qt::CaseInsensitive)) {
        auto* movie = new QMovie(path, QByteArray(), this);
        movie->setCacheMode(QMovie::CacheAll);
        // Reading the first frame here proves that the file decodes and gives currentImage() a
        // size for setMovie below.
        if (!movie->isValid() || !movie->jumpToFrame(0)) {
            delete movie;
            return;
        }
        movie_ = movie;
        connect(movie, &QMovie::frameChanged, art_, qOverload<>(&QWidget::update));
        art_->setMovie(movie, movie->currentImage().size());
        // While the dialog is hidden the movie stays unstarted, and showGuide starts it.
        if (isVisible()) {
            movie->start();
        }
        return;
    }
    const QPixmap picture(path);
    if (!picture.isNull()) {
        art_->setPicture(picture);
    }
}

void CalibGuideDialog::layoutMedia() { art_->fitMovie(); }

// raise matters only for a window that is already visible. The ring timer is not restarted here;
// the next setPhase with a countdown does that.
void CalibGuideDialog::showGuide(bool raise)
{
    if (!isVisible()) {
        show();
    } else if (raise) {
        this->raise();
        activateWindow();
    }
    // hideGuide and closeEvent leave a running movie paused, so it continues from the same frame;
    // one loaded while hidden has never run and needs start().
    if (movie_) {
        if (movie_->state() == QMovie::Paused) {
            movie_->setPaused(false);
        } else if (movie_->state() == QMovie::NotRunning) {
            movie_->start();
        }
    }
    layoutMedia();
}

void CalibGuideDialog::hideGuide()
{
    ringTimer_->stop();
    if (movie_ && movie_->state() == QMovie::Running) {
        movie_->setPaused(true);
    }
    // The flag covers just the hide() call: a close event arriving within it is not reported as
    // the user's.
    programHide_ = true;
    hide();
    programHide_ = false;
}

// Any close outside hideGuide counts as the user's, whether from the close button, Escape or the
// window system. The signal goes out before the base class handles the event.
void CalibGuideDialog::closeEvent(QCloseEvent* event)
{
    if (!programHide_) {
        if (movie_ && movie_->state() == QMovie::Running) {
            movie_->setPaused(true);
        }
        emit dismissedByUser();
    }
    QDialog::closeEvent(event);
}

void CalibGuideDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // close() leads through closeEvent, so Escape also pauses the animation and emits
        // dismissedByUser.
        close();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CalibGuideDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        // Without a title bar the window is dragged by its own surface. The offset from window
        // corner to cursor stays fixed during the drag: a window at (200, 100) pressed at (260,
        // 130) gives (60, 30), and a cursor at (300, 150) then moves it to (240, 120).
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void CalibGuideDialog::mouseMoveEvent(QMouseEvent* event)
{
    // The button state is checked as well as the flag, so a release that never reached this dialog
    // does not leave the window following the cursor.
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void CalibGuideDialog::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        dragging_ = false;
    }
    QDialog::mouseReleaseEvent(event);
}

}  // namespace tav
