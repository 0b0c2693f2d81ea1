/*
 * Finds texts that are cut, elided or laid over something else by letting widgets paint into a
 * device that draws nothing. RecordingDevice poses as a surface of the widget's size and
 * resolution, and its RecordingEngine keeps each text run with the room it had. paintedRuns()
 * joins the two, and both text checks judge its result. The overlap check paints nothing and
 * compares widget rectangles instead. The checks return readable lines, and an empty list means
 * that no fault was found.
 */
#include "text_fit_check.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTabBar>
#include <QTextEdit>
#include <QWidget>
#include <QtMath>

#include <algorithm>
#include <vector>

namespace tav::test {
namespace {

constexpr qreal kSlackPx = 1.0;  // antialiased glyph edges
const QChar kEllipsis(0x2026);

// Takes note of text runs and ignores everything else.
class RecordingEngine : public QPaintEngine {
public:
    // Claiming every feature keeps QPainter from turning text into paths or pixmaps, which the
    // empty overrides below would swallow. In return, the transform is left to this engine.
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
    Type type() const override { return QPaintEngine::User; }

    void drawTextItem(const QPointF& origin, const QTextItem& item) override
    {
        // Blank runs cannot be cut visibly, so they are dropped. The box below still spans the
        // spaces that trimming takes off the noted text.
        const QString text = item.text().trimmed();
        if (text.isEmpty()) {
            return;
        }
        // The origin is the baseline point in the painter's own coordinates. With a baseline at
        // 20, an ascent of 12 and a descent of 4 the box runs from 8 to 24, and only then is it
        // mapped to the device.
        const QTransform toDevice = painter()->deviceTransform();
        PaintedRun noted{text,
                         toDevice.mapRect(QRectF(origin.x(), origin.y() - item.ascent(), item.width(),
                                                 item.ascent() + item.descent())),
                         QRectF(QPointF(0, 0), QSizeF(painter()->device()->width(), painter()->device()->height()))};
        if (painter()->hasClipping()) {
            // A clip that is not a rectangle counts with its bounding rectangle, so a cut at a
            // rounded corner goes unnoticed.
            noted.room &= toDevice.mapRect(painter()->clipBoundingRect());
        }
        runs.push_back(noted);
    }

