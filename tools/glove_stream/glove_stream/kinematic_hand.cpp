#include "glove_stream/kinematic_hand.h"

#include "glove/axis_map.h"

#include "calibengine.h"
#include "embedded_documents.h"
#include "hand_model.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>

namespace glove_stream {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;
// Distal joints follow the middle joints as in a real finger.
constexpr double kDistalPerMiddle = 0.67;
// The forearm coil: on the back of the forearm, behind the wrist (forearm frame, m).
const Eigen::Vector3d kForearmCoilM(0.0, 0.025, -0.11);
// Transmitter moments scaled so that the closest coil of a fist still fits the 16-bit words.
constexpr double kMomentScale = 0.03;

Eigen::Matrix3d matrix3(const tav::Matrix3& m)
{
    Eigen::Matrix3d out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out(r, c) = m[static_cast<std::size_t>(3 * r + c)];
        }
    }
    return out;
}

Eigen::Matrix3d rotX(double rad)
{
    return Eigen::AngleAxisd(rad, Eigen::Vector3d::UnitX()).toRotationMatrix();
}

Eigen::Matrix3d rotY(double rad)
{
    return Eigen::AngleAxisd(rad, Eigen::Vector3d::UnitY()).toRotationMatrix();
}

Eigen::Matrix3d rotZ(double rad)
{
    return Eigen::AngleAxisd(rad, Eigen::Vector3d::UnitZ()).toRotationMatrix();
}

rot::Quat toQuat(const Eigen::Matrix3d& r)
{
    return rot::fromMatrix(r);
}

double smoothstep(double x)
{
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3.0 - 2.0 * x);
}

// One key of the script: joint angles and the wrist's flexion, deviation and pronation (rad),
// reached at `atS` and left smoothly.
struct Key {
    double atS = 0.0;
    JointAngles q = JointAngles::Zero();
    Eigen::Vector3d wristRad = Eigen::Vector3d::Zero();
};

Eigen::Matrix3d wristRotation(const Eigen::Vector3d& wristRad)
{
    // Flexion bends the palm toward the palm side (about +x), deviation about y, pronation about
    // the forearm's length (z).
    return rotZ(wristRad[2]) * rotY(wristRad[1]) * rotX(wristRad[0]);
}

} // namespace

struct KinematicHand::Impl {
    bool left = false;
    tv_ik::Calibengine calib;
    mutable tv_ik::HandModel model; // forward kinematics of one state at a time, under the lock
    mutable std::mutex lock;
    std::vector<std::string> names;
    JointAngles lower;
    JointAngles upper;
    // Per finger: abduction, proximal, roll, middle, distal (thumb: abduction, proximal, roll,
    // middle, middle roll, distal) as indices into the joint angles.
    std::array<std::vector<int>, 5> fingerJoints;
    Eigen::Matrix3d sourceToUrdf;
    Eigen::Matrix3d coilBodyToUrdf;
    std::vector<Key> keys;
    double cycleS = 0.0;
    double flatHoldS = 0.0;
    bool constantSpeed = false; // moves at a constant speed instead of easing in and out

    Impl(bool leftHand, const std::string& seed)
        : left(leftHand)
        , calib(tv_ik::load_calibengine_from_string(seed))
        , model(tv_ik::FromUrdfXml{}, std::string(tv_ik::embedded::urdf_xml()), calib)
    {
        const kin::Model& m = model.model();
        names.resize(kHandJointCount);
        for (std::size_t j = 1; j < m.njoints(); ++j) {
            names[j - 1] = m.jointNames[j];
        }
        lower = model.lower_bounds();
        upper = model.upper_bounds();
        const char* const chains[5][6] = {
            {"abduction", "proximal", "roll", "middle", "middle_roll", "distal"},
            {"abduction", "proximal", "roll", "middle", "distal", nullptr},
            {"abduction", "proximal", "roll", "middle", "distal", nullptr},
            {"abduction", "proximal", "roll", "middle", "distal", nullptr},
            {"abduction", "proximal", "roll", "middle", "distal", nullptr}};
        for (int f = 0; f < 5; ++f) {
            for (const char* joint : chains[f]) {
                if (!joint) {
                    continue;
                }
                const std::string name = std::string(tv_ik::kFingerNames[f]) + "_" + joint + "_joint";
                const auto found = std::find(names.begin(), names.end(), name);
                if (found == names.end()) {
                    throw std::runtime_error("hand model without " + name);
                }
                fingerJoints[f].push_back(static_cast<int>(found - names.begin()));
            }
        }
        QString error;
        const tav::AxisMap axes = tav::parseAxisMap(QByteArray(tv_ik::embedded::axmap_json().data(),
                                                               static_cast<int>(tv_ik::embedded::axmap_json().size())),
                                                    &error);
        if (!error.isEmpty()) {
            throw std::runtime_error("axis map: " + error.toStdString());
        }
        sourceToUrdf = matrix3(axes.sourceToUrdf);
        coilBodyToUrdf = matrix3(axes.coilBodyToUrdf);
    }

