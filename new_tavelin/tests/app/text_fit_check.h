#pragma once

// Finds texts a window shows only in part. Each visible widget is painted on its own into a
// recording device, which notes every text run with the room it had: the widget's own rectangle
// as far as its ancestors show it, narrowed by the painter's clip. A run wider than that room is
// cut; a run ending in "…" that the widget does not hold as a text of its own was elided.
#include <QString>
#include <QStringList>

class QWidget;

namespace tav::test {

// One line per text that does not fit: where it sits, what it says and by how much it lacks room.
QStringList textsThatDoNotFit(QWidget* top);

}  // namespace tav::test
