/*
 * Runs one glove session: opens the port, prepares parameters, creates the decoding runtime and
 * the inverse kinematics engine, then emits a snapshot for the frames it decodes. Bytes enter
 * through the port's signal or a poll timer and pass from onReadyRead through processChunk and
 * buildSnapshot to runIk. Silence or a lost port leads to an identity query before streaming
 * resumes. Work that borrows the port clears streaming_ and stops the timer first. Slow steps
 * check abort_ in between, and tearDown releases what the session holds.
 */
#include "glove/hand_worker.h"

#include "calibration/calib_capture_buffer.h"
#include "core/app_paths.h"
#include "core/frame_timing.h"
#include "glove/glove_command_protocol.h"
#include "glove/glove_texts.h"
#include "glove/qext_serial_io.h"
#include "glove/serial_port_list.h"
#include "ikengine/tv_ik.h"
#include "platform/serial_port.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace tav {

using namespace hand_worker;

namespace {

std::uint64_t steadyNowNs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::int64_t elapsedUs(std::uint64_t fromNs, std::uint64_t toNs)
{
    // The values are unsigned, so a reversed pair would wrap to a huge number; it yields 0
    // instead.
    return toNs > fromNs ? static_cast<std::int64_t>((toNs - fromNs) / 1000) : 0;
}

bool skipIkRequested()
{
    // An unset variable gives an empty string, which leaves inverse kinematics on.
    const QString value = qEnvironmentVariable("TAV_SKIP_IK");
    return value == QLatin1String("1") || value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
           value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

QString openFailureText(const SerialPort& port)
{
    const int code = port.lastError();
    const int system = port.systemError();
    // The port's error code makes the first choice, and the default text stays when no case
    // matches.
    GloveText text = GloveText::OpenFailedDefault;
    if (code == port_error::kInvalidHandle || code == 5 || code == port_error::kNotFound) {
        text = GloveText::OpenFailedMissing;
    } else if (code == port_error::kPermissionDenied) {
        text = GloveText::OpenFailedAccess;
    } else if (code == port_error::kBusy) {
        text = GloveText::OpenFailedBusy;
    }
    // The operating system's own reason wins: no such device, or no access to it.
    if (system == ENOENT || system == ENODEV || system == ENXIO) {
        text = GloveText::OpenFailedMissing;
    } else if (system == EACCES || system == EPERM || system == EBUSY) {
        text = GloveText::OpenFailedAccess;
    }
    // The advice is followed by a second line with the port's own text and both error numbers, so
    // a report from a user keeps the exact cause.
    return gloveText(text) + QLatin1Char('\n') +
           gloveText(GloveText::OpenFailedSystem).arg(port.errorString()).arg(code).arg(system);
}

void toWxyz(const double xyzw[4], float out[4])
{
    // The input has w last and the output has w first: (0, 0, 0, 1) becomes (1, 0, 0, 0).
    out[0] = static_cast<float>(xyzw[3]);
    out[1] = static_cast<float>(xyzw[0]);
    out[2] = static_cast<float>(xyzw[1]);
    out[3] = static_cast<float>(xyzw[2]);
}

void fillCoil(const AxisMap& axes, const tavelin_magsensor::FrameChannel& channel, TvIkPose* pose)
{
    *pose = TvIkPose{};
    // An invalid channel leaves the freshly reset pose, so no position from an earlier frame
    // reaches the solver.
    if (!channel.valid) {
        return;
    }
    // Positions arrive in millimetres and are scaled to metres before the axis mapping, so 100
    // becomes 0.1. The quaternion is reordered to w first in the same call.
    const AxisMap::Pose mapped =
        axes.transformPose({channel.position[0] * 0.001, channel.position[1] * 0.001, channel.position[2] * 0.001},
                           {channel.quat[3], channel.quat[0], channel.quat[1], channel.quat[2]});
    for (int i = 0; i < 3; ++i) {
        pose->pos_m[i] = static_cast<float>(mapped.position[i]);
    }
    for (int i = 0; i < 4; ++i) {
        pose->quat_wxyz[i] = static_cast<float>(mapped.orientation[i]);
    }
    pose->valid = 1;
}

// Rz(yaw) * Ry(pitch) * Rx(roll), row by row.
Matrix3 rotationZyx(double rollDeg, double pitchDeg, double yawDeg)
{
    const double r = rollDeg * M_PI / 180.0;
    const double p = pitchDeg * M_PI / 180.0;
    const double y = yawDeg * M_PI / 180.0;
    const Matrix3 rz{std::cos(y), -std::sin(y), 0, std::sin(y), std::cos(y), 0, 0, 0, 1};
    const Matrix3 ry{std::cos(p), 0, std::sin(p), 0, 1, 0, -std::sin(p), 0, std::cos(p)};
    const Matrix3 rx{1, 0, 0, 0, std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r)};
    return multiply3x3(multiply3x3(rz, ry), rx);
}

}  // namespace

HandWorker::HandWorker(HandId hand, QObject* parent) : QObject(parent), hand_(hand)
{
    // The side given here is provisional. Once the glove's parameters are read, adoptParams and
    // createIk replace it with the side they report.
    isRight_ = static_cast<std::uint8_t>(handSlot(hand));
    frames_.reserve(kFrameReserve);
    ikCache_ = std::make_unique<HandFrameSnapshot>();
}

HandWorker::~HandWorker()
{
    // The dump writer is joined even when no session is left; the full tear-down runs only if a
    // session resource still exists.
    joinRawDumpWriter();
    if (port_ || pollTimer_ || runtime_ || ik_) {
        tearDown();
    }
}

bool HandWorker::requestAbort()
{
    // This just raises the flag; the running work notices it at its next check. The result is true
    // when an abort had already been requested.
    return abort_.exchange(1) != 0;
}

QString HandWorker::tag() const
{
    return handSlot(hand_) ? QStringLiteral("R") : QStringLiteral("L");
}

GloveLinkState HandWorker::linkState() const
{
    GloveLinkState state;
    state.aborting = abort_.load() != 0;
    state.streaming = streaming_;
    state.busyCount = busy_.load();
    return state;
}

void HandWorker::start(QString port, int baud)
{
    // Cleared first, because stop leaves the flag raised and the checks below would end the new
    // session at once.
    abort_.exchange(0);
    finished_ = false;
    streaming_ = false;
    portName_ = port;
    baud_ = baud;
    streamQuiet_ = false;
    portLost_ = false;
    framesEmitted_ = 0;
    // Taken before adoptParams can change the side, so the later log line can show the old tag
    // next to the new one.
    const QString startTag = tag();
    // Resources of an earlier session are released before anything new is created, so start can
    // follow a session that was not stopped.
    tearDown();

    // Shared exit of the failed and aborted starts. A failure text that reads the port's error has
    // to be built before this runs, because the port is deleted here.
    const auto endSession = [this] {
        tearDown();
        finishSession();
    };
    if (port.isEmpty()) {
        failStart(gloveText(GloveText::NoPortChosen));
        endSession();
        return;
    }
    port_ = new SerialPort;
    if (!port_->open(port, baud)) {
        failStart(openFailureText(*port_));
        endSession();
        return;
    }
    log(gloveText(GloveText::LogOpened).arg(startTag, port).arg(baud));
    // Preparation talks to the device and can take long, so the flag is checked after the slow
    // steps. An aborted start finishes without a failed signal.
    if (abort_.load()) {
        endSession();
        return;
    }
    DecouplingParamSet params;
    QString error;
    const bool prepared = prepareDecouplingParams(
        port_, &params, &error, [this](const QString& line) { log(line); }, &abort_);
    // An abort can also arrive just as preparation succeeds, so the flag is tested even when the
    // result is good.
    if (!prepared || abort_.load()) {
        if (!prepared) {
            failStart(error);
        }
        endSession();
        return;
    }
    // This must precede the engines: createIk looks up the profile through hand_, which is set
    // here.
    adoptParams(params);
    log(gloveText(GloveText::LogParamsReadyTag)
            .arg(startTag, params.isLeft ? QStringLiteral("L") : QStringLiteral("R"))
            .arg(params.activeChannels)
            .arg(gloveText(params.isLeft ? GloveText::HandLeft : GloveText::HandRight)));
    if (!initRuntime(params.runtimePaths(), params.isLeft, &error)) {
        failStart(gloveText(GloveText::RuntimeInitFailed).arg(error));
        endSession();
        return;
    }
    if (abort_.load()) {
        endSession();
        return;
    }
    if (!createIk(params.isLeft, &error)) {
        failStart(gloveText(GloveText::IkInitFailed).arg(error));
        endSession();
        return;
    }
    if (abort_.load()) {
        endSession();
        return;
    }
    connectPort();
    ensurePollTimer();
    skipIk_ = skipIkRequested();
    if (skipIk_) {
        log(gloveText(GloveText::LogSkipIk).arg(startTag));
    }
    if (!switchStreamOn(kStreamStartRepeats)) {
        failStart(gloveText(GloveText::StreamStartFailed).arg(serialErrorText(port_)));
        endSession();
        return;
    }
    // Has to be set before the read below, as onReadyRead returns at once while it is false.
    streaming_ = true;
    // The link clock starts after the stream commands, so the pauses between them do not use up
    // the grace time.
    resetLinkTiming();
    pollTimer_->start();
    // Bytes that came in during the start commands were announced while streaming_ was still
    // false. This call picks them up without waiting for the timer.
    onReadyRead();
    log(gloveText(GloveText::LogStreamOn).arg(startTag));
    emit streamingStarted();
}

