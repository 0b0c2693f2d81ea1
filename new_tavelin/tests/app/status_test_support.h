/*
 * Helpers for widget tests: an event filter that counts repaints, and a function that saves
 * pictures in the build's artefact directory.
 */
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QImage>
#include <QObject>
#include <QString>
#include <QWidget>
#include <QtTest/QTest>

namespace tav::test {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }

    // Lets pending repaints run; the paints since the last call.
    int settle()
    {
        // Several rounds, because handling one event can post another repaint.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(5);
        }
        const int n = count_;
        count_ = 0;
        return n;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count_;
        }
        // False passes the event on, so the widget still paints itself.
        return false;
    }

private:
    int count_ = 0;
};

inline void saveArtefact(const QImage& image, const QString& name)
{
    const QString dir = QStringLiteral(TAV_TEST_ARTEFACTS_DIR);
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name);
}

}  // namespace tav::test
