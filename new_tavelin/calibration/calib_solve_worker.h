#pragma once

// Runs the calibration library for one hand on the solver thread: feeds the saved capture
// archives in the order the library enforces (the thumb stage on an extra thread beside the
// four-finger stage), turns every failure into a user text and on success writes the user's
// hand profile. Created without parent and moved to the solver thread; each run slot ends with
// exactly one `finished`.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

struct CalibengineHandle;

namespace tav {

// Runs one calibration library call: a std::exception becomes its what() and any other
// exception "标定库内部异常", both with code 3; *caught is empty otherwise.
int callCalibLibrary(const std::function<int()>& call, QString* caught);

// A failed stage as the user reads it: "已取消" for code 4, else "%1失败：%2" with the caught
// text, or the handle's last error (in the user's language), or "未知错误".
QString calibStageFailureText(const QString& stageName, int code, CalibengineHandle* handle, const QString& caught);

class CalibSolveWorker : public QObject {
    Q_OBJECT

public:
    // The low-performance pacing calls; the library's own unless a test replaces them.
    struct CpuBudgetCalls {
        void (*open)();
        void (*close)();
    };

    explicit CalibSolveWorker(QObject* parent = nullptr);

    // Read by each run slot as it starts; may be set from any thread.
    void setLowPerformance(bool on) { lowPerformance_.store(on); }
    void setCpuBudgetCallsForTesting(CpuBudgetCalls calls) { budgetCalls_ = calls; }

public slots:
    // The whole solve from existing archives; the pinch stage runs when all four pinch paths are set.
    void run(int hand_int, const QString& open_static, const QString& fist_static, const QString& repeated_fist,
             const QString& thumb_motion, const QString& out_profile_path, double open_prefix_s,
             double fist_prefix_s, double repeated_prefix_s, double thumb_prefix_s,
             const QString& pinch_index = QString(), const QString& pinch_middle = QString(),
             const QString& pinch_ring = QString(), const QString& pinch_pinky = QString(),
             double pinch_prefix_s = 0.0);
    // The basic solve while the user still captures: each take is awaited through notifyTake.
    void runLive(int hand_int, const QString& out_profile_path);
    // The pinch solve on top of the user's current profile, keeping its heading trim.
    void runPinch(int hand_int, const QString& profile_path, const QString& pinch_index,
                  const QString& pinch_middle, const QString& pinch_ring, const QString& pinch_pinky,
                  double pinch_prefix_s);
    // From the GUI thread: a finished basic take; other gestures are ignored.
    void notifyTake(const QString& gesture, const QString& abs_npz_path);
    // From any thread: waiting runs return at once, a running library call at its next check,
    // and a run still queued stops as it starts.
    void requestCancel();

signals:
    void progress(const QString& line);
    void finished(bool ok, const QString& message, bool toml_written);

private:
    enum Take { OpenStatic, FistStatic, RepeatedFist, ThumbMotion, TakeCount };

    struct ProfileBackup {
        QString path;
        std::optional<QByteArray> bytes; // empty when there was no readable file
    };

    void beginRun();
    void finish(bool ok, const QString& message, bool tomlWritten);
    // Destroys the run's handle (if any) and finishes with ok false.
    void fail(const QString& message);
    bool waitForTake(Take take, QByteArray* path);
    bool createHandle(const char* hand, const char* seed, const char* axmap);
    void destroyHandle();
    // Runs a feed; on failure finishes the run with the stage's text and returns false.
    bool feed(const QString& stageName, const std::function<int(CalibengineHandle*)>& call);
    // Feeds stage 3 here and stage 4 on an extra thread, always joined.
    bool feedFingersAndThumb(const std::function<int(CalibengineHandle*)>& stage3,
                             const std::function<bool(QByteArray*)>& thumbPath, double thumbTrimS);
    // The pinch takes thumb against index, middle, ring, pinky.
    bool feedPinch(const std::array<QString, 4>& paths, double trimS);
    ProfileBackup backupProfile(const QString& path) const;
    void restoreProfile(const ProfileBackup& backup) const;
    // Finalizes and writes the profile, then finishes the run either way.
    void finalizeAndWrite(int hand_int, const ProfileBackup& backup, const QString& successText, bool keepHeadingTrim);

    std::atomic<bool> lowPerformance_{false};
    std::atomic<bool> cancelRequested_{false};
    std::atomic<CalibengineHandle*> handle_{nullptr};
    bool budgetOpen_ = false;
    CpuBudgetCalls budgetCalls_;

    std::mutex takeMutex_; // also held around the handle's cancel and its destruction
    std::condition_variable takeChanged_;
    QByteArray takePaths_[TakeCount];
};

}  // namespace tav