    int joint(int finger, int link) const { return fingerJoints[finger][static_cast<std::size_t>(link)]; }

    // A finger's flexion with the distal joint coupled to the middle one.
    void bend(JointAngles& q, int finger, double proximalRad, double middleRad) const
    {
        q[joint(finger, 1)] = proximalRad;
        q[joint(finger, 3)] = middleRad;
        q[joint(finger, 4)] = kDistalPerMiddle * middleRad;
    }

    JointAngles clamped(JointAngles q) const { return q.cwiseMax(lower).cwiseMin(upper); }

    // The model's coil frames of q (m, rotation) in the right-hand model frame.
    void coilFrames(const JointAngles& q, std::array<kin::Transform, 5>& frames) const
    {
        model.update(q);
        for (int f = 0; f < 5; ++f) {
            frames[static_cast<std::size_t>(f)] = model.data().oMf[model.coil_fid(f)];
        }
    }

    // The thumb (and the finger's proximal joint) moved until the thumb tip meets the finger's tip.
    JointAngles pinch(JointAngles q, int finger) const
    {
        std::vector<int> free = fingerJoints[0];
        free.push_back(joint(finger, 1));
        constexpr int kIterations = 200;
        constexpr double kDamping = 0.02;
        tv_ik::FrameJacobian thumbJ;
        tv_ik::FrameJacobian fingerJ;
        for (int it = 0; it < kIterations; ++it) {
            model.update(q);
            const Eigen::Vector3d error =
                model.data().oMf[model.tip_fid(finger)].translation - model.data().oMf[model.tip_fid(0)].translation;
            if (error.norm() < 1e-4) {
                break;
            }
            model.frame_jacobian(model.tip_fid(0), thumbJ);
            model.frame_jacobian(model.tip_fid(finger), fingerJ);
            Eigen::MatrixXd j(3, static_cast<int>(free.size()));
            for (std::size_t c = 0; c < free.size(); ++c) {
                j.col(static_cast<int>(c)) =
                    thumbJ.block<3, 1>(0, free[c]) - fingerJ.block<3, 1>(0, free[c]);
            }
            const Eigen::Matrix3d jjt = j * j.transpose() + kDamping * kDamping * Eigen::Matrix3d::Identity();
            const Eigen::VectorXd step = j.transpose() * jjt.ldlt().solve(error);
            for (std::size_t c = 0; c < free.size(); ++c) {
                q[free[c]] += 0.5 * step[static_cast<int>(c)];
            }
            q[joint(finger, 4)] = kDistalPerMiddle * q[joint(finger, 3)];
            q = clamped(q);
        }
        return q;
    }

    void buildScript(HandScript script);
    HandState stateAt(double timeS) const;
};

