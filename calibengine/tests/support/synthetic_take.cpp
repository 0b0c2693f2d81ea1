/*
 * Makes synthetic takes in two ways and packs them for an archive. static_take holds arbitrary
 * coil attitudes still, while coil_rot_scene draws a hand with known axes, mountings and biases
 * from which open_static_take and repeated_fist_take derive attitudes and inertial samples that
 * fit together. Those two write each frame with push_frame_header and then push_coil once per
 * coil, so the flat arrays stay in step. take_members turns a take into named arrays, which
 * set_member and remove_member can then alter. Each generator draws its noise from one seeded
 * engine, so adding or moving a draw changes the values after it.
 */
#include "support/synthetic_take.h"

#include "frontend/embedded_documents.h"

#include <Eigen/Geometry>

#include <cmath>

#include <algorithm>
#include <random>

namespace calibengine::test {

RuntimeTake static_take(std::size_t frames, double rateHz, const std::string& hand, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    RuntimeTake take;
    take.hand = hand;
    take.axmap_json = std::string(embedded::axmap_json());
    // The left hand mirrors the positions in x: the first coil lies at 40 mm on the right hand and
    // at -40 mm on the left.
    const double side = hand == "left" ? -1.0 : 1.0;
    const double basePosMm[5][3] = {{side * 40.0, -30.0, 60.0}, {side * 25.0, 10.0, 120.0}, {side * 5.0, 12.0, 125.0},
                                    {side * -15.0, 10.0, 118.0}, {side * -32.0, 5.0, 105.0}};
    Eigen::Quaterniond baseQuat[5];
    for (auto& q : baseQuat) {
        // Four normal draws scaled to unit length give a rotation with no preferred direction. The
        // Vector4d constructor takes the coefficients as x, y, z, w.
        q = Eigen::Quaterniond(Eigen::Vector4d(noise(rng), noise(rng), noise(rng), noise(rng)).normalized());
    }
    const double dtNs = 1e9 / rateHz;
    for (std::size_t f = 0; f < frames; ++f) {
        take.seq.push_back(static_cast<std::int64_t>(1000 + f));
        // Computed from the frame number rather than summed, so rounding does not build up. At 120
        // Hz frame 1 is stamped 5,008,333,333 ns.
        take.monotonic_ns.push_back(5'000'000'000LL + static_cast<std::int64_t>(static_cast<double>(f) * dtNs));
        take.phase_id.push_back(1);
        for (int c = 0; c < 5; ++c) {
            for (int k = 0; k < 3; ++k) {
                take.coil_pos_mm.push_back(basePosMm[c][k] + 0.05 * noise(rng));
            }
            // A turn of about 0.002 rad (0.11 degrees) around a random axis, applied on the right
            // and so in the coil's own axes.
            const Eigen::Quaterniond jitter(Eigen::AngleAxisd(
                0.002 * noise(rng), Eigen::Vector3d(noise(rng), noise(rng), noise(rng)).normalized()));
            const Eigen::Quaterniond q = baseQuat[c] * jitter;
            take.coil_quat_xyzw.insert(take.coil_quat_xyzw.end(), {q.x(), q.y(), q.z(), q.w()});
            // Gravity is put on the sensor's z axis whatever the coil's attitude, so these samples
            // do not follow baseQuat.
            take.imu_acc_g.insert(take.imu_acc_g.end(),
                                  {0.01 * noise(rng), 0.01 * noise(rng), 1.0 + 0.01 * noise(rng)});
            take.imu_gyro_dps.insert(take.imu_gyro_dps.end(),
                                     {0.2 * noise(rng), 0.2 * noise(rng), 0.2 * noise(rng)});
            take.coil_valid.push_back(1);
            take.imu_valid.push_back(1);
        }
        take.tx_ahrs_quat_xyzw.insert(take.tx_ahrs_quat_xyzw.end(), {0.0, 0.0, 0.0, 1.0});
        take.tx_ahrs_valid.push_back(1);
    }
    return take;
}

std::vector<ZipMember> take_members(const RuntimeTake& take, bool deflate)
{
    // The frame count comes from seq and sets the leading dimension of every per-frame array, so
    // each of them must hold its full share of n frames: 15 n coil positions, for instance.
    const std::uint64_t n = take.frames();
    std::vector<ZipMember> members;
    const auto add = [&](const std::string& name, Bytes npy) {
        members.push_back(ZipMember{name + ".npy", std::move(npy), deflate, {}, {}, {}, {}, {}, {}, {}, {}});
    };
    // The empty shape makes this a scalar member, not an array of one element.
    add("schema_version", npy_i8({}, {2}));
    add("hand", npy_text(take.hand, 16));
    // Resetting obs_frame leaves the member out altogether, which differs from writing an empty
    // text.
    if (take.obs_frame) {
        add("obs_frame", npy_text(*take.obs_frame, 32));
    }
    add("axmap_json", npy_text(take.axmap_json, 1024));
    add("seq", npy_i8({n}, take.seq));
    add("monotonic_ns", npy_i8({n}, take.monotonic_ns));
    add("phase_id", npy_i4({n}, take.phase_id));
    add("coil_pos_mm", npy_f8({n, 5, 3}, take.coil_pos_mm));
    add("coil_quat_xyzw", npy_f8({n, 5, 4}, take.coil_quat_xyzw));
    add("coil_valid", npy_u1({n, 5}, take.coil_valid));
    add("imu_acc_g", npy_f8({n, 5, 3}, take.imu_acc_g));
    add("imu_gyro_dps", npy_f8({n, 5, 3}, take.imu_gyro_dps));
    add("imu_valid", npy_u1({n, 5}, take.imu_valid));
    add("tx_ahrs_quat_xyzw", npy_f8({n, 4}, take.tx_ahrs_quat_xyzw));
    add("tx_ahrs_valid", npy_u1({n}, take.tx_ahrs_valid));
    return members;
}

// The name is given without ".npy". A replaced member keeps its place in the list and its
// compression setting; a new one goes to the end uncompressed.
void set_member(std::vector<ZipMember>* members, const std::string& name, Bytes npy)
{
    for (ZipMember& m : *members) {
        if (m.name == name + ".npy") {
            m.data = std::move(npy);
            return;
        }
    }
    members->push_back(ZipMember{name + ".npy", std::move(npy), false, {}, {}, {}, {}, {}, {}, {}, {}});
}

// Removes every member of that name; a name that is not there leaves the list as it was.
void remove_member(std::vector<ZipMember>* members, const std::string& name)
{
    members->erase(std::remove_if(members->begin(), members->end(),
                                  [&](const ZipMember& m) { return m.name == name + ".npy"; }),
                   members->end());
}

} // namespace calibengine::test

namespace calibengine::test {
namespace {

constexpr double kDeg = 3.141592653589793 / 180.0;
// The movement lasts from 4.0 s to 4.0 + 3 * 0.6 = 5.8 s, so a take must run past 5.8 s to contain
// all the cycles and some rest after them.
constexpr double kFistStartS = 4.0;
constexpr double kFistPeriodS = 0.6;
constexpr int kFistCycles = 3;

// The built-in axis map: source and coil matrices are both this one.
Eigen::Matrix3d builtin_axis_matrix()
{
    return (Eigen::Matrix3d() << -1, 0, 0, 0, 0, 1, 0, 1, 0).finished();
}

// Turns about x first, then y, then z, all about the fixed axes. The order matters because the
// mounting angles are stated in this convention.
Eigen::Matrix3d rpy_deg(const Eigen::Vector3d& rpy)
{
    return (Eigen::AngleAxisd(rpy[2] * kDeg, Eigen::Vector3d::UnitZ()) *
            Eigen::AngleAxisd(rpy[1] * kDeg, Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(rpy[0] * kDeg, Eigen::Vector3d::UnitX()))
        .toRotationMatrix();
}

// Resting attitude (tilt frame) of each coil that gives the scene's mountings.
std::array<Eigen::Matrix3d, 5> resting_attitudes(const CoilRotScene& scene)
{
    // Reflects x. S * M * S is again a rotation, with the turns about y and z reversed: a mounting
    // of (10, 20, 30) degrees becomes (10, -20, -30) for the left hand.
    const Eigen::Matrix3d S = Eigen::Vector3d(-1, 1, 1).asDiagonal();
    std::array<Eigen::Matrix3d, 5> rest;
    for (int f = 0; f < 5; ++f) {
        const Eigen::Vector3d& u = scene.flex_axis[f];
        Eigen::Matrix3d F;
        // The columns are the flexion axis, up and their cross product. This is a rotation only
        // because the axis is a unit vector perpendicular to up, which coil_rot_scene ensures.
        F << u, scene.up, u.cross(scene.up);
        const Eigen::Matrix3d M = rpy_deg(scene.mounting_rpy_deg[f]);
        // Coils 1 and 2 have their mounting measured from the finger's flexion frame, the others
        // from the tilt frame's own axes.
        const Eigen::Matrix3d C = f == 1 || f == 2 ? F : Eigen::Matrix3d::Identity();
        rest[f] = C * (scene.hand == "left" ? Eigen::Matrix3d(S * M * S) : M);
    }
    return rest;
}

// Appends one frame's coil c values in the runtime's form for tilt-frame attitude W.
void push_coil(RuntimeTake& take, const CoilRotScene& scene, const Eigen::Matrix3d& W, const Eigen::Vector3d& posM,
               const Eigen::Vector3d& rateTiltDps, int coil, std::mt19937_64& rng)
{
    std::normal_distribution<double> noise(0.0, 1.0);
    const Eigen::Matrix3d A = builtin_axis_matrix();
    // The jitter goes into the recorded quaternion only; the inertial samples below use W without
    // it.
    const Eigen::Matrix3d jitter(Eigen::AngleAxisd(0.05 * kDeg * noise(rng),
                                                   Eigen::Vector3d(noise(rng), noise(rng), noise(rng)).normalized()));
    // Hand-model attitude, then back through the axis map to the runtime's measurement.
    const Eigen::Matrix3d handModel = scene.R_tilt.transpose() * W * jitter;
    // A reader that applies the map as A * q * A gets handModel back, since A is orthogonal. Its
    // determinant is +1, so the product stays a rotation and can be held as a quaternion.
    const Eigen::Quaterniond q(Eigen::Matrix3d(A.transpose() * handModel * A.transpose()));
    take.coil_quat_xyzw.insert(take.coil_quat_xyzw.end(), {q.x(), q.y(), q.z(), q.w()});
    // Metres to millimetres and hand-model to runtime axes: (0.04, -0.02, 0.06) m becomes (-40,
    // 60, -20) mm.
    const Eigen::Vector3d posMm = 1000.0 * A.transpose() * posM;
    for (int k = 0; k < 3; ++k) {
        take.coil_pos_mm.push_back(posMm[k] + 0.02 * noise(rng));
    }
    // The up direction in the coil's axes, then in the sensor's. It has unit length, so a still
    // sensor reads 1 g; with W the identity and up along y, the reading is (0, 0, 1).
    const Eigen::Vector3d acc = A * W.transpose() * scene.up;
    // The bias is added after the axis map because it is stated in the sensor's axes.
    const Eigen::Vector3d gyro = A * W.transpose() * rateTiltDps + scene.gyro_bias_dps.row(coil).transpose();
    for (int k = 0; k < 3; ++k) {
        take.imu_acc_g.push_back(acc[k] + 0.005 * noise(rng));
    }
    for (int k = 0; k < 3; ++k) {
        take.imu_gyro_dps.push_back(gyro[k] + 0.5 * noise(rng));
    }
    take.coil_valid.push_back(1);
    take.imu_valid.push_back(1);
}

void push_frame_header(RuntimeTake& take, std::size_t f, double rateHz)
{
    take.seq.push_back(static_cast<std::int64_t>(f));
    // Rounded to the nearest nanosecond: at 120 Hz frame 2 lies 16,666,667 ns after the start.
    take.monotonic_ns.push_back(2'000'000'000LL + static_cast<std::int64_t>(std::llround(static_cast<double>(f) * 1e9 / rateHz)));
    take.phase_id.push_back(1);
    take.tx_ahrs_quat_xyzw.insert(take.tx_ahrs_quat_xyzw.end(), {0.0, 0.0, 0.0, 1.0});
    take.tx_ahrs_valid.push_back(1);
}

const Eigen::Vector3d kCoilPosM[5] = {{0.04, -0.02, 0.06}, {0.025, 0.01, 0.12}, {0.005, 0.012, 0.125},
                                      {-0.015, 0.01, 0.118}, {-0.032, 0.005, 0.105}};

} // namespace

CoilRotScene coil_rot_scene(const std::string& hand, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> mounting(-30.0, 30.0);
    std::uniform_real_distribution<double> small(-1.0, 1.0);
    CoilRotScene scene;
    scene.hand = hand;
    scene.R_tilt = rpy_deg(Eigen::Vector3d(3.0 * small(rng), 3.0 * small(rng), 2.0 * small(rng)));
    scene.up = Eigen::Vector3d(0.05 * small(rng), 1.0, 0.05 * small(rng)).normalized();
    for (int f = 0; f < 5; ++f) {
        // The z part fans the axes out across the hand, from about -0.30 for coil 0 to +0.30 for
        // coil 4.
        Eigen::Vector3d axis(1.0, 0.1 * small(rng), 0.15 * (f - 2) + 0.05 * small(rng));
        // Taking away the part along up makes the axis perpendicular to it, as resting_attitudes
        // needs.
        axis = (axis - axis.dot(scene.up) * scene.up).normalized();
        scene.flex_axis[f] = axis.x() < 0 ? Eigen::Vector3d(-axis) : axis;
        scene.mounting_rpy_deg[f] = Eigen::Vector3d(mounting(rng), mounting(rng), mounting(rng));
        scene.gyro_bias_dps.row(f) = Eigen::RowVector3d(2.0 * small(rng), 2.0 * small(rng), 2.0 * small(rng));
    }
    return scene;
}

RuntimeTake open_static_take(const CoilRotScene& scene, std::size_t frames, double rateHz, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    RuntimeTake take;
    take.hand = scene.hand;
    take.axmap_json = std::string(embedded::axmap_json());
    const auto rest = resting_attitudes(scene);
    for (std::size_t f = 0; f < frames; ++f) {
        push_frame_header(take, f, rateHz);
        // The hand settles during the first second.
        const double settle = static_cast<double>(f) / rateHz < 1.0 ? 0.003 * std::sin(static_cast<double>(f)) : 0.0;
        for (int c = 0; c < 5; ++c) {
            // The settling shifts the position by at most 3 mm in x, while the attitude rests and
            // the gyroscope gets bias and noise only.
            push_coil(take, scene, rest[c], kCoilPosM[c] + Eigen::Vector3d(settle, 0, 0), Eigen::Vector3d::Zero(), c, rng);
        }
    }
    return take;
}

RuntimeTake repeated_fist_take(const CoilRotScene& scene, std::size_t frames, double rateHz, std::uint64_t seed,
                               double thresholdDps, std::array<std::int32_t, 5>* aboveThreshold)
{
    std::mt19937_64 rng(seed);
    RuntimeTake take;
    take.hand = scene.hand;
    take.axmap_json = std::string(embedded::axmap_json());
    const auto rest = resting_attitudes(scene);
    aboveThreshold->fill(0);
    constexpr double kTwoPi = 2.0 * 3.141592653589793;
    for (std::size_t f = 0; f < frames; ++f) {
        push_frame_header(take, f, rateHz);
        const double t = static_cast<double>(f) / rateHz - kFistStartS;
        // Both ends count as moving. Angle and rate are zero there, so the motion joins the rest
        // without a jump.
        const bool moving = t >= 0.0 && t <= kFistCycles * kFistPeriodS;
        for (int c = 0; c < 5; ++c) {
            // Coil 0 stays still; coils 1 to 4 swing by 65, 70, 75 and 80 degrees.
            const double amplitudeDeg = c == 0 ? 0.0 : 60.0 + 5.0 * c;
            const double angleDeg = moving ? amplitudeDeg * (1.0 - std::cos(kTwoPi * t / kFistPeriodS)) / 2.0 : 0.0;
            // The time derivative of angleDeg, so attitudes and gyroscope tell the same story.
            // Coil 1 reaches 65 degrees in mid-cycle and peaks at about 340 dps.
            const double rateDps =
                moving ? amplitudeDeg * kTwoPi / kFistPeriodS / 2.0 * std::sin(kTwoPi * t / kFistPeriodS) : 0.0;
            // Multiplying on the left turns the coil about an axis fixed in the tilt frame, the
            // frame in which flex_axis and the rate passed below are given.
            const Eigen::Matrix3d W =
                Eigen::AngleAxisd(angleDeg * kDeg, scene.flex_axis[c]).toRotationMatrix() * rest[c];
            push_coil(take, scene, W, kCoilPosM[c], rateDps * scene.flex_axis[c], c, rng);
            // The three values push_coil has just appended, so this must come directly after that
            // call. They include the noise, which makes the count match the recorded samples and
            // not the ideal rate.
            const Eigen::Vector3d read(&take.imu_gyro_dps[take.imu_gyro_dps.size() - 3]);
            if ((read - scene.gyro_bias_dps.row(c).transpose()).norm() > thresholdDps) {
                ++(*aboveThreshold)[c];
            }
        }
    }
    return take;
}

} // namespace calibengine::test
