#pragma once

#include <QObject>

class QScrollArea;
class QWidget;

namespace tav {

// Keeps one widget of a scroll area's content in the area's view, its bottom edge first, while
// the layout around it moves (a label wrapping, editors appearing, the window resizing), from
// follow() on until the user scrolls the area so that the bottom edge leaves the view. A user who
// scrolls it back into view is followed again. The run page keeps its calibration log on screen
// with it, since the log sits last in a tab taller than its view.
class ScrollFollower : public QObject {
public:
    // target lies in area's content widget; the follower is a child of area.
    ScrollFollower(QScrollArea* area, QWidget* target);

    // Brings the widget into view now and keeps it there.
    void follow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Span {
        int top = 0;
        int bottom = 0;
    };
    Span targetSpan() const;  // in the content widget's coordinates
    void keepInView();

    QScrollArea* area_;
    // Kept apart: the area asks no questions of itself while it is being destroyed.
    QWidget* viewport_;
    QWidget* target_;
    bool following_ = false;
};

}  // namespace tav