void KinematicHand::Impl::buildScript(HandScript script)
{
    double t = 0.0;
    const auto add = [&](double afterS, const JointAngles& q, const Eigen::Vector3d& wrist = Eigen::Vector3d::Zero()) {
        t += afterS;
        keys.push_back({t, clamped(q), wrist});
    };
    const JointAngles open = JointAngles::Zero();
    // The thumb at rest beside the palm.
    JointAngles relaxed = open;
    relaxed[joint(0, 0)] = 0.25;
    relaxed[joint(0, 1)] = 0.1;
    relaxed[joint(0, 3)] = 0.25;
    relaxed[joint(0, 5)] = 0.2;
    JointAngles fist = relaxed;
    for (int f = 1; f < 5; ++f) {
        bend(fist, f, 1.35, 1.55);
    }
    fist[joint(0, 1)] = 0.3;
    fist[joint(0, 3)] = 0.6;
    fist[joint(0, 5)] = 0.5;

    // Every loop opens with the flat hand held still, long enough for the flat step's hold check.
    flatHoldS = script == HandScript::CalibrationSteps ? 8.0 : 6.0;
    constantSpeed = script == HandScript::CalibrationSteps;
    add(0.0, relaxed);
    add(flatHoldS, relaxed);
    if (script == HandScript::Movements) {
        // A slow fist and its release.
        add(2.0, fist);
        add(1.0, fist);
        add(2.0, relaxed);
        // Each finger alone.
        for (int f = 1; f < 5; ++f) {
            JointAngles one = relaxed;
            bend(one, f, 1.2, 1.4);
            add(1.0, one);
            add(1.0, relaxed);
        }
        // The thumb to each fingertip.
        for (int f = 1; f < 5; ++f) {
            JointAngles toward = relaxed;
            bend(toward, f, 0.55 + 0.05 * f, 0.55);
            toward[joint(0, 0)] = 0.6;
            toward[joint(0, 1)] = 0.3;
            toward[joint(0, 3)] = 0.4;
            toward[joint(0, 5)] = 0.3;
            const JointAngles touching = pinch(toward, f);
            add(1.0, touching);
            add(0.6, touching);
            add(1.0, relaxed);
        }
        // Spread and close the fingers.
        JointAngles spread = relaxed;
        spread[joint(1, 0)] = -0.25;
        spread[joint(3, 0)] = 0.15;
        spread[joint(4, 0)] = 0.35;
        spread[joint(0, 0)] = 0.7;
        add(1.5, spread);
        add(1.5, relaxed);
        // Wrist turns: flexion and extension, pronation and supination, deviation.
        const double deg = kDegToRad;
        add(1.5, relaxed, {35 * deg, 0, 0});
        add(2.0, relaxed, {-30 * deg, 0, 0});
        add(1.0, relaxed);
        add(1.0, relaxed, {0, 0, 40 * deg});
        add(2.0, relaxed, {0, 0, -40 * deg});
        add(1.0, relaxed);
        add(0.8, relaxed, {0, 15 * deg, 0});
        add(1.6, relaxed, {0, -15 * deg, 0});
        add(0.8, relaxed);
        add(1.0, relaxed);
    } else {
        // The guide waits in its hold steps until the pose has been held for half a second and
        // follows its countdowns from there. A held pose is entered at a constant speed that
        // stops dead, so no window of the hold check catches the slow end of a movement; nothing
        // else in the loop is held still in a flat hand or a fist.
        add(0.3, fist);
        add(2.5, fist);
        // Repeated fists until the repeated-fist capture has ended after the latest fist take,
        // with no pause at either end.
        for (int i = 0; i < 5; ++i) {
            add(0.85, relaxed);
            add(0.85, fist);
        }
        // The thumb sweeps until the thumb capture after that has ended. The fingers rest half
        // bent meanwhile, neither flat nor a fist: a flat-hand step begun here waits for the
        // flat hold instead of taking the moving thumb.
        JointAngles rest = relaxed;
        for (int f = 1; f < 5; ++f) {
            bend(rest, f, 0.35, 0.36);
        }
        for (int i = 0; i < 4; ++i) {
            JointAngles out = rest;
            out[joint(0, 0)] = 0.95;
            out[joint(0, 1)] = -0.25;
            out[joint(0, 2)] = 0.15;
            out[joint(0, 3)] = 0.05;
            out[joint(0, 5)] = -0.1;
            JointAngles in = rest;
            in[joint(0, 0)] = -0.2;
            in[joint(0, 1)] = 0.55;
            in[joint(0, 2)] = -0.15;
            in[joint(0, 3)] = 0.9;
            in[joint(0, 4)] = 0.1;
            in[joint(0, 5)] = 0.7;
            add(1.0, out);
            add(1.0, in);
        }
        add(0.5, rest);
        // Quickly back to the flat hold that opens the next loop.
        add(0.25, relaxed);
    }
    cycleS = t;
}

HandState KinematicHand::Impl::stateAt(double timeS) const
{
    double local = std::fmod(timeS, cycleS);
    if (local < 0.0) {
        local += cycleS;
    }
    const auto next = std::upper_bound(keys.begin(), keys.end(), local,
                                       [](double at, const Key& key) { return at < key.atS; });
    HandState state;
    if (next == keys.begin() || next == keys.end()) {
        const Key& key = next == keys.end() ? keys.back() : keys.front();
        state.q = key.q;
        state.wrist = wristRotation(key.wristRad);
        return state;
    }
    const Key& a = *(next - 1);
    const Key& b = *next;
    const double x = (local - a.atS) / (b.atS - a.atS);
    const double s = constantSpeed ? x : smoothstep(x);
    state.q = a.q + s * (b.q - a.q);
    state.wrist = wristRotation(a.wristRad + s * (b.wristRad - a.wristRad));
    return state;
}

