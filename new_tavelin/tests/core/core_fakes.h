/*
 * Test doubles that turn calls into text lines, so that a test can compare what a view or a glove
 * worker was told, and in what order. The view double appends to its list on the caller's thread.
 * The worker double notes its slots in the thread it lives in, so a test calls flush() before it
 * reads the lists. Its atomics may be written while the worker runs and script how long it blocks
 * and what it answers.
 */
#pragma once

#include "core/app_metatypes.h"
#include "core/thread_handoff.h"
#include "glove/hand_worker.h"
#include "view/hand_viz_sink.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>

namespace tav::test {

// A view that records each call as one line.
class RecordingVizSink : public HandVizSink {
public:
    QStringList calls;

    // The frame itself is dropped: a test can count frames here but not check their content.
    void onFrame(const HandFrameSnapshot&) override { calls << "onFrame"; }
    void setViewOptions(const QString& page, bool showAxes, bool showGrid, bool showTrajectory,
                        const QString& rawStyle, const QString& handStyle, double stretchWeight, const QString& light,
                        bool showRealCoilPoints) override
    {
        // A single arg() fills the lowest marker still open, so the chain must keep the order of
        // the signature. Flags print as 1 or 0.
        calls << QStringLiteral("setViewOptions %1 %2 %3 %4 %5 %6 %7 %8 %9")
                     .arg(page)
                     .arg(showAxes)
                     .arg(showGrid)
                     .arg(showTrajectory)
                     .arg(rawStyle, handStyle)
                     .arg(stretchWeight)
                     .arg(light)
                     .arg(showRealCoilPoints);
    }
    void setHandBackOrientation(int, char, bool, bool, const std::array<float, 4>&) override
    {
        // Only the name is kept, so a test sees that the call came but not its values.
        calls << "setHandBackOrientation";
    }
    void setShowTxAxes(bool show) override { calls << QStringLiteral("setShowTxAxes %1").arg(show); }
    void setForearmMode(bool relative, bool follow) override
    {
        calls << QStringLiteral("setForearmMode %1 %2").arg(relative).arg(follow);
    }
    void setForearmFilterLevel(const QString& level) override { calls << "setForearmFilterLevel " + level; }
    void setBodyFilterLevel(const QString& level) override { calls << "setBodyFilterLevel " + level; }
    void setFingerScale(int finger, float scale) override
    {
        calls << QStringLiteral("setFingerScale %1 %2").arg(finger).arg(scale);
    }
    // "setTrackerPose <hand> <spatialOn> <valid> <fallback>", then the four poses.
    void setTrackerPose(char hand, bool spatialOn, bool valid, const std::array<float, 3>& trackerPos,
                        const std::array<float, 4>& rotation, const std::array<float, 3>& wristPos,
                        const std::array<float, 3>& offsetPos, bool fallback) override
    {
        // The fallback flag comes last in the signature but fourth in the line. After it follow 3
        // + 4 + 3 + 3 = 13 numbers.
        QString line = QStringLiteral("setTrackerPose %1 %2 %3 %4").arg(QChar(hand)).arg(spatialOn).arg(valid).arg(fallback);
        for (float v : trackerPos) line += QStringLiteral(" %1").arg(v);
        for (float v : rotation) line += QStringLiteral(" %1").arg(v);
        for (float v : wristPos) line += QStringLiteral(" %1").arg(v);
        for (float v : offsetPos) line += QStringLiteral(" %1").arg(v);
        calls << line;
    }
    void setBodyJoints(bool, const std::vector<std::array<float, 3>>&, const std::vector<int>&,
                       const std::vector<QString>&, const std::vector<std::array<float, 4>>&) override
    {
        calls << "setBodyJoints";
    }
    void clearFrames() override { calls << "clearFrames"; }
    void setViewVisible(bool visible) override { calls << QStringLiteral("setViewVisible %1").arg(visible); }
    void requestRepaint() override { calls << "requestRepaint"; }
};

// A scriptable glove worker: records the option calls it receives in its own thread as
// "hand:slot(value)" ("direct!" when called on another thread), and on start and stop does
// what the test set before the session started.
class RecordingWorker : public HandWorker {
    Q_OBJECT

public:
    RecordingWorker(int slot, QString hand) : HandWorker(static_cast<HandId>(slot)), hand_(std::move(hand)) {}

