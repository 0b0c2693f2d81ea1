// The pose runtime and the hand IK, built from the glove's parameters and the user's hand profile.
#include "glove/hand_worker.h"

#include "core/app_paths.h"
#include "glove/glove_texts.h"
#include "ikengine/tv_ik.h"

#include <QCoreApplication>
#include <QDir>

#include <cmath>

namespace tav {

using namespace hand_worker;

namespace {

// Rz(yaw) * Ry(pitch) * Rx(roll), row by row.
Matrix3 rotationZyx(double rollDeg, double pitchDeg, double yawDeg)
{
    const double r = rollDeg * M_PI / 180.0;
    const double p = pitchDeg * M_PI / 180.0;
    const double y = yawDeg * M_PI / 180.0;
    const Matrix3 rz{std::cos(y), -std::sin(y), 0, std::sin(y), std::cos(y), 0, 0, 0, 1};
    const Matrix3 ry{std::cos(p), 0, std::sin(p), 0, 1, 0, -std::sin(p), 0, std::cos(p)};
    const Matrix3 rx{1, 0, 0, 0, std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r)};
    // The rightmost factor acts first on a column vector: roll, then pitch, then yaw. With roll
    // and pitch at 0 and yaw at 90 the result is rz alone, and the x axis lands on y.
    return multiply3x3(multiply3x3(rz, ry), rx);
}

}  // namespace

// Builds a new Runtime in place of the old one. False comes with *error filled in, but runtime_
// then still holds the object, so callers go by the return value and not by the pointer.
bool HandWorker::initRuntime(const QStringList& paths, bool left, QString* error)
{
    runtime_ = std::make_unique<tavelin_magsensor::Runtime>();
    runtime_->setOutputFilterLevel(filterLevel_);
    const QString modelDir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("mlp"));
    if (!QDir(modelDir).exists()) {
        *error = gloveText(GloveText::MlpDirMissing).arg(modelDir);
        return false;
    }
    // The outcome of this early call is dropped; the same call after initialize collects the
    // messages and reports them.
    runtime_->setMlpModelDirectory(modelDir.toStdString(), nullptr, nullptr);
    std::vector<std::string> list;
    list.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) {
        list.push_back(path.toStdString());
    }
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    // Warnings reach the log only after a successful initialize. On failure just the first error
    // is quoted in the text.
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
    // Emptied so that the message below can quote only what the second model call reports.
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
    // A new Runtime does not know the user's switches, so the mirrored members are pushed into it
    // here. reopenStream repeats these three calls after a reset.
    runtime_->setEnableZupt(zupt_);
    runtime_->setEnablePureMag(pureMag_);
    runtime_->setMagInterfOptions(interf_);
    log(gloveText(GloveText::LogRuntimeReady));
    return true;
}

// A hand profile that exists takes precedence, and there is no fall-back to the built-in seed when
// it fails to load: the result is null, and the two out values let the caller name the source in
// its message. The caller owns the handle.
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

// Works on the handle passed in, not on ik_, because both callers configure a handle before they
// store it. It also copies the handle's values into detector_ and headingTrimDeg_.
void HandWorker::applyIkHandle(TvIkHandle* handle)
{
    tv_ik_set_pinch_enabled(handle, pinch_ ? 1 : 0);
    TvIkDisturbTuning tuning{};
    if (tv_ik_get_disturb_tuning(handle, &tuning) == TV_IK_OK) {
        // Starts from the tuning in force, so a time or frame count that the handle reports as
        // zero or less keeps its present value. Times change from milliseconds to seconds: 250
        // becomes 0.25.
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
        // The thresholds are copied whatever their value, zero included, unlike the times and the
        // frame count.
        t.immediateBelow = tuning.immediate_enter_below;
        t.accumulatedBelow = tuning.accumulated_enter_below;
        if (tuning.accumulated_enter_frames > 0) {
            t.accumulatedFrames = tuning.accumulated_enter_frames;
        }
        t.exitAbove = tuning.exit_above;
        detector_.setTuning(t);
    }
    // Replaces the trim held so far when the handle reports one. This has to come before
    // loadCoilRootCalibration, whose pose includes the trim.
    double trim = 0.0;
    if (tv_ik_get_base_heading_trim_deg(handle, &trim) == TV_IK_OK) {
        headingTrimDeg_ = trim;
    }
}

// Stores the new handle without destroying an earlier one, so ik_ must be null on entry;
// reloadSolver sees to that. isRight_ is set first because the profile, seed and calibration steps
// below read it.
bool HandWorker::createIk(bool left, QString* error)
{
    isRight_ = left ? 0 : 1;
    syncUserHandProfile(hand_, userName_, nullptr);
    const char* axmap = tv_ik_embedded_axmap_json();
    if (!axmap || !*axmap) {
        *error = gloveText(GloveText::NoAxisMap);
        return false;
    }
    QString axisError;
    // The map must be in place before loadCoilRootCalibration turns it into a matrix.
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
    loadCoilRootCalibration();
    log(gloveText(GloveText::LogIkCreated));
    return true;
}

// Builds the new solver before it gives up the old one, so a profile that does not load leaves the
// current ik_ at work. The hand side and axis map from createIk are reused.
bool HandWorker::recreateIk()
{
    syncUserHandProfile(hand_, userName_, nullptr);
    bool fromProfile = false;
    QString profile;
    TvIkHandle* handle = createIkHandle(&fromProfile, &profile);
    if (!handle) {
        log(gloveText(GloveText::LogIkRecreateFailed)
                .arg(fromProfile ? QDir::toNativeSeparators(profile) : gloveText(GloveText::NoUserCalib)));
        return false;
    }
    applyIkHandle(handle);
    if (ik_) {
        tv_ik_destroy(ik_);
    }
    ik_ = handle;
    loadCoilRootCalibration();
    log(gloveText(GloveText::LogIkRecreated));
    return true;
}

// The flag is cleared first, so each early return leaves recomputeCoilRootPose without effect and
// no pose is sent.
void HandWorker::loadCoilRootCalibration()
{
    coilRootValid_ = false;
    QString toml;
    const QString profile = existingHandProfilePath(hand_, userName_);
    // The default calibration stands in when there is no profile or it cannot be read. A profile
    // that is read but does not parse ends the method below instead.
    if ((profile.isEmpty() || !readHandProfileToml(profile, &toml, nullptr)) &&
        !defaultCalibToml(isRight_ ? HandId::Right : HandId::Left, &toml, nullptr)) {
        return;
    }
    BaseCalibration base;
    if (!parseBaseCalibration(toml, &base, nullptr)) {
        return;
    }
    coilRootCalib_ = base;
    // Sends each unit vector through the axis map and stores the result as a column of the
    // row-major matrix. For k = 1 and row = 2 the value goes to index 7.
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
    // The trim is added to the pitch angle only: a calibrated pitch of 10 with a trim of 5 turns
    // by 15 degrees. The axis matrix stands on the right, so the axis change applies before the
    // calibrated rotation.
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

// The clamped value goes to the solver and to the coil root pose alike, so the two agree. Without
// a solver it is only kept here, and a handle created later overwrites it if it reports a trim of
// its own.
void HandWorker::setHeadingTrimDeg(double deg)
{
    headingTrimDeg_ = clampHeadingTrimDeg(deg);
    if (ik_) {
        tv_ik_set_base_heading_trim_deg(ik_, headingTrimDeg_);
    }
    recomputeCoilRootPose();
}

}  // namespace tav