KinematicHand::KinematicHand(bool leftHand, HandScript script)
    : impl_(std::make_unique<Impl>(leftHand, std::string(tv_ik::embedded::seed_toml(leftHand ? 0 : 1))))
{
    impl_->buildScript(script);
}

KinematicHand::~KinematicHand() = default;

bool KinematicHand::leftHand() const
{
    return impl_->left;
}

const std::vector<std::string>& KinematicHand::jointNames() const
{
    return impl_->names;
}

double KinematicHand::cycleS() const
{
    return impl_->cycleS;
}

double KinematicHand::flatHoldS() const
{
    return impl_->flatHoldS;
}

HandState KinematicHand::stateAt(double timeS) const
{
    return impl_->stateAt(timeS);
}

std::vector<int> KinematicHand::fingerJoints(int finger) const
{
    return impl_->fingerJoints.at(static_cast<std::size_t>(finger));
}

const JointAngles& KinematicHand::lowerLimits() const
{
    return impl_->lower;
}

const JointAngles& KinematicHand::upperLimits() const
{
    return impl_->upper;
}

Eigen::Vector3d KinematicHand::boneLengthsM(int finger) const
{
    return impl_->calib.bone_lengths.at(tv_ik::kFingerNames[static_cast<std::size_t>(finger)]);
}

void KinematicHand::ikInput(const HandState& state, Eigen::Matrix<double, 5, 3>& positionsM,
                            Eigen::Matrix<double, 5, 4>& quatsWxyz) const
{
    std::array<kin::Transform, 5> frames;
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->coilFrames(state.q, frames);
    }
    const tv_ik::Calibengine& calib = impl_->calib;
    const Eigen::Matrix3d mirror = Eigen::Vector3d(-1.0, 1.0, 1.0).asDiagonal();
    const Eigen::Matrix3d& baseR = calib.base_pose.rotation;
    const Eigen::Vector3d& baseT = calib.base_pose.translation;
    // The steps that prepare an IK target, undone from the last to the first.
    for (int f = 0; f < 5; ++f) {
        Eigen::Matrix3d r = frames[static_cast<std::size_t>(f)].rotation;
        Eigen::Vector3d p = frames[static_cast<std::size_t>(f)].translation;
        if (f == 0) {
            r = r * rotZ(kPi / 2).transpose(); // the thumb target's quarter turn
        }
        const kin::Transform& offset = calib.coil_offsets[static_cast<std::size_t>(f)];
        p = p + r * offset.translation;
        r = r * offset.rotation;
        if (impl_->left) {
            p = mirror * p;
            r = mirror * r * mirror;
        }
        p = baseR.transpose() * (p - baseT);
        r = baseR.transpose() * r;
        p -= calib.coil_tx_bias.row(f).transpose();
        positionsM.row(f) = p.transpose();
        quatsWxyz.row(f) = tv_ik::R_to_quat_wxyz(r).transpose();
    }
}

std::array<CoilPose, kSynthChannelCount> KinematicHand::coilPoses(
    const HandState& state, const std::array<CalibParams, kSynthChannelCount>& calib) const
{
    Eigen::Matrix<double, 5, 3> positions;
    Eigen::Matrix<double, 5, 4> quats;
    ikInput(state, positions, quats);
    const Eigen::Matrix3d& s = impl_->sourceToUrdf;
    const Eigen::Matrix3d& c = impl_->coilBodyToUrdf;
    // From the IK's axes back to a receiver pose in the transmitter coil frame.
    const auto toCoil = [&](int channel, const Eigen::Vector3d& ikPositionM, const Eigen::Matrix3d& ikRotation) {
        const CalibParams& params = calib[static_cast<std::size_t>(channel)];
        const Eigen::Matrix3d posR = params.T_pos_rigid.topLeftCorner<3, 3>();
        const Eigen::Vector3d posT = params.T_pos_rigid.block<3, 1>(0, 3);
        const Eigen::Vector3d outputMm = 1000.0 * s.transpose() * ikPositionM;
        const Eigen::Matrix3d output = s.transpose() * ikRotation * c.transpose();
        CoilPose pose;
        pose.positionM = posR.transpose() * (outputMm - posT) / 1000.0;
        // The runtime reports a receiver's attitude turned half a turn about the coil's z axis.
        pose.quat = toQuat(params.R_att_rigid.transpose() * output * rotZ(kPi));
        return pose;
    };
    std::array<CoilPose, kSynthChannelCount> poses;
    for (int f = 0; f < 5; ++f) {
        poses[static_cast<std::size_t>(f)] =
            toCoil(f, positions.row(f).transpose(), tv_ik::quat_wxyz_to_R(quats.row(f).transpose()));
    }
    // The forearm coil lies on the forearm, which the hand turns against at the wrist.
    const tv_ik::Calibengine& ik = impl_->calib;
    const Eigen::Vector3d handPosition = state.wrist.transpose() * kForearmCoilM;
    poses[5] = toCoil(5, ik.base_pose.rotation.transpose() * (handPosition - ik.base_pose.translation),
                      ik.base_pose.rotation.transpose() * state.wrist.transpose());
    return poses;
}

