#pragma once

#include "tactile/fisensor/frame_assembler.h"

#include <QHash>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QTransform>
#include <QWidget>

#include <array>
#include <cstdint>

namespace fisensor {

// One hand as the canvas shows it.
struct HandView {
    TaxelFrame frame{};  // all zero without live data
    QString statusText;
    QString detailText;
    std::uint64_t frameCount = 0;
    double framesPerSecond = 0.0;
    bool live = false;

    HandView();  // "未连接" and the connect hint, in the user's language
};

constexpr int kLeftHand = 0;
constexpr int kRightHand = 1;

// The panel of a hand in a canvas of the given size.
QRectF handPanel(const QSizeF& size, int hand);
// Outline coordinates to pixels for a hand; the right hand is the mirror image.
QTransform handTransform(const QWidget& widget, int hand);
// Where the canvas draws taxel `index` of a hand, and the radius of its dot.
QPointF taxelPoint(const QWidget& widget, int hand, int index, bool matrixMode);
double dotRadius(const QWidget& widget, int hand, int region, bool matrixMode);

// The footer's figures: the largest value and the taxels above the threshold (none
// when the hand is not live).
struct ContactStats {
    int peak = 0;
    int contacts = 0;
};
ContactStats contactStats(const HandView& view, int threshold);

// Both FiSensor hands as coloured taxel dots, on hand outlines or in region cells,
// with status texts, a footer and a tool tip naming the taxel under the mouse.
class TactileCanvas : public QWidget {
    Q_OBJECT
public:
    explicit TactileCanvas(QWidget* parent = nullptr);
    ~TactileCanvas() override;

    void setHands(const std::array<HandView, 2>& hands, int threshold);
    void setMatrixMode(bool on);

    const HandView& hand(int index) const { return hands_[static_cast<std::size_t>(index)]; }
    int threshold() const { return threshold_; }
    bool matrixMode() const { return matrixMode_; }

    // The tool tip for a point in the widget, empty when no taxel is within 10 pixels.
    QString toolTipAt(const QPointF& point) const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void drawDisc(QPainter& painter, const QPointF& centre, double radius, const QColor& colour);

    std::array<HandView, 2> hands_;
    int threshold_ = 5;
    bool matrixMode_ = false;
    QHash<quint64, QImage> discSprites_;  // by colour and radius
};

}  // namespace fisensor