void HandWorker::stop()
{
    // Raised before the release, so a read loop or preparation further up the call stack stops
    // instead of using what is deleted here.
    abort_.exchange(1);
    streaming_ = false;
    tearDown();
    finishSession();
}

void HandWorker::failStart(const QString& text)
{
    // A session that is being stopped on purpose reports no failure.
    if (!abort_.load()) {
        emit failed(gloveText(GloveText::StartFailedWrapper).arg(portName_).arg(baud_).arg(text));
    }
}

void HandWorker::finishSession()
{
    // One start gives at most one finished signal, even when a failed start is followed by stop.
    if (finished_) {
        return;
    }
    finished_ = true;
    emit finished();
    // The worker ends its own thread but leaves the application's main thread alone, whose event
    // loop would otherwise quit.
    if (thread() != QCoreApplication::instance()->thread()) {
        thread()->quit();
    }
}

void HandWorker::adoptParams(const DecouplingParamSet& params)
{
    hand_ = params.isLeft ? HandId::Left : HandId::Right;
    const DeviceInfoReply& info = params.deviceInfo;
    // The placeholder is also used in dump file names, and reconnectScan treats it as having no
    // serial to compare.
    deviceSerial_ = info.mainSerial.isEmpty() ? QStringLiteral("UNKNOWN")
                                              : QString::fromStdString(formatDeviceSn(info.mainSerial));
    // The last node, index 5, is the forearm; an empty serial there means that no sensor is
    // fitted.
    forearmPresent_ = !info.nodeSerial[kGloveNodeCount - 1].isEmpty();
    emit paramsReady(params.runtimePaths(), params.isLeft);
}

// Releases the whole session and can be called repeatedly, since each resource is tested and then
// cleared. A running forearm calibration is ended first, while listeners can still be told.
void HandWorker::tearDown()
{
    if (forearmTaskRunning_) {
        // The session ends under the task: its poll would never run again.
        finishForearmCalibration(GloveText::CalibInterrupted);
    }
    deviceSerial_.clear();
    forearmPresent_ = false;
    streamQuiet_ = false;
    portLost_ = false;
    recheckGuard_ = false;
    if (watchTimer_) {
        watchTimer_->stop();
    }
    joinRawDumpWriter();
    // The buffer is forgotten here, not deleted.
    captureBuffer_ = nullptr;
    streaming_ = false;
    // With the timer gone, no further poll can reach the port and engines released below.
    delete pollTimer_;
    pollTimer_ = nullptr;
    if (port_) {
        if (port_->isOpen()) {
            // Vibration has to be stopped while the port can still carry the command; afterwards
            // there is no way to reach the glove.
            if (commands_.vibrationActive() && !commands_.stopVibration(port_, false)) {
                log(gloveText(GloveText::StopVibrationFailed));
            }
            writeFrame(port_, glove_at::kStopStream, static_cast<qint64>(std::strlen(glove_at::kStopStream)));
            // Leaves the glove a moment to take the stop command before the port closes.
            QThread::msleep(kStopSettleMs);
            port_->close();
        }
        delete port_;
        port_ = nullptr;
    }
    // Whatever vibrated went with the port; a later session starts silent.
    commands_.forgetVibration();
    if (ik_) {
        tv_ik_destroy(ik_);
        ik_ = nullptr;
    }
    runtime_.reset();
}

bool HandWorker::switchStreamOn(int repetitions)
{
    if (!port_ || !port_->isOpen()) {
        return false;
    }
    const auto send = [this](const char* text) {
        return writeFrame(port_, text, static_cast<qint64>(std::strlen(text)));
    };
    // The bare line break ends any unfinished text on the line, so the first real command starts
    // on a line of its own.
    if (!send("\r\n")) {
        return false;
    }
    // A round sends both commands with a pause between them, and later rounds wait first. Any
    // failed write ends the attempt, so a caller may trust true to mean that all writes succeeded
    // and the port is still open.
    for (int i = 0; i < repetitions && port_->isOpen(); ++i) {
        if (i > 0) {
            QThread::msleep(kStreamRepeatGapMs);
        }
        if (!send(glove_at::kStreamMode)) {
            return false;
        }
        QThread::msleep(kStreamCommandGapMs);
        if (!send(glove_at::kPcStream)) {
            return false;
        }
    }
    return port_->isOpen();
}

bool HandWorker::queryHardwareInfo(HardwareDeviceInfo* info, QString* error)
{
    const auto setError = [&](const QString& text) {
        if (error) {
            *error = text;
        }
    };
    if (!info) {
        setError(gloveText(GloveText::NoInfoOutput));
        return false;
    }
    if (!port_ || !port_->isOpen()) {
        setError(gloveText(GloveText::PortNotOpen));
        return false;
    }
    // Counted up only after the early returns, so it pairs with the single decrement at the end.
    ++busy_;
    log(gloveText(GloveText::LogHwQueryStart).arg(tag()));
    // Remembered so that a query made while the stream was off does not switch it on.
    const bool wasStreaming = streaming_;
    streaming_ = false;
    if (pollTimer_) {
        pollTimer_->stop();
    }
    writeAtCommand(port_, glove_at::kStopStream);
    QThread::msleep(kHwQuerySettleMs);
    // Stream data still under way when the stop command went out is discarded, so that it does not
    // sit in front of the reply.
    drainInput(port_);
    DeviceInfoReply reply;
    bool ok = false;
    for (int attempt = 1; attempt <= kHwQueryAttempts && !ok; ++attempt) {
        drainInput(port_);
        // The reason for a single attempt is dropped; after the last one the caller gets the
        // general timeout text.
        ok = queryDeviceInfo(port_, &reply, kHwQueryTimeoutMs, nullptr);
        if (!ok) {
            log(gloveText(GloveText::LogHwQueryRetry).arg(tag()).arg(attempt));
            QThread::msleep(kHwQueryRetryMs);
        }
    }
    // The stream is resumed whether or not the query worked, so a glove that does not answer the
    // query can go on delivering frames.
    if (wasStreaming) {
        switchStreamOn(kStreamStartRepeats);
        streaming_ = true;
        resetLinkTiming();
        if (pollTimer_) {
            pollTimer_->start();
        }
        onReadyRead();
    }
    // The caller's struct is written on success alone and keeps its old content after a failure.
    if (ok) {
        *info = makeHardwareDeviceInfo(reply);
        setError({});
        log(gloveText(GloveText::LogHwQueryOk).arg(tag()));
    } else {
        setError(gloveText(GloveText::HwQueryTimeout));
        log(gloveText(GloveText::LogHwQueryFailed).arg(tag()));
    }
    --busy_;
    return ok;
}

// ---- settings ----

void HandWorker::setEnableZupt(bool enable)
{
    // The setting is stored even without a runtime. initRuntime applies it when one is created,
    // and reopenStream applies it again after a reset.
    zupt_ = enable;
    if (runtime_) {
        runtime_->setEnableZupt(enable);
    }
}

void HandWorker::setEnablePureMag(bool enable)
{
    pureMag_ = enable;
    if (runtime_) {
        runtime_->setEnablePureMag(enable);
    }
}