    QStringList calls;  // read only after flush()
    // When left empty, start() does nothing and the worker stays silent.
    std::function<void(RecordingWorker*)> onStart;  // runs in the worker thread
    std::atomic<bool> hangOnStop{false};
    // Opens both waits, the one in stop() and the one in sendVibration(). Nothing here sets it
    // back, so after that neither wait blocks again.
    std::atomic<bool> released{false};
    // The glove's side of vibration and time sync, as the test scripts it.
    std::atomic<bool> vibrationHangs{false};  // sendVibration waits until released
    std::atomic<bool> timeFresh{false};
    // Only the return value of sendPpsTime(); a refused time is still noted in commands.
    std::atomic<bool> acceptsTime{true};
    QStringList commands;  // read only after flush()

    // Waits until every call queued to the worker so far has run.
    void flush()
    {
        // The empty call queues behind the earlier ones. While the worker sits in one of its
        // waits, this blocks too, so set released first.
        invokeBlocking(this, [] {});
    }
    // The emit helpers run in the caller's thread; called from onStart, that is the worker's own.
    void emitParams(bool left) { emit paramsReady({QStringLiteral("a.param")}, left); }
    void emitFailed(const QString& reason) { emit failed(reason); }
    void emitFrame(const HandFrameSnapshot& snap) { emit frameReady(snap); }
    void emitStreaming() { emit streamingStarted(); }

public slots:
    void start(QString, int) override
    {
        if (onStart) {
            onStart(this);
        }
    }
    void stop() override
    {
        // Holds up the worker's whole thread, so calls queued behind stop() wait as well and
        // finished() comes only after the release.
        while (hangOnStop && !released) {
            QThread::msleep(5);
        }
        emit finished();
    }
    void setEnableZupt(bool on) { record("setEnableZupt", on); }
    void setEnablePureMag(bool on) { record("setEnablePureMag", on); }
    void setPinchEnabled(bool on) { record("setPinchEnabled", on); }
    void setMagDisturbEnabled(bool on) { record("setMagDisturbEnabled", on); }
    void setOutputFilterLevel(tavelin_magsensor::OutputFilterLevel level) { record("setOutputFilterLevel", level); }
    void setMagInterfOptions(tavelin_magsensor::MagInterfOptions options)
    {
        // Of the options only positionJump is noted; a change in another field leaves the same
        // line.
        record("setMagInterfOptions", options.positionJump);
    }
    void setIterationCap(int cap) { record("setIterationCap", cap); }

    bool sendVibration(const vibration::DeviceLevels& levels, QString* error) override
    {
        // The wait comes before the note, so a hanging command shows up in commands only once it
        // is released.
        while (vibrationHangs && !released) {
            QThread::msleep(2);
        }
        commands << QStringLiteral("vibrate %1 %2 %3 %4 %5")
                        .arg(levels[0])
                        .arg(levels[1])
                        .arg(levels[2])
                        .arg(levels[3])
                        .arg(levels[4]);
        if (error) {
            error->clear();
        }
        return true;
    }
    bool stopVibration(bool) override
    {
        commands << QStringLiteral("stopVibration");
        return true;
    }
    bool deviceTimeFresh() override { return timeFresh; }
    bool sendPpsTime(std::uint64_t utcUs) override
    {
        // Noted before the answer is given, so the list shows attempts and not successes.
        commands << (QThread::currentThread() == thread() ? QStringLiteral("time %1").arg(utcUs)
                                                          : QStringLiteral("direct!"));
        return acceptsTime;
    }
    Q_INVOKABLE void setUserName(QString name) { note(hand_ + ":setUserName(" + name + ")"); }

private:
    // Flags arrive as int: with hand_ "left", setEnableZupt(true) becomes "left:setEnableZupt(1)".
    void record(const char* slot, int value)
    {
        note(QStringLiteral("%1:%2(%3)").arg(hand_, QLatin1String(slot)).arg(value));
    }
    // thread() is the thread this object belongs to. A call from elsewhere loses its text, so the
    // comparison with the expected line fails.
    void note(const QString& line) { calls << (QThread::currentThread() == thread() ? line : QStringLiteral("direct!")); }

    QString hand_;
};

}  // namespace tav::test
