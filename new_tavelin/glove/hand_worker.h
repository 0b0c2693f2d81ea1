#pragma once

#include "core/hand_frame_snapshot.h"
#include "core/hand_profile.h"
#include "glove/axis_map.h"
#include "glove/decoupling_params.h"
#include "glove/device_info.h"
#include "glove/finger_disturb_detector.h"
#include "glove/raw_dump_writer.h"
#include "glove/vibration_time_commands.h"
#include "tavelin_magsensor/runtime.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QTimer;
struct TvIkHandle;
struct TvIkInput;

namespace tav {

class SerialPort;
class CalibCaptureBuffer;
enum class GloveText;
namespace fw {
class SerialIo;
}

namespace hand_worker {
constexpr qint64 kReadChunkBytes = 65536;
constexpr int kReadPollMs = 50;
constexpr double kIkDecodeBudgetMs = 4.0;
constexpr int kStreamStartRepeats = 3;
constexpr int kStreamCommandGapMs = 20;
constexpr int kStreamRepeatGapMs = 60;
constexpr int kStopSettleMs = 30;
constexpr int kHwQueryAttempts = 3;
constexpr int kHwQueryTimeoutMs = 3000;
constexpr int kHwQuerySettleMs = 300;
constexpr int kHwQueryRetryMs = 200;
constexpr std::uint8_t kStaleFramesMax = 12;
constexpr double kNominalRateHz = 120.0;
constexpr int kFrameReserve = 8;
constexpr int kDefaultBaud = 921600;
constexpr int kRecheckDrainReads = 32;
constexpr int kScanDrainReads = 8;
}  // namespace hand_worker

// The waits of the port watch; tests shorten them.
struct LinkTimings {
    int linkUpMs = 200;       // a frame younger than this keeps the link up
    int openGraceMs = 800;    // after a (re)start, an unknown link is not declared down before this
    int quietMs = 1000;       // silence after which the stream counts as quiet
    int watchMs = 400;        // watch interval and identity-query time-out
    int recheckSettleMs = 80;
    int scanSettleMs = 40;
};

// One glove on one serial port, in a thread of its own: opens the port, fetches
// the factory parameters, builds the pose runtime and the hand IK, streams, and
// turns every read into HandFrameSnapshot records (frameReady).
class HandWorker : public QObject {
    Q_OBJECT
public:
    explicit HandWorker(HandId hand, QObject* parent = nullptr);
    ~HandWorker() override;

    // The one call other threads make directly; returns the previous flag.
    bool requestAbort();
    // Set by the owner before the thread starts, later by a queued call.
    Q_INVOKABLE void setUserName(QString name) { userName_ = name; }
    // Queued into the worker thread; ends with one forearmCalibFinished.
    Q_INVOKABLE void runForearmCalibration();
    bool queryHardwareInfo(HardwareDeviceInfo* info, QString* error);
    void setForearmFollow(bool follow) { forearmFollow_ = follow; }
    // Frames are appended while a buffer is set. The calibration calls are made in the worker
    // thread only; virtual, as are the vibration and device-time calls, so that application
    // tests can script the glove's answers.
    virtual void setCaptureBuffer(CalibCaptureBuffer* buffer) { captureBuffer_ = buffer; }
    virtual tavelin_magsensor::Mod2FtCalibState mod2FtCalibState() const;
    virtual QString mod2FtCalibStatusMessage() const;
    virtual bool startMod2FtCalib();
    virtual bool sendVibration(const vibration::DeviceLevels& levels, QString* error);
    // Lends the open port to a job (worker thread only); the stream pauses meanwhile
    // and resumes after, unless the job was aborted or the port went away.
    bool runWithSerialIo(const std::function<void(fw::SerialIo&)>& job, bool resumeWithCommands, QString* error);
    // Before start.
    void setLinkTimings(const LinkTimings& timings) { linkTimings_ = timings; }
    // Before start. A read that took longer than this to decode leaves the IK out and carries
    // the last solution; tests that check every solve lift it, so that the machine's speed does
    // not decide which reads are solved.
    void setIkDecodeBudgetMs(double budgetMs) { ikDecodeBudgetMs_ = budgetMs; }
    virtual bool stopVibration(bool force);

    // Written from the controller's thread at any time.
    std::atomic<std::uint8_t> showTrackPoints{0};
    std::atomic<std::uint8_t> showTxAxes{0};

    // The decode path of one chunk read at hostNs (steady clock): decode, snapshots,
    // the IK on the newest frame, frameReady per frame. Worker thread only.
    void processChunk(const char* data, qint64 length, std::uint64_t hostNs);

    HandId hand() const { return hand_; }
    QString deviceSerial() const { return deviceSerial_; }
    int iterationCap() const { return iterationCap_; }

signals:
    void statusMessage(QString msg);
    void forearmCalibFinished(tav::HandId hand, QString message);
    void forearmImuAligned(tav::HandId hand, std::array<double, 4> txWxyz);
    void paramsReady(QStringList paths, bool leftHand);
    void streamingStarted();
    void dataLinkChanged(bool connected);
    void streamQuiet(tav::HandId hand);
    void frameReady(tav::HandFrameSnapshot snap);
    void failed(QString error);
    void finished();
    void coilRootPoseReady(int handIndex, float x, float y, float z, float qw, float qx, float qy, float qz);

public slots:
    virtual void start(QString port, int baud);
    virtual void stop();
    void setEnableZupt(bool enable);
    void setEnablePureMag(bool enable);
    void setOutputFilterLevel(tavelin_magsensor::OutputFilterLevel level);
    void setMagInterfOptions(tavelin_magsensor::MagInterfOptions options);
    void setPinchEnabled(bool enable);
    void setIterationCap(int cap);
    void setMagDisturbEnabled(bool enable);
    virtual bool deviceTimeFresh();
    virtual bool sendPpsTime(std::uint64_t utcUs);
    virtual bool recreateIk();
    void setHeadingTrimDeg(double deg);
    QString startRawDump(QString dir, QString stamp);
    void stopRawDump();

private slots:
    void onReadyRead();
    void onPortLost();
    void onWatchPort();

private:
    struct IkCache;

