#pragma once

// The guide dialog's painted parts: the example area, the countdown ring and the progress bar.

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

class QLabel;
class QMovie;

namespace tav {

// The example picture or animation on a dark rounded panel; the missing-media text without one.
class GuideArt : public QWidget {
    Q_OBJECT
public:
    explicit GuideArt(QWidget* parent = nullptr);
    // The movie stays owned by the caller; frameSize is its own frame size.
    void setMovie(QMovie* movie, const QSize& frameSize);
    // Scales the animation to the area, keeping its aspect ratio.
    void fitMovie();
    void setPicture(const QPixmap& picture);
    void setMissingText(const QString& text);
    void showMissing();
    bool showsMissing() const { return !movie_ && picture_.isNull(); }
    const QString& missingText() const { return missingText_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QMovie* movie_ = nullptr;
    QSize movieSize_;
    QPixmap picture_;
    QPixmap scaled_;  // the picture fitted to the area, until the area's size changes
    QSize scaledFor_;
    QString missingText_;
};

// A countdown ring: a grey track, an arc from the top clockwise and a number (or text) inside.
class GuideRing : public QWidget {
    Q_OBJECT
public:
    explicit GuideRing(QWidget* parent = nullptr);
    void setValue(int seconds, double fraction, const QColor& arcColour, const QColor& numberColour);
    // Text in place of a value: no arc, no unit.
    void setText(const QString& text, const QColor& colour);
    void clear();

    bool hasValue() const { return hasValue_; }
    double fraction() const { return fraction_; }
    QColor arcColour() const { return arcColour_; }
    QString shownText() const;
    QColor textColour() const { return textColour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool hasValue_ = false;
    double fraction_ = 0.0;
    QColor arcColour_;
    QColor textColour_;
    QLabel* number_ = nullptr;
    QLabel* unit_ = nullptr;
};

// The frame-progress bar: a rounded track and a bar of at least 8 px for a positive fraction.
class GuideBar : public QWidget {
    Q_OBJECT
public:
    explicit GuideBar(QWidget* parent = nullptr);
    void setProgress(double fraction, const QColor& colour);
    double fraction() const { return fraction_; }
    QColor colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_ = 0.0;
    QColor colour_;
};

}  // namespace tav