void HandWorker::setOutputFilterLevel(tavelin_magsensor::OutputFilterLevel level)
{
    // Unlike the switches around it, the stored level is handed over before the runtime is
    // initialised.
    filterLevel_ = level;
    if (runtime_) {
        runtime_->setOutputFilterLevel(level);
    }
}

void HandWorker::setMagInterfOptions(tavelin_magsensor::MagInterfOptions options)
{
    interf_ = options;
    if (runtime_) {
        runtime_->setMagInterfOptions(options);
    }
}

void HandWorker::setPinchEnabled(bool enable)
{
    // Kept for later engines too: applyIkHandle passes it to each new handle.
    pinch_ = enable;
    if (ik_) {
        tv_ik_set_pinch_enabled(ik_, enable ? 1 : 0);
    }
}

void HandWorker::setIterationCap(int cap)
{
    iterationCap_ = std::max(cap, 0);
}

void HandWorker::setMagDisturbEnabled(bool enable)
{
    magDisturb_ = enable;
    // With the option off, runIk stops updating the finger flags. Without this clearing, a finger
    // marked at that moment would stay marked in the engine. The detector is reset as well, so
    // switching the option on again starts from an undisturbed state.
    if (!enable && ik_) {
        detector_.reset();
        for (int finger = 0; finger < kSnapshotFingers; ++finger) {
            tv_ik_set_finger_disturbed(ik_, finger, 0);
        }
    }
}

bool HandWorker::deviceTimeFresh()
{
    return commands_.deviceTimeFresh(steadyNowNs());
}

bool HandWorker::sendPpsTime(std::uint64_t utcUs)
{
    return commands_.sendPpsTime(port_, linkState(), utcUs);
}

bool HandWorker::sendVibration(const vibration::DeviceLevels& levels, QString* error)
{
    return commands_.sendVibration(port_, linkState(), levels, error);
}

bool HandWorker::stopVibration(bool force)
{
    return commands_.stopVibration(port_, force);
}

// ---- engines ----

bool HandWorker::initRuntime(const QStringList& paths, bool left, QString* error)
{
    runtime_ = std::make_unique<tavelin_magsensor::Runtime>();
    runtime_->setOutputFilterLevel(filterLevel_);
    const QString modelDir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("mlp"));
    if (!QDir(modelDir).exists()) {
        *error = gloveText(GloveText::MlpDirMissing).arg(modelDir);
        return false;
    }
    // The message lists are null here, so nothing this call reports is kept. The call is repeated
    // after initialize, with lists that catch the messages.
    runtime_->setMlpModelDirectory(modelDir.toStdString(), nullptr, nullptr);
    std::vector<std::string> list;
    list.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) {
        list.push_back(path.toStdString());
    }
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    // Failure here ends the start, and just the first error is shown to the user. Warnings are
    // logged once the runtime has initialised.
    if (!runtime_->initialize(list, kNominalRateHz, left ? tavelin_magsensor::Left : tavelin_magsensor::Right,
                              &warnings, &errors)) {
        *error = gloveText(GloveText::RuntimeInitializeFailed);
        if (!errors.empty()) {
            *error += QStringLiteral(": ") + QString::fromStdString(errors.front());
        }
        return false;
    }
    for (const std::string& line : warnings) {
        log(QString::fromStdString(line));
    }
    std::vector<std::string> info;
    errors.clear();
    if (!runtime_->setMlpModelDirectory(modelDir.toStdString(), &info, &errors)) {
        // Without TensorFlow Lite or trained models the finger predictor stays off and
        // the session goes on: the glove is still posed from its coils.
        log(gloveText(GloveText::SetMlpDirFailed).arg(modelDir) +
            (errors.empty() ? QString() : QStringLiteral(": ") + QString::fromStdString(errors.front())));
    }
    for (const std::string& line : info) {
        log(QString::fromStdString(line));
    }
    log(gloveText(GloveText::LogMlpDir).arg(modelDir));
    // Settings chosen before this runtime existed take effect here.
    runtime_->setEnableZupt(zupt_);
    runtime_->setEnablePureMag(pureMag_);
    runtime_->setMagInterfOptions(interf_);
    log(gloveText(GloveText::LogRuntimeReady));
    return true;
}

// A profile of the user takes precedence over the embedded seed. If a profile exists but cannot be
// loaded, the seed is not tried and null is passed on. Both outputs are set in either case, so the
// caller can name the source that failed; it also takes ownership of the handle.
TvIkHandle* HandWorker::createIkHandle(bool* fromProfile, QString* profilePath)
{
    *profilePath = existingHandProfilePath(hand_, userName_);
    *fromProfile = !profilePath->isEmpty();
    if (*fromProfile) {
        return tv_ik_create_from_profile(toNativePathBytes(*profilePath).constData(), isRight_);
    }
    const char* seed = tv_ik_embedded_seed_toml(isRight_);
    return seed ? tv_ik_create_from_toml(seed, isRight_) : nullptr;
}

void HandWorker::applyIkHandle(TvIkHandle* handle)
{
    tv_ik_set_pinch_enabled(handle, pinch_ ? 1 : 0);
    TvIkDisturbTuning tuning{};
    if (tv_ik_get_disturb_tuning(handle, &tuning) == TV_IK_OK) {
        // Starts from the current tuning, so a time or frame count that the engine gives as zero
        // or less keeps its present value. Times change from milliseconds to seconds, 40 becoming
        // 0.04, while the three thresholds are taken as they come.
        FingerDisturbDetector::Tuning t = detector_.tuning();
        if (tuning.enter_ms > 0) {
            t.enterS = tuning.enter_ms / 1000.0;
        }
        if (tuning.enter_abort_ms > 0) {
            t.enterAbortS = tuning.enter_abort_ms / 1000.0;
        }
        if (tuning.exit_hold_ms > 0) {
            t.exitHoldS = tuning.exit_hold_ms / 1000.0;
        }
        t.immediateBelow = tuning.immediate_enter_below;
        t.accumulatedBelow = tuning.accumulated_enter_below;
        if (tuning.accumulated_enter_frames > 0) {
            t.accumulatedFrames = tuning.accumulated_enter_frames;
        }
        t.exitAbove = tuning.exit_above;
        detector_.setTuning(t);
    }
    double trim = 0.0;
    // The engine's trim is copied so that the coil root pose uses the same angle as the solver.
    // This is why the handle is applied before that pose is computed.
    if (tv_ik_get_base_heading_trim_deg(handle, &trim) == TV_IK_OK) {
        headingTrimDeg_ = trim;
    }
}

bool HandWorker::createIk(bool left, QString* error)
{
    // Set first, because both the choice of seed and the default calibration depend on it.
    isRight_ = left ? 0 : 1;
    // The profile is synchronised before createIkHandle looks for one, so the lookup sees the
    // result.
    syncUserHandProfile(hand_, userName_, nullptr);
    const char* axmap = tv_ik_embedded_axmap_json();
    if (!axmap || !*axmap) {
        *error = gloveText(GloveText::NoAxisMap);
        return false;
    }
    QString axisError;
    axisMap_ = parseAxisMap(QByteArray(axmap), &axisError);
    if (!axisError.isEmpty()) {
        *error = gloveText(GloveText::BadAxisMap).arg(axisError);
        return false;
    }
    log(gloveText(GloveText::LogAxisMapLoaded));
    bool fromProfile = false;
    QString profile;
    TvIkHandle* handle = createIkHandle(&fromProfile, &profile);
    if (!handle) {
        *error = gloveText(GloveText::IkCalibLoadFailed)
                     .arg(fromProfile ? QDir::toNativeSeparators(profile) : gloveText(GloveText::BuiltInCalib));
        return false;
    }
    applyIkHandle(handle);
    ik_ = handle;
    // Comes last because it needs the axis map parsed above and the trim read from the handle.
    loadCoilRootCalibration();
    log(gloveText(GloveText::LogIkCreated));
    return true;
}

