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
    // The user's wheel, keys, drags and clicks arrive as actions; the follower's own moves do not.
    connect(bar, &QScrollBar::actionTriggered, this, [this, bar] {
        const Span span = targetSpan();
        const int position = bar->sliderPosition();
        following_ = span.bottom > position && span.bottom <= position + viewport_->height();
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
    following_ = true;
    keepInView();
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
    bar->setValue(std::clamp(bar->value(), showsBottom, showsTop));
}

}  // namespace tav
