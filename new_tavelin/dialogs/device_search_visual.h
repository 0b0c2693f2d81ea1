#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QWidget>

class QTimer;

namespace tav {

// Radar picture of the device connection dialog: rings and spokes, a sweep while a search or
// connection runs, a breathing glow and the glove picture on top. Repaints itself only while
// (searching or connected) and visible.
class DeviceSearchVisual : public QWidget {
public:
    static constexpr int kMinWidthPx = 320;
    static constexpr int kMinHeightPx = 380;
    static constexpr int kFrameMs = 40;
    static constexpr int kSweepStepDeg = 3;

    struct Geometry {
        QPointF centre;
        double radius;
    };
    static Geometry geometryFor(const QSizeF& size);

    // The part of the picture that is drawn: the left half, cut to its visible pixels plus a
    // margin; null when that half shows nothing.
    static QImage cropGlove(const QImage& image);

    explicit DeviceSearchVisual(QWidget* parent = nullptr);

    void setSearching(bool on);
    void setConnected(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void applyTimerRule();

    QImage glove_;
    QElapsedTimer clock_;
    QTimer* timer_ = nullptr;
    int sweepDeg_ = 25;
    bool searching_ = false;
    bool connected_ = false;
};

}  // namespace tav
