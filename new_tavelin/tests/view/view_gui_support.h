#pragma once

// Equipment of the view tests that need a display server (Xvfb, xcb, Mesa).
#include <QDir>
#include <QImage>
#include <QString>
#include <QStringList>

#include <mutex>

namespace tav::test {

// Collects every Qt message while it lives.
class MessageLog {
public:
    MessageLog();
    ~MessageLog();
    QStringList lines() const;
    int count(const QString& line) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    QtMessageHandler previous_ = nullptr;
};

inline QString artefactPath(const QString& name)
{
    const QString dir = QStringLiteral(TAV_TEST_ARTEFACTS_DIR);
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

}  // namespace tav::test