    void finishSession();
    void failStart(const QString& text);
    void tearDown();
    bool switchStreamOn(int repetitions);
    // Stops reading while the port serves something else; true when the stream was being read.
    bool pauseReading();
    // Reads the stream again on a fresh link timing, switching it on first when asked.
    void resumeReading(bool switchOn);
    void adoptParams(const DecouplingParamSet& params);
    bool initRuntime(const QStringList& paths, bool left, QString* error);
    bool createIk(bool left, QString* error);
    TvIkHandle* createIkHandle(bool* fromProfile, QString* profilePath);
    void applyIkHandle(TvIkHandle* handle);
    void loadCoilRootCalibration();
    void recomputeCoilRootPose();
    void readPass(bool* again);
    void buildSnapshot(const tavelin_magsensor::Frame& frame, std::uint64_t hostNs, std::int64_t deviceTimeUs,
                       bool ikFrame, double decodeMs, HandFrameSnapshot* snap, std::int64_t* ikNs);
    void runIk(const tavelin_magsensor::Frame& frame, std::uint64_t hostNs, HandFrameSnapshot* snap);
    void runIkSequence(const TvIkInput& input, HandFrameSnapshot* snap);
    void enqueueRawChunk(const char* data, qint64 length) { rawDump_.enqueue(data, length); }
    bool joinRawDumpWriter();
    GloveLinkState linkState() const;
    QString tag() const;
    // Steady-clock time in nanoseconds: the time base of reads and device-time commands.
    static std::uint64_t steadyNowNs();
    void log(const QString& line) { emit statusMessage(line); }
    bool forearmCalibrationMayGoOn() const;
    void finishForearmCalibration(GloveText text);
    void pollForearmCalibration();
    bool reloadSolver();
    void connectPort();
    void ensurePollTimer();
    void resetLinkTiming();
    void setDataLink(bool connected);
    void checkDataLink();
    void markStreamQuiet(const QString& text);
    void startWatching();
    void recheckVersion();
    void reconnectScan();
    void resumeAfterIdentity(const DeviceInfoReply& reply, bool sameGlove, const QString& attachedText);
    void reopenStream();
    QString handWord(HandId hand) const;

    // Set on the worker thread when the glove reports its hand; read by the session manager.
    std::atomic<HandId> hand_;
    QString userName_;
    QString deviceSerial_;
    QString portName_;
    int baud_ = 0;
    bool forearmPresent_ = false;
    std::uint8_t isRight_ = 1;

    SerialPort* port_ = nullptr;
    QTimer* pollTimer_ = nullptr;
    QTimer* watchTimer_ = nullptr;
    std::unique_ptr<tavelin_magsensor::Runtime> runtime_;
    TvIkHandle* ik_ = nullptr;
    AxisMap axisMap_;
    FingerDisturbDetector detector_;
    RawDumpWriter rawDump_;
    CalibCaptureBuffer* captureBuffer_ = nullptr;
    VibrationTimeCommands commands_;

    std::atomic<std::uint8_t> abort_{0};
    std::atomic<int> busy_{0};
    bool finished_ = false;
    bool streaming_ = false;
    bool inRead_ = false;
    bool readAgain_ = false;
    bool passQueued_ = false;  // a queued onReadyRead continues the reading
    bool skipIk_ = false;
    bool streamQuiet_ = false;
    bool portLost_ = false;
    bool recheckGuard_ = false;
    bool linkKnown_ = false;
    bool dataLink_ = false;
    LinkTimings linkTimings_;
    double ikDecodeBudgetMs_ = hand_worker::kIkDecodeBudgetMs;

    std::array<std::uint8_t, 6> stale_{};
    QElapsedTimer dataClock_;
    qint64 lastFrameMs_ = -1;
    std::uint64_t framesEmitted_ = 0;

    QByteArray readBuffer_;
    std::vector<tavelin_magsensor::Frame> frames_;
    std::vector<std::uint64_t> sampleTimesUs_;
    std::unique_ptr<HandFrameSnapshot> ikCache_;
    bool haveIk_ = false;
    bool sourceCaptured_ = false;
    float sourcePos_[3]{};
    float sourceQuat_[4]{1, 0, 0, 0};

    // Settings mirrored into the engines.
    bool zupt_ = true;
    bool pureMag_ = false;
    tavelin_magsensor::OutputFilterLevel filterLevel_ = tavelin_magsensor::Medium;
    tavelin_magsensor::MagInterfOptions interf_{true, true, true, false, true, false, false};
    bool pinch_ = true;
    bool magDisturb_ = true;
    int iterationCap_ = 0;
    bool forearmFollow_ = false;

    double headingTrimDeg_ = 0.0;
    BaseCalibration coilRootCalib_;
    Matrix3 coilRootAxes_{1, 0, 0, 0, 1, 0, 0, 0, 1};
    bool coilRootValid_ = false;
    float coilRootPos_[3]{};
    float coilRootQuat_[4]{1, 0, 0, 0};
    bool forearmTaskRunning_ = false;
};

}  // namespace tav

