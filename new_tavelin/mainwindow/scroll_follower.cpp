#include "mainwindow/scroll_follower.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace tav {

ScrollFollower::ScrollFollower(QScrollArea* area, QWidget* target)
    : QObject(area), area_(area), viewport_(area->viewport()), target_(target)
{
    QScrollBar* bar = area->verticalScrollBar();
    // Every move but the follower's own is the user's: the scroll bar's actions, and the area's
    // scroll to a widget the focus moved into by Tab. A value the bar clamps to a shrunk range
    // counts too; it lies at the content's end, with the bottom edge in view.
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!active_ || moving_) {
            return;
        }
        const Span span = targetSpan();
        following_ = span.bottom > value && span.bottom <= value + viewport_->height();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (following_) {
            keepInView();
        }
    });
    target->installEventFilter(this);
    viewport_->installEventFilter(this);
}

void ScrollFollower::follow()
{
    active_ = true;
    following_ = true;
    keepInView();
}

void ScrollFollower::stop()
{
    active_ = false;
    following_ = false;
}

bool ScrollFollower::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool moved = (watched == target_ && (type == QEvent::Move || type == QEvent::Resize)) ||
                       (watched == viewport_ && type == QEvent::Resize);
    if (moved && following_) {
        keepInView();
    }
    return QObject::eventFilter(watched, event);
}

ScrollFollower::Span ScrollFollower::targetSpan() const
{
    const QWidget* content = area_->widget();
    const int top = content ? target_->mapTo(content, QPoint(0, 0)).y() : 0;
    return {top, top + target_->height()};
}

void ScrollFollower::keepInView()
{
    // The least move that shows the bottom edge, and the top edge too where the view is tall enough.
    QScrollBar* bar = area_->verticalScrollBar();
    const Span span = targetSpan();
    const int showsBottom = span.bottom - viewport_->height();
    const int showsTop = std::max(showsBottom, span.top);
    moving_ = true;
    bar->setValue(std::clamp(bar->value(), showsBottom, showsTop));
    moving_ = false;
}

}  // namespace tav