bool HandWorker::recreateIk()
{
    syncUserHandProfile(hand_, userName_, nullptr);
    bool fromProfile = false;
    QString profile;
    TvIkHandle* handle = createIkHandle(&fromProfile, &profile);
    // The old engine is still untouched here, so a failed rebuild leaves the session solving with
    // it.
    if (!handle) {
        log(gloveText(GloveText::LogIkRecreateFailed)
                .arg(fromProfile ? QDir::toNativeSeparators(profile) : gloveText(GloveText::NoUserCalib)));
        return false;
    }
    // The new handle is fully set up before it replaces the old one, and the old one is destroyed
    // exactly once.
    applyIkHandle(handle);
    if (ik_) {
        tv_ik_destroy(ik_);
    }
    ik_ = handle;
    loadCoilRootCalibration();
    log(gloveText(GloveText::LogIkRecreated));
    return true;
}

void HandWorker::loadCoilRootCalibration()
{
    // Cleared first, so every early return below leaves the pose marked unusable instead of
    // keeping an old one.
    coilRootValid_ = false;
    QString toml;
    const QString profile = existingHandProfilePath(hand_, userName_);
    // The default calibration is used both when no profile exists and when the one found cannot be
    // read. A text that was read but does not parse ends the load.
    if ((profile.isEmpty() || !readHandProfileToml(profile, &toml, nullptr)) &&
        !defaultCalibToml(isRight_ ? HandId::Right : HandId::Left, &toml, nullptr)) {
        return;
    }
    BaseCalibration base;
    if (!parseBaseCalibration(toml, &base, nullptr)) {
        return;
    }
    coilRootCalib_ = base;
    // Mapping the three unit axes gives the columns of the axis matrix, stored row by row. If the
    // second axis maps to (0, 0, 1), the 1 lands at index 2 * 3 + 1 = 7.
    for (int k = 0; k < 3; ++k) {
        Vector3 unit{0, 0, 0};
        unit[static_cast<std::size_t>(k)] = 1.0;
        const Vector3 column = axisMap_.applyToVector(unit);
        for (int row = 0; row < 3; ++row) {
            coilRootAxes_[static_cast<std::size_t>(row * 3 + k)] = column[static_cast<std::size_t>(row)];
        }
    }
    coilRootValid_ = true;
    recomputeCoilRootPose();
}

void HandWorker::recomputeCoilRootPose()
{
    if (!coilRootValid_) {
        return;
    }
    const auto& rpy = coilRootCalib_.rotRpyDeg;
    // The heading trim is added to the second angle, which rotationZyx takes as pitch: 10 degrees
    // with a trim of 2 gives 12. The axis matrix stands on the right, so it acts on a vector
    // before the calibrated rotation.
    const Matrix3 r = multiply3x3(rotationZyx(rpy[0], rpy[1] + headingTrimDeg_, rpy[2]), coilRootAxes_);
    const QuaternionWxyz q = matrixToQuaternion(r);
    for (int i = 0; i < 3; ++i) {
        coilRootPos_[i] = static_cast<float>(coilRootCalib_.posXyz[static_cast<std::size_t>(i)]);
    }
    for (int i = 0; i < 4; ++i) {
        coilRootQuat_[i] = static_cast<float>(q[static_cast<std::size_t>(i)]);
    }
    emit coilRootPoseReady(isRight_, coilRootPos_[0], coilRootPos_[1], coilRootPos_[2], coilRootQuat_[0],
                           coilRootQuat_[1], coilRootQuat_[2], coilRootQuat_[3]);
}

void HandWorker::setHeadingTrimDeg(double deg)
{
    // The clamped value goes to both the solver and the displayed coil root, which keeps the two
    // in step.
    headingTrimDeg_ = clampHeadingTrimDeg(deg);
    if (ik_) {
        tv_ik_set_base_heading_trim_deg(ik_, headingTrimDeg_);
    }
    recomputeCoilRootPose();
}

tavelin_magsensor::Mod2FtCalibState HandWorker::mod2FtCalibState() const
{
    return runtime_ ? runtime_->mod2FtCalibState() : tavelin_magsensor::Idle;
}

QString HandWorker::mod2FtCalibStatusMessage() const
{
    return runtime_ ? QString::fromStdString(runtime_->mod2FtCalibStatusMessage())
                    : gloveText(GloveText::RuntimeNotInitialised);
}

bool HandWorker::startMod2FtCalib()
{
    return runtime_ && runtime_->startMod2FtCalib();
}

bool HandWorker::forearmCalibrationMayGoOn() const
{
    return !abort_.load() && streaming_ && dataLink_;
}

void HandWorker::finishForearmCalibration(GloveText text)
{
    // Cleared before the signal, so a poll that is still scheduled finds the task ended and does
    // not report a second time.
    forearmTaskRunning_ = false;
    emit forearmCalibFinished(hand_, gloveText(text));
}

void HandWorker::runForearmCalibration()
{
    if (!forearmCalibrationMayGoOn()) {
        finishForearmCalibration(GloveText::CalibInterrupted);
        return;
    }
    // The forearm has to be fitted and delivering. Its count is capped at kStaleFramesMax, so the
    // comparison is true exactly when that cap is reached.
    if (!forearmPresent_ || stale_[kGloveNodeCount - 1] > kStaleFramesMax - 1) {
        finishForearmCalibration(GloveText::NoForearmData);
        return;
    }
    if (!startMod2FtCalib()) {
        log(mod2FtCalibStatusMessage());
        finishForearmCalibration(GloveText::CalibFailedFlat);
        return;
    }
    // Set before the first poll, which returns without doing anything while the flag is false.
    forearmTaskRunning_ = true;
    pollForearmCalibration();
}

void HandWorker::pollForearmCalibration()
{
    constexpr int kForearmPollMs = 100;
    if (!forearmTaskRunning_) {
        return;  // already ended by the tear-down
    }
    const tavelin_magsensor::Mod2FtCalibState state = mod2FtCalibState();
    // Interruption is tested before success, so a calibration that finishes just as the data link
    // drops is reported as interrupted.
    if (!forearmCalibrationMayGoOn() || state == tavelin_magsensor::Idle) {
        finishForearmCalibration(GloveText::CalibInterrupted);
    } else if (state == tavelin_magsensor::Finished) {
        finishForearmCalibration(GloveText::ForearmCalibDone);
    } else if (state == tavelin_magsensor::Failed) {
        log(mod2FtCalibStatusMessage());
        finishForearmCalibration(GloveText::CalibFailedFlat);
    } else {
        // Returning to the event loop between polls lets incoming data be processed, which a
        // waiting loop here would block on this thread.
        QTimer::singleShot(kForearmPollMs, this, &HandWorker::pollForearmCalibration);
    }
}

// ---- raw dumps ----

bool HandWorker::joinRawDumpWriter()
{
    // Without a running writer there is nothing to wait for, and that counts as success.
    if (!rawDump_.running()) {
        return true;
    }
    const bool ended = rawDump_.stopAndJoin();
    if (!ended) {
        log(gloveText(GloveText::DumpWriterStuck));
    }
    return ended;
}

QString HandWorker::startRawDump(QString dir, QString stamp)
{
    // A dump still running is ended first, so at most one is wanted at a time. An empty return
    // value means that no dump was started.
    joinRawDumpWriter();
    if (!streaming_ || !port_ || dir.isEmpty() || stamp.isEmpty()) {
        return {};
    }
    const QString serial = deviceSerial_.isEmpty() ? QStringLiteral("UNKNOWN") : deviceSerial_;
    const QString side = handSlot(hand_) ? QStringLiteral("right") : QStringLiteral("left");
    // Serial, time stamp and side form the name; a right glove without a serial and the stamp "s1"
    // gives UNKNOWN_s1_right.bin.
    const QString path = QDir(dir).filePath(QStringLiteral("%1_%2_%3.bin").arg(serial, stamp, side));
    // The writer thread reports through a queued signal; it never touches the worker.
    QPointer<HandWorker> self(this);
    const bool open = rawDump_.start(path, [self](const QString& saved, bool complete) {
        if (self) {
            QMetaObject::invokeMethod(self, "statusMessage", Qt::QueuedConnection,
                                      Q_ARG(QString, gloveText(complete ? GloveText::DumpSaved : GloveText::DumpFailed)
                                                         .arg(saved)));
        }
    });
    if (!open) {
        log(gloveText(GloveText::DumpFailed).arg(path));
        return {};
    }
    log(gloveText(GloveText::DumpStarted).arg(path));
    return path;
}

void HandWorker::stopRawDump()
{
    // This does not wait for the writer. The outcome arrives later through the callback given in
    // startRawDump.
    rawDump_.requestStop();
}

