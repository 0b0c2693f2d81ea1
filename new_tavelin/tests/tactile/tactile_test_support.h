#pragma once

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QString>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <functional>
#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace tactile::test {

inline void ensureApplication()
{
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "tactile_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);  // lives for the whole run
    }
}

// Polls until done() or the time-out; events are processed meanwhile.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        QApplication::processEvents();
        QThread::msleep(2);
    }
    return true;
}

// Waits for a tactile session to reach a state.
template <typename Session, typename State>
bool reaches(const Session& session, State state)
{
    return waitUntil([&] { return session.status().state == state; });
}

// Grabs the widget into the build's test-artefacts folder; the grabbed image, null
// when it could not be saved.
inline QImage saveScreenshot(QWidget& widget, const QString& fileName)
{
    QDir().mkpath(QStringLiteral(TAV_TEST_ARTEFACTS_DIR));
    const QImage image = widget.grab().toImage();
    return image.save(QStringLiteral(TAV_TEST_ARTEFACTS_DIR "/") + fileName) ? image : QImage();
}

}  // namespace tactile::test