    std::vector<PaintedRun> runs;
};

// A paint device the size of one widget, with its resolution, that only records texts.
class RecordingDevice : public QPaintDevice {
public:
    // The widget's own resolution is needed because fonts sized in points are laid out by it;
    // another value would measure texts of another size than on screen.
    explicit RecordingDevice(const QWidget* widget) : size_(widget->size()), dpiX_(widget->logicalDpiX()),
                                                       dpiY_(widget->logicalDpiY())
    {
    }
    QPaintEngine* paintEngine() const override { return &engine_; }
    const std::vector<PaintedRun>& runs() const { return engine_.runs; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        // Pixels to millimetres in whole numbers: 960 px at 96 dpi give 960 × 254 / 960 = 254 mm.
        case PdmWidthMM: return size_.width() * 254 / (10 * dpiX_);
        case PdmHeightMM: return size_.height() * 254 / (10 * dpiY_);
        case PdmNumColors: return 0x7fffffff;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmPhysicalDpiX: return dpiX_;
        case PdmDpiY:
        case PdmPhysicalDpiY: return dpiY_;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    QSize size_;
    int dpiX_;
    int dpiY_;
    // Mutable because paintEngine() is const but must hand out an engine that can be written to.
    mutable RecordingEngine engine_;
};

// Widgets whose text scrolls or is edited in place: they never claim to show it whole.
bool holdsScrollingText(const QWidget* w)
{
    // The viewport inside a text editor is a widget of its own, so it is recognised through its
    // parent. An item view's viewport does not match and is still checked.
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
           qobject_cast<const QComboBox*>(w) || (w->parentWidget() && holdsScrollingText(w->parentWidget()) &&
                                                 w->objectName() == QLatin1String("qt_scrollarea_viewport")) ||
           w->inherits("QWindowContainer");
}

// The texts a widget holds (an item view's for its viewport): a painted run ending in an
// ellipsis that is none of them was shortened to fit.
QStringList ownTexts(const QWidget* w)
{
    // An item view paints its rows on the viewport while the view holds the texts, so the viewport
    // is answered for by its parent.
    const QWidget* owner = w->objectName() == QLatin1String("qt_scrollarea_viewport") ? w->parentWidget() : w;
    QStringList texts;
    if (auto* label = qobject_cast<const QLabel*>(owner)) texts << label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(owner)) texts << button->text();
    if (auto* box = qobject_cast<const QGroupBox*>(owner)) texts << box->title();
    if (auto* bar = qobject_cast<const QTabBar*>(owner)) {
        for (int i = 0; i < bar->count(); ++i) texts << bar->tabText(i);
    }
    if (auto* list = qobject_cast<const QListWidget*>(owner)) {
        for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    }
    return texts;
}

// The part of the widget's width its ancestors up to top leave visible, in its own coordinates.
std::pair<qreal, qreal> visibleSpan(const QWidget* w, const QWidget* top)
{
    // A widget 100 px wide that starts 10 px left of a 60 px wide parent sees the parent's edge at
    // 10 and ends up with 10 to 70. If nothing of it is visible, right can be smaller than left.
    qreal left = 0;
    qreal right = w->width();
    for (const QWidget* a = w->parentWidget(); a; a = a->parentWidget()) {
        const qreal x = w->mapFrom(a, QPoint(0, 0)).x();
        left = std::max(left, x);
        right = std::min(right, x + a->width());
        if (a == top) {
            break;
        }
    }
    return {left, right};
}

QString describe(const QWidget* w)
{
    QStringList path;
    // Takes the nearest name on the way up, leaving out Qt's internal ones, and stops before the
    // window itself. Without any name the class stands alone.
    for (const QWidget* a = w; a && !a->isWindow(); a = a->parentWidget()) {
        if (!a->objectName().isEmpty() && !a->objectName().startsWith(QLatin1String("qt_"))) {
            path.prepend(a->objectName());
            break;
        }
    }
    return QStringLiteral("%1%2").arg(QLatin1String(w->metaObject()->className()),
                                        path.isEmpty() ? QString() : QStringLiteral(" in ") + path.join('/'));
}

// The text a widget shows, to tell it in a fault.
QString shownText(const QWidget* w)
{
    // Editors come first because ownTexts() does not list what they hold.
    if (auto* edit = qobject_cast<const QLineEdit*>(w)) return edit->text();
    if (auto* box = qobject_cast<const QComboBox*>(w)) return box->currentText();
    const QStringList own = ownTexts(w);
    return own.isEmpty() ? QString() : own.first();
}

// What the overlap check compares: the widgets that show a text or take input.
bool isLabelButtonOrEditor(const QWidget* w)
{
    return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QSlider*>(w);
}

}  // namespace

std::vector<PaintedRun> paintedRuns(QWidget* widget)
{
    RecordingDevice device(widget);
    // Empty flags leave out the default drawing of children. Each widget is thus measured alone,
    // and a child's text is not counted again for its parent.
    widget->render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
    return device.runs();
}

QStringList textsThatDoNotFit(QWidget* top)
{
    QStringList faults;
    QList<QWidget*> widgets{top};
    widgets += top->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        // Dialogs and popups below top have a window of their own and are skipped. For the same
        // reason top must itself be a window, or nothing is checked at all. isVisibleTo() also
        // works while top is hidden.
        if (w->window() != top || !w->isVisibleTo(top) || w->width() <= 0 || holdsScrollingText(w)) {
            continue;
        }
        const auto [shownLeft, shownRight] = visibleSpan(w, top);
        const QStringList own = ownTexts(w);
        for (const PaintedRun& run : paintedRuns(w)) {
            const qreal left = std::max(shownLeft, run.room.left());
            const qreal right = std::min(shownRight, run.room.right());
            // The larger shortfall of the two sides: a box from 5 to 130 in a room from 0 to 120
            // gives max(-5, 10) = 10. Heights are not looked at here.
            const qreal lackPx = std::max(left - run.box.left(), run.box.right() - right);
            if (lackPx > kSlackPx) {
                faults << QStringLiteral("%1: \"%2\" lacks %3 px").arg(describe(w), run.text).arg(qCeil(lackPx));
                // A run that is cut is told once and not also as shortened.
                continue;
            }
            // A label whose own text ends in an ellipsis passes, since the painted run is
            // contained in it. A widget that ownTexts() knows nothing about has no such excuse, so
            // each run of it that ends in an ellipsis is a fault.
            const bool elided = run.text.endsWith(kEllipsis) &&
                                std::none_of(own.begin(), own.end(), [&](const QString& t) { return t.contains(run.text); });
            if (elided) {
                faults << QStringLiteral("%1: \"%2\" is shortened").arg(describe(w), run.text);
            }
        }
    }
    faults.removeDuplicates();
    return faults;
}