// ---- the read path ----

void HandWorker::onReadyRead()
{
    // Entered from the port's signal, from the timer and by direct call. Clearing streaming_ is
    // therefore enough to keep the decoder away from a port that other work is using.
    if (abort_.load() || !streaming_ || !port_ || !runtime_) {
        return;
    }
    // After a silence the glove behind the port may be a different one, so data is not decoded
    // until recheckVersion has settled its identity.
    if (streamQuiet_ && !portLost_) {
        // The identity query waits on the port, whose ready signal is connected directly and can
        // call this method again. The guard stops a second query inside the first.
        if (!recheckGuard_) {
            recheckGuard_ = true;
            recheckVersion();
            recheckGuard_ = false;
        }
        return;
    }
    // A nested call must not start a second decode while frames_ is being walked. It leaves a
    // mark, and the outer loop makes another pass.
    if (inRead_) {
        readAgain_ = true;
        return;
    }
    inRead_ = true;
    do {
        readAgain_ = false;
        bool more = false;
        readPass(&more);
        // Keeps a mark set during the pass and adds the case of a full read buffer.
        readAgain_ = readAgain_ || more;
    } while (readAgain_ && !abort_.load());
    inRead_ = false;
    if (!abort_.load()) {
        // Runs even when no bytes were read; through the poll timer this is how silence gets
        // noticed.
        checkDataLink();
    }
}

void HandWorker::readPass(bool* again)
{
    *again = false;
    const qint64 available = port_->bytesAvailable();
    if (available < 0 && port_->lastError() != port_error::kNone) {
        // An unplugged device shows up here as a port error.
        QMetaObject::invokeMethod(this, &HandWorker::onPortLost, Qt::QueuedConnection);
        return;
    }
    if (available <= 0) {
        return;
    }
    // The read is limited to one chunk. A completely full chunk suggests that more is waiting, so
    // another pass is asked for; a shorter one ends the loop.
    readBuffer_ = port_->read(kReadChunkBytes);
    if (readBuffer_.isEmpty()) {
        return;
    }
    *again = readBuffer_.size() == kReadChunkBytes;
    processChunk(readBuffer_.constData(), readBuffer_.size(), steadyNowNs());
}

void HandWorker::processChunk(const char* data, qint64 length, std::uint64_t hostNs)
{
    if (!runtime_) {
        return;
    }
    // Stored before decoding, so the dump holds the bytes as they came in, including those that do
    // not lead to a frame.
    enqueueRawChunk(data, length);

    // Read once for the batch, so a change of the flags halfway does not mix two ways of
    // reporting.
    const std::uint8_t flags = perfTimingFlags.load();
    const auto decodeStart = std::chrono::steady_clock::now();
    frames_.clear();
    runtime_->processBytesWithSampleTimes(reinterpret_cast<const unsigned char*>(data),
                                          static_cast<std::size_t>(length), &frames_, &sampleTimesUs_);
    // Guarantees one time per frame for the indexing below. Missing entries become 0, which
    // buildSnapshot treats as no device time.
    sampleTimesUs_.resize(frames_.size(), 0);
    const auto decodeEnd = std::chrono::steady_clock::now();
    const double decodeMs = std::chrono::duration<double, std::milli>(decodeEnd - decodeStart).count();

    BatchTiming timing;
    timing.decodeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(decodeEnd - decodeStart).count();
    // An abort raised while a batch is being handled takes effect before the next frame.
    for (std::size_t i = 0; i < frames_.size() && !abort_.load(); ++i) {
        const tavelin_magsensor::Frame& frame = frames_[i];
        lastFrameMs_ = dataClock_.isValid() ? dataClock_.elapsed() : 0;
        for (int c = 0; c < kSnapshotChannels; ++c) {
            // Counts the frames since a channel last carried an IMU sample. A sample sets it to 0,
            // and the cap keeps the byte from wrapping back to a value that looks live.
            stale_[static_cast<std::size_t>(c)] =
                frame.imu[c].present ? 0 : static_cast<std::uint8_t>(std::min<int>(stale_[c] + 1, kStaleFramesMax));
        }
        // Checked per frame, after the counts and the frame time are updated, so the link can be
        // reported up before the snapshot goes out.
        checkDataLink();
        if (captureBuffer_) {
            captureBuffer_->append(frame, static_cast<std::int64_t>(hostNs));
        }
        HandFrameSnapshot snap;
        // A negative value means that the solver was not timed for this frame.
        std::int64_t ikNs = -1;
        // Just the last frame of a batch is solved. In a batch of four, the first three reuse the
        // previous solution and still carry their own sensor values.
        buildSnapshot(frame, hostNs, static_cast<std::int64_t>(sampleTimesUs_[i]), i + 1 == frames_.size(), decodeMs,
                      &snap, &ikNs);
        if (ikNs >= 0) {
            timing.ikRan = true;
            timing.ikNs = ikNs;
        }
        emit frameReady(snap);
    }
    if (!frames_.empty() && flags != 0) {
        timing.totalNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                               decodeStart)
                             .count();
        finishBatchTiming(hand_, flags, frames_.size(), timing);
    }
}

void HandWorker::buildSnapshot(const tavelin_magsensor::Frame& frame, std::uint64_t hostNs, std::int64_t deviceTimeUs,
                               bool ikFrame, double decodeMs, HandFrameSnapshot* snap, std::int64_t* ikNs)
{
    HandFrameSnapshot& s = *snap;
    s.hand = hand_;
    // The packet's own sample number, not the runtime's running count: a lost packet leaves a
    // gap downstream and a repeated one keeps its number.
    s.runtimeSeq = frame.sampleCounter;
    s.hostTimeNs = static_cast<std::int64_t>(hostNs);
    s.deviceTimeUs = deviceTimeUs;
    // Zero stands for no device time and is not passed on, so it cannot replace a real one.
    if (deviceTimeUs != 0) {
        commands_.noteDeviceTime(static_cast<std::uint64_t>(deviceTimeUs), hostNs);
    }
    for (int c = 0; c < kSnapshotChannels; ++c) {
        const tavelin_magsensor::FrameChannel& ch = frame.channels[c];
        const bool valid = ch.valid != 0;
        for (int k = 0; k < 3; ++k) {
            // Millimetres become metres. An invalid channel gets zeros, so stale coordinates are
            // not displayed as measured.
            s.channelPos[c][k] = valid ? static_cast<float>(ch.position[k] * 0.001) : 0.0f;
            s.channelEulerDeg[c][k] = valid ? static_cast<float>(ch.euler[k]) : 0.0f;
            s.imuAccG[c][k] = static_cast<float>(frame.imu[c].acc[k]);
            s.imuGyroDps[c][k] = static_cast<float>(frame.imu[c].gyro[k]);
        }
        // For an invalid channel the quaternion keeps the snapshot's initial value, so a reader
        // has to check channelValid first.
        if (valid) {
            toWxyz(ch.quat, s.channelQuat[c]);
        }
        s.channelValid[c] = ch.valid;
        s.imuValid[c] = frame.imu[c].present;
        s.channelDisturbed[c] = valid ? ch.disturbed : 0;
        // The zero for an invalid channel matters later: runIk feeds these values to the
        // disturbance detector, where zero counts as low confidence.
        s.channelConfidence[c] = valid ? ch.confidence : 0.0f;
    }
    s.batteryPercent = frame.batteryPercent;
    s.sourceImuValid = frame.txImu.present;
    if (frame.txImu.present) {
        for (int k = 0; k < 3; ++k) {
            s.sourceAccG[k] = static_cast<float>(frame.txImu.acc[k]);
            s.sourceGyroDps[k] = static_cast<float>(frame.txImu.gyro[k]);
        }
    }
    s.sourceAttitudeValid = frame.txQuatValid;
    if (frame.txQuatValid) {
        toWxyz(frame.txQuat, s.sourceAttitude);
    }

    // When decoding took longer than its budget the solver is skipped, so a worker that falls
    // behind spends its time on catching up with the input.
    if (ikFrame && !skipIk_ && decodeMs < kIkDecodeBudgetMs) {
        const bool measure = (perfTimingFlags.load() & kPerfTimingModulesBit) != 0;
        const std::uint64_t ikStart = measure ? steadyNowNs() : 0;
        runIk(frame, hostNs, snap);
        // The clock difference is cut to whole microseconds and then given in nanoseconds: 2345678
        // becomes 2345000.
        if (measure) {
            *ikNs = elapsedUs(ikStart, steadyNowNs()) * 1000;
        }
    } else if (!skipIk_ && haveIk_) {
        // Reuses the last solution so that the hand does not vanish between solved frames. The
        // sequence number and sensor values above stay those of this frame.
        const HandFrameSnapshot& c = *ikCache_;
        std::memcpy(s.skeletonPos, c.skeletonPos, sizeof s.skeletonPos);
        std::memcpy(s.skeletonQuat, c.skeletonQuat, sizeof s.skeletonQuat);
        s.ikStatus = c.ikStatus;
        s.ikValid = c.ikValid;
        std::memcpy(s.forearmPos, c.forearmPos, sizeof s.forearmPos);
        std::memcpy(s.forearmQuat, c.forearmQuat, sizeof s.forearmQuat);
        s.forearmPoseValid = c.forearmPoseValid;
        std::memcpy(s.modelCoilPos, c.modelCoilPos, sizeof s.modelCoilPos);
        std::memcpy(s.modelCoilQuat, c.modelCoilQuat, sizeof s.modelCoilQuat);
        std::memcpy(s.coilTargetPos, c.coilTargetPos, sizeof s.coilTargetPos);
        std::memcpy(s.coilTargetQuat, c.coilTargetQuat, sizeof s.coilTargetQuat);
        std::memcpy(s.coilTargetValid, c.coilTargetValid, sizeof s.coilTargetValid);
        s.trackPointsValid = c.trackPointsValid;
        // The coil root is restored separately, because runIk fills the cache before it adds this
        // pose.
        if (sourceCaptured_) {
            std::memcpy(s.coilRootPos, sourcePos_, sizeof sourcePos_);
            std::memcpy(s.coilRootQuat, sourceQuat_, sizeof sourceQuat_);
            s.coilRootValid = 1;
        }
    } else {
        s.ikStatus = 0;
        s.ikValid = 0;
    }
    // The two values differ: one says that a serial was reported for the forearm node, the other
    // that its samples are arriving now.
    s.forearmSensorFitted = forearmPresent_ ? 1 : 0;
    s.forearmDataLive = stale_[kGloveNodeCount - 1] < kStaleFramesMax ? 1 : 0;

    // Logged once per session, as start sets the count back to zero.
    if (++framesEmitted_ == 1) {
        log(gloveText(GloveText::LogFirstFrame)
                .arg(s.runtimeSeq)
                .arg(s.channelValid[0])
                .arg(s.channelValid[1])
                .arg(s.channelValid[2])
                .arg(s.channelValid[3])
                .arg(s.channelValid[4])
                .arg(s.channelValid[5])
                .arg(s.ikStatus));
    }
}

