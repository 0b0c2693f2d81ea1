#pragma once

// The floating guide of a guided calibration: the step's example picture or animation, its
// title, a countdown ring read from the status line, the frame-progress bar and the numbered
// instruction lines. It only displays, and reports when the user closes it.

#include <QColor>
#include <QDialog>
#include <QMovie>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <cstdint>

class QLabel;
class QTimer;
class QVBoxLayout;

namespace tav {

class GuideArt;
class GuideBar;
class GuideRing;

class CalibGuideDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidthPx = 1080;
    static constexpr int kHeightPx = 640;
    static constexpr int kRingTickMs = 33;

    explicit CalibGuideDialog(QWidget* parent = nullptr);
    ~CalibGuideDialog() override;

    // Title (when changed), tips, phase and media, in this order.
    void setGuide(const QString& title, const QString& instruction, const QString& mediaPath,
                  const QString& statusLine, bool stopped);
    // stopped shows the line as an interruption; otherwise the phase is read from the line.
    void setPhase(const QString& statusLine, bool stopped);
    void setCaptureProgress(int got, int need);
    void showGuide(bool raise);
    // Hides without dismissedByUser.
    void hideGuide();

    // What the dialog shows, for the run page's tests.
    const QString& phaseKey() const { return phaseKey_; }
    int countdownSeconds() const { return seconds_; }
    int countdownTotal() const { return total_; }
    bool ringRunning() const;
    QMovie* movie() const { return movie_; }

signals:
    void dismissedByUser();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape closes the window as the close button does, instead of a silent reject.
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setTips(const QString& instruction);
    void setMedia(const QString& path);
    void layoutMedia();
    void stepRing();
    void setPhaseColour(const QColor& colour);

    QLabel* title_ = nullptr;
    GuideArt* art_ = nullptr;
    GuideRing* ring_ = nullptr;
    QLabel* phase_ = nullptr;
    GuideBar* bar_ = nullptr;
    QVBoxLayout* tips_ = nullptr;
    QTimer* ringTimer_ = nullptr;

    QString media_;
    QString instruction_;
    QString phaseKey_;  // "prep", "cap", or empty without a countdown
    int seconds_ = 0;
    int total_ = 1;
    std::int64_t secondStartMs_ = 0;
    QPointer<QMovie> movie_;
    bool programHide_ = false;
    bool dragging_ = false;
    QPoint dragOffset_;
};

}  // namespace tav
