#pragma once

// Equipment of the view tests that need a display server (Xvfb, xcb, Mesa).
#include "core/hand_frame_snapshot.h"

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

// A solved hand pointing up: wrist at the palm origin, fingers along +z.
inline HandFrameSnapshot solvedHand(HandId hand)
{
    HandFrameSnapshot s;
    s.hand = hand;
    s.ikValid = 1;
    for (int f = 0; f < 5; ++f) {
        for (int k = 0; k < 4; ++k) {
            float* p = s.skeletonPos[4 * f + 1 + k];
            p[0] = static_cast<float>(f - 2) * 0.02f;
            p[1] = 0.0f;
            p[2] = 0.05f + 0.022f * static_cast<float>(k);
        }
    }
    return s;
}

}  // namespace tav::test
