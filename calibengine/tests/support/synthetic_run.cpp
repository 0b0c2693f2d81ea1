/*
 * Builds one hand from a fixed seed, poses it for each part of a calibration run and writes every
 * resulting session as an archive. write_synthetic_run drives the work: poses become a
 * CalibSession, and write turns that into a runtime take, its zip members and a file. The same
 * hand feeds all the takes, so the archives agree with each other. Only the repeated-fist session
 * passes through add_body_rates on the way.
 */
#include "support/synthetic_run.h"

#include "support/synthetic_hand.h"

#include <Eigen/Geometry>

#include <cmath>

namespace calibengine::test {
namespace {

constexpr double kRateHz = 120.0;
constexpr double kRadToDeg = 57.29577951308232;
constexpr std::size_t kStaticFrames = 360; // 3 s
constexpr double kFistPeriodS = 1.5;
// The built-in axis map's coil matrix: gyroscope axes from the coil body's.
const Eigen::Matrix3d kCoilAxes = (Eigen::Matrix3d() << -1, 0, 0, 0, 0, 1, 0, 1, 0).finished();

std::string write(const std::string& dir, const std::string& name, const CalibSession& session)
{
    const std::string path = dir + "/" + name;
    write_bytes(path, zip_archive(take_members(to_runtime_take(session), true)));
    return path;
}

} // namespace

// Gyroscope readings from the attitude changes: each coil's body rate between frames, in the
// sensor's axes, plus the hand's bias.
void add_body_rates(const SyntheticCalibHand& hand, CalibSession* s)
{
    const double dtS = 1.0 / kRateHz;
    // A rate needs the following frame, so the last frame keeps the gyroscope values it already
    // had, as does a session of one frame.
    for (std::int32_t i = 0; i + 1 < s->n_frames; ++i) {
        for (int c = 0; c < 5; ++c) {
            const double* a = &s->coil_quat_wxyz[20 * i + 4 * c];
            const double* b = &s->coil_quat_wxyz[20 * (i + 1) + 4 * c];
            const Eigen::Quaterniond qa(a[0], a[1], a[2], a[3]);
            const Eigen::Quaterniond qb(b[0], b[1], b[2], b[3]);
            // conjugate(qa) * qb is the turn seen in the coil's own axes, which is what a
            // body-mounted gyroscope measures. A turn of 0.5 degrees between frames gives 0.5 *
            // 120 = 60 dps.
            const Eigen::AngleAxisd step(qa.conjugate() * qb);
            const Eigen::Vector3d rateDps = kCoilAxes * step.axis() * (step.angle() / dtS * kRadToDeg);
            for (int k = 0; k < 3; ++k) {
                s->imu_gyro_dps[15 * i + 3 * c + k] = hand.gyro_bias_dps(c, k) + rateDps[k];
            }
        }
    }
}

RunTakes write_synthetic_run(const std::string& dir, const std::string& hand, double motion_s)
{
    SyntheticCalibHand truth = synthetic_calib_hand(hand, 77);
    set_knuckles_from_model(truth, 0.0);
    // The fraction is dropped: 6.0 s gives 720 frames.
    const auto motionFrames = static_cast<std::size_t>(motion_s * kRateHz);
    RunTakes t;
    const std::string p = hand + "_";
    t.open = write(dir, p + "open.npz", synthetic_session(truth, open_hand_poses(truth, kStaticFrames), kRateHz, 1));
    t.fist = write(dir, p + "fist.npz", synthetic_session(truth, flexion_fist_poses(truth, kStaticFrames), kRateHz, 2));
    CalibSession fists =
        synthetic_session(truth, repeated_fist_poses(truth, motionFrames, kRateHz, kFistPeriodS), kRateHz, 3);
    // The rates come from the stored attitudes, so this has to follow the synthesis and precede
    // the write.
    add_body_rates(truth, &fists);
    t.repeatedFist = write(dir, p + "repeated_fist.npz", fists);
    t.thumb = write(dir, p + "thumb.npz",
                    synthetic_session(truth, thumb_sweep_poses(truth, motionFrames, kRateHz), kRateHz, 4));
    double reachM = 0.0;
    const std::vector<CalibSession> pinches = pinch_sessions(truth, 2.0, kRateHz, &reachM);
    const char* partners[4] = {"index", "middle", "ring", "pinky"};
    for (std::size_t i = 0; i < 4; ++i) {
        t.pinch[i] = write(dir, p + "pinch_" + partners[i] + ".npz", pinches[i]);
    }
    return t;
}

} // namespace calibengine::test