void HandWorker::runIk(const tavelin_magsensor::Frame& frame, std::uint64_t hostNs, HandFrameSnapshot* snap)
{
    TvIkInput input{};
    input.version = 1;
    input.hand = isRight_;
    input.timestamp_ns = static_cast<std::int64_t>(hostNs);
    input.frame_id = frame.sampleCounter;  // a repeated packet is a repeated sample to the IK
    // Channels 0 to 4 are the fingers and channel 5 is the forearm.
    for (int finger = 0; finger < kSnapshotFingers; ++finger) {
        fillCoil(axisMap_, frame.channels[finger], &input.coils[finger]);
    }
    fillCoil(axisMap_, frame.channels[kSnapshotFingers], &input.forearm);
    if (ik_ && magDisturb_) {
        std::array<float, 5> confidence{};
        // Relies on buildSnapshot having filled the channel values already.
        std::copy_n(snap->channelConfidence, 5, confidence.begin());
        const auto disturbed = detector_.step(confidence, static_cast<std::int64_t>(steadyNowNs()));
        for (int finger = 0; finger < kSnapshotFingers; ++finger) {
            // The flags have to be in the engine before the step below, or they would act one
            // solved frame late.
            tv_ik_set_finger_disturbed(ik_, finger, disturbed[static_cast<std::size_t>(finger)]);
        }
    }
    runIkSequence(input, snap);
    *ikCache_ = *snap;
    // The cache is overwritten even by a failed step. This flag then stays false and keeps
    // buildSnapshot from reusing it.
    haveIk_ = snap->ikValid != 0;
    if (showTxAxes.load() && coilRootValid_) {
        // Captured at the moment of a solved frame, so the frames that reuse this solution show
        // the coil root that belongs to it.
        std::memcpy(sourcePos_, coilRootPos_, sizeof sourcePos_);
        std::memcpy(sourceQuat_, coilRootQuat_, sizeof sourceQuat_);
        sourceCaptured_ = true;
        std::memcpy(snap->coilRootPos, sourcePos_, sizeof sourcePos_);
        std::memcpy(snap->coilRootQuat, sourceQuat_, sizeof sourceQuat_);
        snap->coilRootValid = 1;
    }
}

void HandWorker::runIkSequence(const TvIkInput& input, HandFrameSnapshot* snap)
{
    HandFrameSnapshot& s = *snap;
    // Neutral values and cleared flags come first, so each early return below leaves a snapshot
    // without a half-written forearm or a false valid mark.
    std::fill_n(s.forearmPos, 3, 0.0f);
    s.forearmQuat[0] = 1.0f;
    std::fill_n(s.forearmQuat + 1, 3, 0.0f);
    s.forearmPoseValid = 0;
    s.ikValid = 0;
    s.trackPointsValid = 0;
    if (!ik_) {
        s.ikStatus = TV_IK_NO_SAMPLE;
        return;
    }
    TvIkResult result{};
    const std::int32_t status = tv_ik_step(ik_, &input, &result);
    s.ikStatus = status;
    if (status < 0) {
        // A failed step's frame_id may belong to an earlier sample: the frame keeps its own.
        return;
    }
    // After a successful step the sequence number is the one the solver reports for its result.
    s.runtimeSeq = result.frame_id;
    const std::int32_t skeleton = tv_ik_skeleton_poses(ik_, &s.skeletonPos[0][0], &s.skeletonQuat[0][0]);
    if (skeleton != TV_IK_OK) {
        // The step itself worked but its poses could not be read. The status is replaced by that
        // error and ikValid stays 0.
        s.ikStatus = skeleton;
        return;
    }
    // From here on the hand counts as solved; a failure in the forearm or track point steps below
    // only leaves their own flags at 0.
    s.ikValid = 1;
    double forearmPos[3]{};
    double forearmQuat[4]{1, 0, 0, 0};
    std::uint8_t forearmValid = 0;
    // The library writes doubles to local arrays, and the snapshot is changed only when the call
    // succeeds and marks the pose valid.
    if (tv_ik_viz_forearm(ik_, &input, forearmPos, forearmQuat, &forearmValid) == TV_IK_OK && forearmValid) {
        for (int k = 0; k < 3; ++k) {
            s.forearmPos[k] = static_cast<float>(forearmPos[k]);
        }
        for (int k = 0; k < 4; ++k) {
            s.forearmQuat[k] = static_cast<float>(forearmQuat[k]);
        }
        s.forearmPoseValid = 1;
    }
    if (showTrackPoints.load()) {
        double targetPos[5][3]{};
        double targetQuat[5][4]{};
        double tipPos[5][3]{};
        double tipQuat[5][4]{};
        double coilPos[5][3]{};
        double coilQuat[5][4]{};
        double posErrMm[5]{};
        double angErrDeg[5]{};
        // A chain in which each call needs the results before it: targets, then forward
        // kinematics, then both sets moved into the root frame. If one fails, trackPointsValid
        // stays 0 and marks whatever was already written as unusable.
        if (tv_ik_viz_targets(ik_, &input, &targetPos[0][0], &targetQuat[0][0]) == TV_IK_OK &&
            tv_ik_diag_fk(ik_, &targetPos[0][0], &targetQuat[0][0], &tipPos[0][0], &tipQuat[0][0], &coilPos[0][0],
                          &coilQuat[0][0], posErrMm, angErrDeg) == TV_IK_OK &&
            tv_ik_world_poses_to_root(ik_, 5, &coilPos[0][0], &coilQuat[0][0], &s.modelCoilPos[0][0],
                                      &s.modelCoilQuat[0][0]) == TV_IK_OK &&
            tv_ik_world_poses_to_root(ik_, 5, &targetPos[0][0], &targetQuat[0][0], &s.coilTargetPos[0][0],
                                      &s.coilTargetQuat[0][0]) == TV_IK_OK) {
            for (int finger = 0; finger < kSnapshotFingers; ++finger) {
                // A target counts as valid only if that finger's coil was valid in this input.
                s.coilTargetValid[finger] = input.coils[finger].valid;
            }
            s.trackPointsValid = 1;
        }
    }
    // The left hand is mirrored after all poses are written, so skeleton, forearm and track points
    // are converted in one go.
    if (input.hand == 0) {
        mirrorLeftHandIkResult(&s);
    }
}

