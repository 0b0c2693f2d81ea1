#pragma once

// Finds texts a window shows only in part. Each visible widget is painted on its own into a
// recording device, which notes every text run with the room it had: the widget's own rectangle
// as far as its ancestors show it, narrowed by the painter's clip. A run wider than that room is
// cut; a run ending in "…" that the widget does not hold as a text of its own was elided.
// A second check finds labels, buttons and editors laid over one another.
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <vector>

class QWidget;

namespace tav::test {

// A text run as a widget paints it, in the widget's coordinates: the box of its glyphs and the
// room the painter's clip leaves it (the widget's rectangle without a clip).
struct PaintedRun {
    QString text;
    QRectF box;
    QRectF room;
};
std::vector<PaintedRun> paintedRuns(QWidget* widget);

// One line per text that does not fit: where it sits, what it says and by how much it lacks room.
QStringList textsThatDoNotFit(QWidget* top);

// For a widget that paints its texts on cards of its own: one line per run that the painter's
// clip cuts (either way), that is not wholly on one of the cards (in the widget's coordinates),
// or that lies over another run.
QStringList textsOffTheirCards(QWidget* widget, const QList<QRectF>& cards);

// One line per pair of visible labels, buttons or editors with the same parent whose rectangles
// share a pixel. None of the windows lays one over another on purpose today: a widget meant to
// float over its siblings would need a named exemption here, with its reason.
QStringList widgetsThatOverlap(QWidget* top);

}  // namespace tav::test
