/*
 * Draws the guide's example panel, countdown ring and progress bar. The setters store what to show
 * and call update(), and the paint events later draw from that stored state. Fractions are clamped
 * to 0..1 on the way in, so the painting code does no range check of its own. The ring splits its
 * work: the arc is painted, while the number and unit are child labels laid over it.
 */
#include "calibration/calib_guide_widgets.h"

#include "calibration/calib_guide_texts.h"

#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace tav {
namespace {

constexpr int kArtMinPx = 520;
constexpr qreal kArtRadiusPx = 12.0;
const QColor kArtFill(20, 22, 24);
const QColor kArtBorder(58, 65, 74);
const QColor kArtText(154, 163, 171);
const QColor kTrack(0x4A, 0x52, 0x5A);
constexpr int kRingPx = 96;
// Larger than half the 5 px pen, so the stroke, which straddles the circle's outline, stays inside
// the widget.
constexpr int kRingInsetPx = 5;
constexpr qreal kRingPenPx = 5.0;
constexpr int kBarHeightPx = 8;
constexpr qreal kBarRadiusPx = 4.0;
// Twice the corner radius, so the shortest bar is still fully rounded: 8 px wide by 8 px high, a
// dot.
constexpr qreal kBarMinPx = 8.0;

}  // namespace

GuideArt::GuideArt(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("guideArt"));
    setMinimumSize(kArtMinPx, kArtMinPx);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// paintEvent dereferences the stored pointer, so the movie must outlive its use here, until
// another setMovie(), setPicture() or showMissing() replaces it. The method neither starts the
// movie nor repaints on its frame changes; both are up to the caller.
void GuideArt::setMovie(QMovie* movie, const QSize& frameSize)
{
    movie_ = movie;
    movieSize_ = frameSize;
    picture_ = QPixmap();
    scaled_ = QPixmap();
    fitMovie();
}