// ---- port watch and reconnect ----

QString HandWorker::handWord(HandId hand) const
{
    return gloveText(handSlot(hand) ? GloveText::RightHandWord : GloveText::LeftHandWord);
}

void HandWorker::connectPort()
{
    QSerialPort* device = port_->device();
    // The direct connection reads inside the signal, without a trip through the event loop. It
    // also means that onReadyRead can run in the middle of any call here that waits on the port.
    connect(device, &QSerialPort::readyRead, this, &HandWorker::onReadyRead, Qt::DirectConnection);
    // Queued: the port is never closed inside its own signal.
    connect(device, &QSerialPort::readChannelFinished, this, &HandWorker::onPortLost, Qt::QueuedConnection);
    connect(
        device, &QSerialPort::errorOccurred, this,
        [this](QSerialPort::SerialPortError error) {
            // Qt reports this error when a device disappears. Other errors are left to the code
            // that performs the read or write.
            if (error == QSerialPort::ResourceError) {
                onPortLost();
            }
        },
        Qt::QueuedConnection);
}

void HandWorker::ensurePollTimer()
{
    if (!pollTimer_) {
        pollTimer_ = new QTimer(this);
        pollTimer_->setInterval(kReadPollMs);
        connect(pollTimer_, &QTimer::timeout, this, &HandWorker::onReadyRead);
    }
}

void HandWorker::resetLinkTiming()
{
    // Frame times are measured from this restart, and -1 means that no frame has come since. All
    // channels count as stale until samples arrive.
    dataClock_.restart();
    lastFrameMs_ = -1;
    stale_.fill(kStaleFramesMax);
    linkKnown_ = false;
    dataLink_ = false;
}

void HandWorker::setDataLink(bool connected)
{
    // The first result after a timing reset is emitted whatever it is; later ones are emitted only
    // when they differ.
    if (linkKnown_ && dataLink_ == connected) {
        return;
    }
    linkKnown_ = true;
    dataLink_ = connected;
    emit dataLinkChanged(connected);
}

void HandWorker::checkDataLink()
{
    if (!dataClock_.isValid()) {
        return;
    }
    const qint64 now = dataClock_.elapsed();
    const bool anyLive = std::any_of(stale_.begin(), stale_.end(), [](std::uint8_t s) { return s < kStaleFramesMax; });
    // A recent frame alone is not enough: at least one channel must have delivered a sample within
    // the allowed number of frames.
    if (lastFrameMs_ >= 0 && now - lastFrameMs_ < linkTimings_.linkUpMs && anyLive) {
        setDataLink(true);
        return;
    }
    // Before the first decision a silent glove gets openGraceMs to begin. Once the state is known,
    // the link is reported down without this delay.
    if (!linkKnown_ && now < linkTimings_.openGraceMs) {
        return;
    }
    setDataLink(false);
    if (!portLost_ && portName_.startsWith(QLatin1Char('/')) && !isSerialPortListed(portName_)) {
        // An unplugged device node is gone even when no read has failed yet.
        QMetaObject::invokeMethod(this, &HandWorker::onPortLost, Qt::QueuedConnection);
        return;
    }
    if (portLost_ || streamQuiet_) {
        return;
    }
    // Requires at least one frame since the last reset, so a glove that has been silent from the
    // start is reported as link down but not as gone quiet.
    if (lastFrameMs_ >= 0 && now - lastFrameMs_ >= linkTimings_.quietMs) {
        markStreamQuiet(gloveText(GloveText::LinkQuiet).arg(handWord(hand_), portName_));
    }
}

void HandWorker::markStreamQuiet(const QString& text)
{
    // One silence gives one log line and one signal, although the link is checked on each poll.
    if (streamQuiet_) {
        return;
    }
    streamQuiet_ = true;
    log(text);
    emit streamQuiet(hand_);
}

void HandWorker::onPortLost()
{
    // Several queued reports can describe the same loss. The first one sets portLost_, and the
    // rest return here.
    if (abort_.load() || !streaming_ || portLost_) {
        return;
    }
    portLost_ = true;
    lastFrameMs_ = -1;
    stale_.fill(kStaleFramesMax);
    setDataLink(false);
    markStreamQuiet(gloveText(GloveText::PortDisconnected).arg(handWord(hand_)));
    if (port_) {
        // Disconnected before closing, so that closing does not call back into this worker.
        disconnect(port_->device(), nullptr, this, nullptr);
        port_->close();
        delete port_;
        port_ = nullptr;
    }
    if (pollTimer_) {
        pollTimer_->stop();
    }
    startWatching();
}

void HandWorker::startWatching()
{
    if (!watchTimer_) {
        watchTimer_ = new QTimer(this);
        // The timer is started again only after a check has ended, so a slow scan delays the next
        // one instead of piling up behind it.
        watchTimer_->setSingleShot(true);
        connect(watchTimer_, &QTimer::timeout, this, &HandWorker::onWatchPort);
    }
    if (!watchTimer_->isActive()) {
        watchTimer_->start(linkTimings_.watchMs);
    }
}

void HandWorker::onWatchPort()
{
    // A quiet glove whose identity could not be confirmed is asked again here.
    const bool unconfirmed = !portLost_ && streamQuiet_ && port_ && !streaming_;
    if (abort_.load() || (!portLost_ && !unconfirmed)) {
        return;
    }
    // The identity query can let other calls in while it waits, so the same guard as in
    // onReadyRead keeps two queries from running on the port.
    if (!recheckGuard_) {
        recheckGuard_ = true;
        if (portLost_) {
            reconnectScan();
        } else {
            recheckVersion();
        }
        recheckGuard_ = false;
    }
    // Watching goes on until the glove is back or the session is aborted. startWatching leaves a
    // timer alone that recheckVersion has already started.
    if (!abort_.load() && (portLost_ || (streamQuiet_ && port_ && !streaming_))) {
        startWatching();
    }
}

namespace {

// Stops the stream, lets it settle, reads away what was in flight and asks who is there.
bool askIdentity(SerialPort* port, int settleMs, int drainReads, int queryMs, DeviceInfoReply* reply)
{
    writeFrame(port, glove_at::kStopStream, static_cast<qint64>(std::strlen(glove_at::kStopStream)));
    QThread::msleep(static_cast<unsigned long>(settleMs));
    // The number of reads is bounded, because a glove that keeps streaming could hold the loop for
    // as long as it sends.
    for (int i = 0; i < drainReads && port->bytesAvailable() > 0; ++i) {
        port->read(port->bytesAvailable());
    }
    return queryDeviceInfo(port, reply, queryMs, nullptr);
}

void writeText(SerialPort* port, const char* text)
{
    writeFrame(port, text, static_cast<qint64>(std::strlen(text)));
}

}  // namespace

void HandWorker::recheckVersion()
{
    ++busy_;
    if (port_ && port_->isOpen() && !abort_.load()) {
        // Keeps onReadyRead from taking the bytes of the reply that the query below waits for.
        streaming_ = false;
        if (pollTimer_) {
            pollTimer_->stop();
        }
        QElapsedTimer stopwatch;
        stopwatch.start();
        DeviceInfoReply reply;
        const bool answered = askIdentity(port_, linkTimings_.recheckSettleMs, kRecheckDrainReads,
                                          linkTimings_.watchMs, &reply) &&
                              !abort_.load();
        if (answered) {
            const QString serial = reply.mainSerial.isEmpty() ? QStringLiteral("UNKNOWN")
                                                              : QString::fromStdString(formatDeviceSn(reply.mainSerial));
            // Both side and serial must match. Two gloves without a serial share the placeholder,
            // so then the side alone decides.
            const bool same = static_cast<int>(reply.hand) == handSlot(hand_) && serial == deviceSerial_;
            resumeAfterIdentity(reply, same,
                                gloveText(GloveText::ReattachedAfter)
                                    .arg(handWord(hand_))
                                    .arg(stopwatch.elapsed())
                                    .arg(portName_));
        } else if (!abort_.load()) {
            if (port_->isOpen()) {
                // Not resumed on a glove that did not say who it is: asked again on the watch.
                startWatching();
            } else {
                // The port closed during the query, so the watch timer must scan for a port
                // instead of asking on this one.
                portLost_ = true;
                startWatching();
            }
        }
    }
    --busy_;
}