QStringList textsOffTheirCards(QWidget* widget, const QList<QRectF>& cards)
{
    const auto within = [](const QRectF& inner, const QRectF& outer) {
        return inner.left() >= outer.left() - kSlackPx && inner.right() <= outer.right() + kSlackPx &&
               inner.top() >= outer.top() - kSlackPx && inner.bottom() <= outer.bottom() + kSlackPx;
    };
    const auto tell = [](const QRectF& r) {
        return QStringLiteral("%1,%2 %3 × %4")
            .arg(qRound(r.x()))
            .arg(qRound(r.y()))
            .arg(qRound(r.width()))
            .arg(qRound(r.height()));
    };
    QStringList faults;
    const std::vector<PaintedRun> runs = paintedRuns(widget);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const PaintedRun& run = runs[i];
        // What shows of a run that is cut is judged for the rest.
        const QRectF shown = run.box & run.room;
        const QString where = QStringLiteral("%1: \"%2\" at %3").arg(describe(widget), run.text, tell(run.box));
        // Unlike textsThatDoNotFit(), this looks at the height as well.
        if (!within(run.box, run.room)) {
            faults << QStringLiteral("%1 is cut to %2").arg(where, tell(shown));
        }
        // With an empty list of cards every run is off its card.
        if (std::none_of(cards.begin(), cards.end(), [&](const QRectF& card) { return within(shown, card); })) {
            faults << QStringLiteral("%1 is off its card").arg(where);
        }
        // Starting at i + 1 names each pair once. The overlap must exceed the slack in both
        // directions, so lines that merely touch are no fault.
        for (std::size_t j = i + 1; j < runs.size(); ++j) {
            const QRectF both = shown & runs[j].box & runs[j].room;
            if (both.width() > kSlackPx && both.height() > kSlackPx) {
                faults << QStringLiteral("%1 lies over \"%2\"").arg(where, runs[j].text);
            }
        }
    }
    faults.removeDuplicates();
    return faults;
}

QStringList widgetsThatOverlap(QWidget* top)
{
    QStringList faults;
    QList<QWidget*> containers{top};
    containers += top->findChildren<QWidget*>();
    for (const QWidget* container : containers) {
        if (container->window() != top || !container->isVisibleTo(top)) {
            continue;
        }
        QList<const QWidget*> shown;
        // Only direct children are compared: geometry() is relative to the parent, so rectangles
        // of different parents have no common origin.
        for (const QWidget* w : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!w->isWindow() && w->isVisibleTo(top) && isLabelButtonOrEditor(w) && !w->geometry().isEmpty()) {
                shown << w;
            }
        }
        for (qsizetype i = 0; i < shown.size(); ++i) {
            for (qsizetype j = i + 1; j < shown.size(); ++j) {
                // In whole pixels a widget at x 0 with width 50 and a neighbour at x 50 share
                // nothing; with width 51 they share one column.
                const QRect both = shown[i]->geometry() & shown[j]->geometry();
                if (!both.isEmpty()) {
                    faults << QStringLiteral("%1 \"%2\" and %3 \"%4\" share %5 × %6 px")
                                  .arg(describe(shown[i]), shownText(shown[i]), describe(shown[j]), shownText(shown[j]))
                                  .arg(both.width())
                                  .arg(both.height());
                }
            }
        }
    }
    return faults;
}

}  // namespace tav::test