void GuideArt::fitMovie()
{
    if (movie_ && movieSize_.isValid()) {
        // A 400x200 movie in a 520x520 area becomes 520x260. expandedTo() keeps both sides at 1 px
        // or more when the area is tiny or the frame very thin.
        movie_->setScaledSize(movieSize_.scaled(size(), Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    update();
}

void GuideArt::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitMovie();
}

void GuideArt::setPicture(const QPixmap& picture)
{
    // paintEvent prefers a movie over a picture, so the pointer has to go for the picture to show.
    // It is not deleted, as the caller owns it.
    movie_ = nullptr;
    movieSize_ = QSize();
    picture_ = picture;
    // paintEvent rescales on a null pixmap; without this reset the old picture would stay on
    // screen while the widget keeps its size.
    scaled_ = QPixmap();
    update();
}

void GuideArt::setMissingText(const QString& text)
{
    missingText_ = text;
    update();
}

void GuideArt::showMissing()
{
    // A null picture with no movie is the state in which paintEvent falls through to the text.
    setPicture(QPixmap());
}

void GuideArt::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px border on pixel centres and keeps it wholly inside the
    // widget.
    const QRectF panel = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(panel, kArtRadiusPx, kArtRadiusPx);
    p.fillPath(shape, kArtFill);
    // The clip to the rounded shape is for the contents only. restore() lifts it before the border
    // is drawn, as it would cut off the outer half of that line.
    p.save();
    p.setClipPath(shape);
    if (movie_) {
        const QPixmap frame = movie_->currentPixmap();
        p.drawPixmap(QRect(QPoint(), frame.size()).translated(rect().center() - frame.rect().center()), frame);
    } else if (!picture_.isNull()) {
        if (scaled_.isNull() || scaledFor_ != size()) {
            scaled_ = picture_.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
            scaledFor_ = size();
        }
        p.drawPixmap(QRect(QPoint(), scaled_.size()).translated(rect().center() - scaled_.rect().center()), scaled_);
    } else {
        p.setPen(kArtText);
        p.drawText(rect(), Qt::AlignCenter, missingText_);
    }
    p.restore();
    p.setPen(QPen(kArtBorder, 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

GuideRing::GuideRing(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("guideRing"));
    setFixedSize(kRingPx, kRingPx);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretches above and below centre the labels vertically. A hidden unit label takes no
    // room, so text without a unit is centred by itself.
    layout->addStretch(1);
    number_ = new QLabel(this);
    number_->setObjectName(QStringLiteral("guideRingNumber"));
    number_->setAlignment(Qt::AlignCenter);
    unit_ = new QLabel(guideText(GuideText::SecondsUnit), this);
    unit_->setObjectName(QStringLiteral("guideRingUnit"));
    unit_->setAlignment(Qt::AlignCenter);
    unit_->setStyleSheet(QStringLiteral("QLabel#guideRingUnit { color: #9AA3AB; font-size: 12px; background: transparent; }"));
    layout->addWidget(number_);
    layout->addWidget(unit_);
    layout->addStretch(1);
    // Has to come after both labels exist, because setText() uses them.
    clear();
}

void GuideRing::setValue(int seconds, double fraction, const QColor& arcColour, const QColor& numberColour)
{
    hasValue_ = true;
    fraction_ = std::clamp(fraction, 0.0, 1.0);
    arcColour_ = arcColour;
    textColour_ = numberColour;
    number_->setText(QString::number(seconds));
    number_->setStyleSheet(QStringLiteral("QLabel#guideRingNumber { color: %1; font-size: 30px; font-weight: 700; "
                                          "background: transparent; }")
                               .arg(numberColour.name().toUpper()));
    unit_->show();
    update();
}

void GuideRing::setText(const QString& text, const QColor& colour)
{
    hasValue_ = false;
    fraction_ = 0.0;
    textColour_ = colour;
    number_->setText(text);
    // A single character or an empty text gets 28 px; anything longer gets 16 px to fit within the
    // ring.
    number_->setStyleSheet(QStringLiteral("QLabel#guideRingNumber { color: %1; font-size: %2px; font-weight: 700; "
                                          "background: transparent; }")
                               .arg(colour.name().toUpper())
                               .arg(text.size() < 2 ? 28 : 16));
    unit_->hide();
    update();
}

void GuideRing::clear()
{
    setText(QString(), QColor(0xF4, 0xF7, 0xF8));
}

QString GuideRing::shownText() const { return number_->text(); }

void GuideRing::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = QRectF(rect()).adjusted(kRingInsetPx, kRingInsetPx, -kRingInsetPx, -kRingInsetPx);
    QPen track(kTrack, kRingPenPx);
    track.setCapStyle(Qt::RoundCap);
    p.setPen(track);
    p.drawEllipse(circle);
    // A fraction of 0.25 gives a span of -1440 sixteenths, a quarter turn from the top to three
    // o'clock.
    if (hasValue_ && fraction_ > 0.0) {
        QPen arc(arcColour_, kRingPenPx);
        arc.setCapStyle(Qt::RoundCap);
        p.setPen(arc);
        // From the top (90°), clockwise (negative span), in 1/16 degrees.
        p.drawArc(circle, 90 * 16, -qRound(fraction_ * 360.0 * 16.0));
    }
}

GuideBar::GuideBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("guideBar"));
    setFixedHeight(kBarHeightPx);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void GuideBar::setProgress(double fraction, const QColor& colour)
{
    fraction_ = std::clamp(fraction, 0.0, 1.0);
    colour_ = colour;
    update();
}

void GuideBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kTrack);
    p.drawRoundedRect(QRectF(rect()), kBarRadiusPx, kBarRadiusPx);
    if (fraction_ > 0.0) {
        // At a width of 300 px, a fraction of 0.01 would give 3 px and is raised to 8, while 0.5
        // gives 150. Zero leaves the bare track.
        const qreal w = std::max(kBarMinPx, width() * fraction_);
        p.setBrush(colour_);
        p.drawRoundedRect(QRectF(0, 0, w, height()), kBarRadiusPx, kBarRadiusPx);
    }
}

}  // namespace tav