void HandWorker::resumeAfterIdentity(const DeviceInfoReply& reply, bool sameGlove, const QString& attachedText)
{
    if (sameGlove) {
        // The forearm sensor may have been added or removed while the glove was silent, so it is
        // read afresh even for the same glove.
        forearmPresent_ = !reply.nodeSerial[kGloveNodeCount - 1].isEmpty();
        log(attachedText);
        streamQuiet_ = false;
        reopenStream();
        return;
    }
    log(gloveText(GloveText::GloveChanged).arg(portName_));
    // Another glove needs its own parameters and engines before its data can be solved.
    const bool reloaded = reloadSolver();
    // Cleared before the stream reopens, since onReadyRead would otherwise start another identity
    // check instead of decoding.
    streamQuiet_ = false;
    if (reloaded || (runtime_ && ik_)) {
        reopenStream();
    } else {
        emit failed(gloveText(GloveText::ReconnectFailed));
    }
}

void HandWorker::reconnectScan()
{
    QStringList candidates;
    // A device path counts while it exists, and only among the listed ports when a list is given.
    if (!portName_.isEmpty() && isSerialPortListed(portName_)) {
        candidates << portName_;
    }
    for (const QString& name : listSerialPorts()) {
        if (!candidates.contains(name)) {
            candidates << name;
        }
    }
    for (const QString& name : candidates) {
        if (abort_.load()) {
            return;
        }
        auto candidate = std::make_unique<SerialPort>();
        if (!candidate->open(name, baud_ >= 1 ? baud_ : kDefaultBaud)) {
            continue;
        }
        DeviceInfoReply reply;
        bool answered = askIdentity(candidate.get(), linkTimings_.scanSettleMs, kScanDrainReads,
                                    linkTimings_.watchMs, &reply);
        // A silent device gets the stream commands, twice the settling time and one more query
        // before it is given up.
        if (!answered && !abort_.load()) {
            writeText(candidate.get(), glove_at::kStreamMode);
            writeText(candidate.get(), glove_at::kPcStream);
            QThread::msleep(static_cast<unsigned long>(2 * linkTimings_.scanSettleMs));
            answered = askIdentity(candidate.get(), linkTimings_.scanSettleMs, kScanDrainReads,
                                   linkTimings_.watchMs, &reply);
        }
        // A side above 1 or an empty serial gives nothing to match against, so the port is closed
        // and the scan moves on.
        if (!answered || reply.hand > 1 || reply.mainSerial.isEmpty()) {
            candidate->close();
            continue;
        }
        const bool knownSerial = !deviceSerial_.isEmpty() && deviceSerial_ != QLatin1String("UNKNOWN");
        // The serial decides when one is known, so the glove is found again on a different port.
        // Without a serial the old port name has to do.
        const bool same = knownSerial ? QString::fromStdString(formatDeviceSn(reply.mainSerial)) == deviceSerial_
                                      : name == portName_;
        if (!same) {
            // Someone else's glove: left streaming as it was found.
            writeText(candidate.get(), glove_at::kStreamMode);
            writeText(candidate.get(), glove_at::kPcStream);
            candidate->close();
            continue;
        }
        // Ownership passes to port_, which tearDown or onPortLost deletes. Candidates that are not
        // taken are deleted with their unique_ptr.
        port_ = candidate.release();
        portName_ = name;
        portLost_ = false;
        connectPort();
        // A matching glove that reports the other side goes the way of a changed one, because
        // parameters and engines depend on the side.
        if (static_cast<int>(reply.hand) != handSlot(hand_)) {
            resumeAfterIdentity(reply, false, {});
        } else {
            resumeAfterIdentity(reply, true,
                                gloveText(GloveText::Reattached)
                                    .arg(handWord(static_cast<HandId>(reply.hand)), name));
        }
        return;
    }
}

void HandWorker::reopenStream()
{
    if (!port_ || !port_->isOpen()) {
        return;
    }
    if (runtime_) {
        // Decoder state from before the gap does not belong to the new stream. The options are
        // handed over again after the reset.
        runtime_->reset();
        runtime_->setEnableZupt(zupt_);
        runtime_->setEnablePureMag(pureMag_);
        runtime_->setMagInterfOptions(interf_);
    }
    detector_.reset();
    stale_.fill(0);
    // A single round of commands is sent here, where a new session sends kStreamStartRepeats of
    // them.
    if (!switchStreamOn(1)) {
        log(gloveText(GloveText::ReopenFailed));
        return;
    }
    streaming_ = true;
    portLost_ = false;
    resetLinkTiming();
    // resetLinkTiming has just marked all channels stale, so they are set to live again. Channels
    // without samples then count up to stale as frames arrive.
    stale_.fill(0);
    ensurePollTimer();
    pollTimer_->start();
    emit streamingStarted();
}

bool HandWorker::reloadSolver()
{
    if (!port_ || !port_->isOpen()) {
        return false;
    }
    DecouplingParamSet params;
    QString error;
    const bool prepared = prepareDecouplingParams(
        port_, &params, &error, [this](const QString& line) { log(line); }, &abort_);
    // Failure at this point leaves the existing engines in place; they are destroyed only after
    // the new parameters have been read.
    if (!prepared || abort_.load()) {
        if (!error.isEmpty()) {
            log(error);
        }
        return false;
    }
    if (ik_) {
        tv_ik_destroy(ik_);
        ik_ = nullptr;
    }
    runtime_.reset();
    // Keeps the next frames from showing the hand solved for the previous glove.
    haveIk_ = false;
    adoptParams(params);
    if (!initRuntime(params.runtimePaths(), params.isLeft, &error) || !createIk(params.isLeft, &error)) {
        log(error);
        return false;
    }
    return true;
}

// ---- the port lent to firmware jobs ----

bool HandWorker::runWithSerialIo(const std::function<void(fw::SerialIo&)>& job, bool resumeWithCommands,
                                 QString* error)
{
    const auto setError = [&](const QString& text) {
        if (error) {
            *error = text;
        }
    };
    ++busy_;
    // The destructor lowers the count on each way out, including an exception thrown by the job.
    struct BusyRelease {
        std::atomic<int>& busy;
        ~BusyRelease() { --busy; }
    } release{busy_};
    if (!port_ || !port_->isOpen()) {
        setError(gloveText(GloveText::PortNotOpen));
        return false;
    }
    const bool wasStreaming = streaming_;
    // While the job has the port, neither the timer nor the ready signal may take bytes that are
    // meant for it.
    streaming_ = false;
    if (pollTimer_) {
        pollTimer_->stop();
    }
    drainInput(port_);
    if (job) {
        // The adapter lives in this block alone, so it is gone before the port is looked at again.
        fw::QextSerialIo io(port_, &abort_);
        job(io);
    }
    // After an abort the stream is left off and nothing is released here.
    if (abort_.load()) {
        setError(gloveText(GloveText::LeaseStopped));
        return false;
    }
    if (port_ && port_->isOpen()) {
        if (wasStreaming) {
            // Without this option no stream commands are sent and the worker just goes back to
            // reading.
            if (resumeWithCommands) {
                switchStreamOn(kStreamStartRepeats);
            }
            streaming_ = true;
            resetLinkTiming();
            if (pollTimer_) {
                pollTimer_->start();
            }
            onReadyRead();
        }
        setError({});
        return true;
    }
    // The job ended with the port closed. Unlike a loss during streaming, this does not start a
    // scan: the session ends and finished is emitted.
    setError(gloveText(GloveText::LeasePortLost));
    log(gloveText(GloveText::LogGloveGone).arg(tag()));
    tearDown();
    finishSession();
    return false;
}

}  // namespace tav
