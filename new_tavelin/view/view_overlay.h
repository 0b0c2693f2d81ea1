#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

class QPainter;

namespace tav {

// One overlay picture and where it goes, in logical pixels.
struct OverlayBadge {
    QImage image;
    QRect rect;
};

// Badge fonts. "Consolas" is missing on most Linux systems; the style hint lets Qt choose a
// fixed-pitch family there.
QFont overlayBadgeFont();
QFont overlaySansFont(int pointSize);

// An image in RGBA8888 at the logical size times the pixel ratio, transparent.
QImage makeOverlayImage(QSize logicalSize, qreal devicePixelRatio);

// A rounded badge with a text centred in it, at (x, y): the FPS and timing badges.
OverlayBadge makeTextBadge(int x, int y, const QString& text, qreal devicePixelRatio);

// A row of coloured dots with labels, optionally headed by a title; kept inside maxWidth.
OverlayBadge makeLegendBadge(int x, int y, int maxWidth, const QString& title, const QColor* colours,
                             const QString* labels, int count, qreal devicePixelRatio);

// The circular-arrow icon of the reset-view button.
void drawResetViewIcon(QPainter* painter, const QRectF& rect, bool hover, bool pressed);

}  // namespace tav