TransmitterPose KinematicHand::transmitterPose(const HandState& state, const CalibParams& calib) const
{
    // The forearm rests with the palm down: the back of the hand (+y) up, the fingers (+z) ahead.
    Eigen::Matrix3d earthFromForearm;
    earthFromForearm << -1, 0, 0, 0, 0, 1, 0, 1, 0;
    const tv_ik::Calibengine& ik = impl_->calib;
    const Eigen::Matrix3d handFromIk = ik.base_pose.rotation;
    const Eigen::Matrix3d ikFromTx = impl_->sourceToUrdf * calib.T_pos_rigid.topLeftCorner<3, 3>();
    const Eigen::Vector3d txInHandM =
        handFromIk * impl_->sourceToUrdf * calib.T_pos_rigid.block<3, 1>(0, 3) / 1000.0 + ik.base_pose.translation;
    TransmitterPose pose;
    pose.attitude = toQuat(earthFromForearm * state.wrist * handFromIk * ikFromTx);
    pose.positionM = earthFromForearm * state.wrist * txInHandM;
    return pose;
}

GloveSynthSettings kinematicHandSettings(const std::shared_ptr<const KinematicHand>& hand, bool inertial)
{
    GloveSynthSettings settings;
    for (CalibParams& calib : settings.calib) {
        calib = realisticCalib();
        calib.M_tx *= kMomentScale;
        // One output frame for positions and attitudes, so the hand's geometry is one rigid body.
        calib.R_att_rigid = calib.T_pos_rigid.topLeftCorner<3, 3>();
        if (inertial) {
            // Sensor axes turned against the coil's, z out of the back of the finger.
            calib.imu_R_ic << 0, 1, 0, 1, 0, 0, 0, 0, -1;
            calib.imu_R_ic_valid = true;
        }
    }
    // The six channels share one evaluation of the hand per instant.
    struct Cache {
        std::mutex lock;
        std::map<double, std::array<CoilPose, kSynthChannelCount>> byTime;
    };
    auto cache = std::make_shared<Cache>();
    const auto calibs = settings.calib;
    const auto posesAt = [hand, cache, calibs](double timeS) {
        std::lock_guard<std::mutex> guard(cache->lock);
        const auto found = cache->byTime.find(timeS);
        if (found != cache->byTime.end()) {
            return found->second;
        }
        if (cache->byTime.size() >= 8) {
            cache->byTime.erase(cache->byTime.begin());
        }
        return cache->byTime[timeS] = hand->coilPoses(hand->stateAt(timeS), calibs);
    };
    for (int c = 0; c < kSynthChannelCount; ++c) {
        settings.trajectory[static_cast<std::size_t>(c)] = [posesAt, c](double timeS) {
            return posesAt(timeS)[static_cast<std::size_t>(c)];
        };
    }
    settings.transmitterMotion = [hand, calib = settings.calib[0]](double timeS) {
        return hand->transmitterPose(hand->stateAt(timeS), calib);
    };
    return settings;
}

std::string truthHeader(const KinematicHand& hand)
{
    std::string header = "packet";
    for (const std::string& name : hand.jointNames()) {
        header += "," + name + "_deg";
    }
    return header;
}

std::string truthRow(const KinematicHand& hand, std::uint32_t sampleIndex, double rateHz)
{
    const JointAngles q = hand.stateAt(sampleIndex / rateHz).q;
    std::string row = std::to_string(sampleIndex);
    char value[32];
    for (int j = 0; j < kHandJointCount; ++j) {
        std::snprintf(value, sizeof value, ",%.4f", q[j] / kDegToRad);
        row += value;
    }
    return row;
}

} // namespace glove_stream
