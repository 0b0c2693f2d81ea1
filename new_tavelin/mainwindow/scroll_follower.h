#pragma once

#include <QObject>

class QScrollArea;
class QWidget;

namespace tav {

// Keeps one widget of a scroll area's content in the area's view, its bottom edge first, while
// the layout around it moves (a label wrapping, editors appearing, the window resizing), from
// follow() to stop(). Any scroll the follower did not make itself (the wheel, the scroll bar, the
// area bringing a focused widget into view) is the user's: one that leaves the bottom edge out of
// view pauses the following, one that brings it back resumes it. The run page keeps its
// calibration log on screen with it while a calibration runs, since the log sits last in a tab
// taller than its view.
class ScrollFollower : public QObject {
public:
    // target lies in area's content widget; the follower is a child of area.
    ScrollFollower(QScrollArea* area, QWidget* target);

    // Brings the widget into view now and keeps it there.
    void follow();
    // Leaves the area where it is from now on, whatever moves.
    void stop();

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
    bool active_ = false;     // between follow() and stop()
    bool following_ = false;  // active, and the user has not scrolled the widget away
    bool moving_ = false;     // the follower's own scroll is under way
};

}  // namespace tav
