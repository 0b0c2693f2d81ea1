/*
 * Turns a hand URDF and a set of calibration parameters into a kinematic model with one coil frame
 * per finger, plus a layout of the indices that the solvers need. A parsed URDF is cached as a
 * template and copied; bone lengths, knuckle positions and coil offsets are then written into the
 * copy. build_calib_model does this once from names, after which the apply_params_geometry
 * functions rewrite the same placements through the layout, always starting from the template.
 * Lengths arrive in millimetres and are stored in metres, while palm positions and coil offsets
 * are already in metres.
 */
#include "stages/calib_model.h"

#include "frontend/embedded_documents.h"
#include "frontend/failure.h"
#include "kinematics/algorithms.h"
#include "kinematics/rotation.h"
#include "kinematics/urdf_builder.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace tv_calib {
namespace {

constexpr double kMinOffsetLengthM = 1e-9;
constexpr double kMinJointRangeRad = 1e-10;
constexpr double kPi = 3.14159265358979323846;
constexpr double kMmToM = 1e-3;
// This order is also the order of layout.thumb_q, and so of the indices finger_q_indices returns
// for the thumb.
constexpr std::array<const char*, 6> kThumbJoints{"abduction", "proximal", "roll", "middle", "middle_roll", "distal"};

// A name the calibration needs and the URDF lacks; build_calib_model reports it as its error.
struct MissingName : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string fingerName(int finger) { return kCalibFingerNames[static_cast<std::size_t>(finger)]; }

kin::JointIndex requireJoint(const Model& model, const std::string& name)
{
    const auto joint = model.findJoint(name);
    if (!joint) {
        throw MissingName("hand URDF has no joint " + name);
    }
    return *joint;
}

kin::FrameIndex requireFrame(const Model& model, const std::string& name)
{
    const auto frame = model.findFrame(name);
    if (!frame) {
        throw MissingName("hand URDF has no frame " + name);
    }
    return *frame;
}

// Keeps the rotation and direction of from and replaces only the length. from may be the very
// placement being written, because the new transform is complete before it is assigned.
void scaleJoint(Model& model, kin::JointIndex joint, const kin::Transform& from, double lengthM)
{
    model.jointPlacements[joint] = kin::Transform(from.rotation, scaled_translation(from.translation, lengthM));
}

void scaleFrame(Model& model, kin::FrameIndex frame, const kin::Transform& from, double lengthM)
{
    model.frames[frame].placement = kin::Transform(from.rotation, scaled_translation(from.translation, lengthM));
}

// Coil position in the distal joint's frame, metres: mounting geometry plus both offsets.
Eigen::Vector3d coilVectorM(const SeedCalib& seed, int finger, double distalMm)
{
    return coil_local(finger != 0 ? 1 : 0, seed.coil_along_bone_mm[finger], seed.coil_dorsal_offset_mm[finger],
                      distalMm) *
           kMmToM;
}

// Moves the abduction joint of every finger but leaves its rotation as the URDF has it.
void applyPalm(Model& model, const CalibIkLayout& layout, const SeedCalib& seed)
{
    for (int f = 0; f < kFingerCount; ++f) {
        model.jointPlacements[layout.abduction_joint[static_cast<std::size_t>(f)]].translation =
            seed.palm_mcp_m.row(f).transpose();
    }
}

// Directions come from templ, not from the model, so repeated calls neither accumulate nor lose a
// direction that an earlier length of zero wiped out. The layout's joint and tip indices are used
// on both models, so templ must number them as model does.
void applyFingerFromTemplate(Model& model, const CalibIkLayout& layout, const StagedCalibParams& params,
                             const FingerTriples& bones, int finger, const Model& templ)
{
    const auto i = static_cast<std::size_t>(finger);
    scaleJoint(model, layout.middle_joint[i], templ.jointPlacements[layout.middle_joint[i]], bones(finger, 0) * kMmToM);
    scaleJoint(model, layout.distal_joint[i], templ.jointPlacements[layout.distal_joint[i]], bones(finger, 1) * kMmToM);
    if (layout.has_tip_joint_frame[i]) {
        scaleFrame(model, layout.tip_joint_frame[i], templ.frames[layout.tip_joint_frame[i]].placement,
                   bones(finger, 2) * kMmToM);
    }
    if (layout.has_tip_link_frame[i]) {
        scaleFrame(model, layout.tip_link_frame[i], templ.frames[layout.tip_link_frame[i]].placement,
                   bones(finger, 2) * kMmToM);
    }
    // Same sum that add_coil_frames and apply_coil_wear_xyz build in two steps; a change to one
    // path has to be made in the other, or a rebuilt model and an updated one will disagree.
    const Eigen::Vector3d coil = coilVectorM(params.seed, finger, bones(finger, 2)) +
                                 params.seed.coil_offset_pos_m.row(finger).transpose() +
                                 params.finger_vectors.row(finger).transpose();
    model.frames[static_cast<std::size_t>(layout.coil_frame[i])].placement =
        kin::Transform(Eigen::Matrix3d::Identity(), coil);
}

// Scales along the directions the model holds at the time, unlike applyFingerFromTemplate. Missing
// middle or distal joints always throw, missing tip frames are skipped, and missing knuckles are
// skipped only when knucklesOptional is set.
void bonesAndKnuckles(Model& model, const SeedCalib& seed, const FingerTriples& bones_mm, bool knucklesOptional)
{
    for (int f = 0; f < kFingerCount && seed.has_palm_mcp; ++f) {
        const std::string name = fingerName(f) + "_abduction_joint";
        const auto joint = model.findJoint(name);
        if (!joint) {
            if (knucklesOptional) {
                continue;
            }
            // Called for its exception: the lookup has just failed, so this throws the error that
            // names the joint.
            requireJoint(model, name);
        }
        model.jointPlacements[*joint].translation = seed.palm_mcp_m.row(f).transpose();
    }
    for (int f = 0; f < kFingerCount; ++f) {
        const std::string finger = fingerName(f);
        // Bone 0 is the offset to the middle joint and bone 1 the offset to the distal joint; bone
        // 2 reaches the tip frames below.
        for (const auto& [suffix, bone] : {std::pair{"_middle_joint", 0}, std::pair{"_distal_joint", 1}}) {
            const kin::JointIndex joint = requireJoint(model, finger + suffix);
            scaleJoint(model, joint, model.jointPlacements[joint], bones_mm(f, bone) * kMmToM);
        }
        for (const char* suffix : {"_tip_joint", "_tip_link"}) {
            if (const auto frame = model.findFrame(finger + suffix)) {
                scaleFrame(model, *frame, model.frames[*frame].placement, bones_mm(f, 2) * kMmToM);
            }
        }
    }
}

} // namespace

// The returned reference stays valid for the life of the process: entries are held by pointer,
// never erased, and the map is never destroyed. A file is read once per path spelling, so later
// edits to it are not seen.
const Model& urdf_model_template(const std::string& path)
{
    static std::mutex mutex;
    static auto* cache = new std::unordered_map<std::string, std::unique_ptr<const Model>>();
    const std::string key = path.empty() ? std::string(kEmbeddedUrdfName) : path;
    // Held during parsing too, so two threads asking for the same path cannot both build it; a
    // parse that throws stores nothing and the next call tries again.
    const std::lock_guard<std::mutex> lock(mutex);
    auto found = cache->find(key);
    if (found == cache->end()) {
        auto model = std::make_unique<const Model>(
            key == kEmbeddedUrdfName ? kin::buildModelFromUrdfString(std::string(calibengine::embedded::urdf_xml()))
                                     : kin::buildModelFromUrdfFile(key));
        found = cache->emplace(key, std::move(model)).first;
    }
    return *found->second;
}

// Works on a copy, so the shared template stays unchanged. The result has the seed's own bone
// lengths and no coil frames, and a URDF without some knuckle joint is accepted.
Model build_model_with_bones(const std::string& urdf_path, const SeedCalib& seed)
{
    Model model = urdf_model_template(urdf_path);
    bonesAndKnuckles(model, seed, seed.bone_lengths_mm, true);
    return model;
}

// Here a missing knuckle joint is an error when the seed has palm positions.
void apply_bones_to_model(Model& model, const SeedCalib& seed, const FingerTriples& bones_mm)
{
    bonesAndKnuckles(model, seed, bones_mm, false);
}

// Appends five new frames, so it belongs once on each fresh model. The identity rotation means a
// coil frame shares the axes of its distal joint. If a name is missing, the exception leaves the
// frames added so far in the model.
void add_coil_frames(Model& model, const SeedCalib& seed, const FingerTriples& bones_mm,
                     std::array<int, kFingerCount>& coil_frame)
{
    for (int f = 0; f < kFingerCount; ++f) {
        const std::string finger = fingerName(f);
        kin::Frame frame;
        frame.name = finger + "_coil_frame";
        frame.parentJoint = requireJoint(model, finger + "_distal_joint");
        frame.parentFrame = requireFrame(model, finger + "_distal_link");
        frame.placement = kin::Transform(Eigen::Matrix3d::Identity(), coilVectorM(seed, f, bones_mm(f, 2)));
        frame.type = kin::FrameType::OperationalFrame;
        coil_frame[static_cast<std::size_t>(f)] = static_cast<int>(model.addFrame(frame));
    }
}

// Adds to the present translation, so it must follow add_coil_frames and run only once per
// placement; a second call would count the offsets twice.
void apply_coil_wear_xyz(Model& model, const std::array<int, kFingerCount>& coil_frame, const SeedCalib& seed,
                         const FingerTriples& coil_xyz_m)
{
    for (int f = 0; f < kFingerCount; ++f) {
        kin::Transform& placement = model.frames.at(static_cast<std::size_t>(coil_frame[static_cast<std::size_t>(f)])).placement;
        const Eigen::Vector3d offset = (seed.coil_offset_pos_m.row(f) + coil_xyz_m.row(f)).transpose();
        placement.translation += placement.rotation * offset;
    }
}

// Works on local objects and moves them out only at the end, so a failure leaves both outputs as
// they were. A missing name or an unsupported joint is reported through error; exceptions of other
// types pass on to the caller.
bool build_calib_model(const std::string& urdf_path, const StagedCalibParams& params, Model* out_model,
                       CalibIkLayout* out_layout, std::string* error)
{
    if (out_model == nullptr || out_layout == nullptr) {
        return calibengine::fail(error, "null model/layout");
    }
    FingerTriples bones;
    params.bone_lengths_mm(bones);
    SeedCalib seed = params.seed;
    seed.bone_lengths_mm = bones;

    try {
        Model model = urdf_model_template(urdf_path);
        CalibIkLayout layout;
        apply_bones_to_model(model, seed, bones);
        add_coil_frames(model, seed, bones, layout.coil_frame);
        apply_coil_wear_xyz(model, layout.coil_frame, seed, params.finger_vectors);

        // Indices are resolved by name once here, so that later geometry updates need no lookups.
        layout.nq = model.nq;
        for (std::size_t k = 0; k < kThumbJoints.size(); ++k) {
            layout.thumb_q[k] = idx_q(model, std::string("thumb_") + kThumbJoints[k] + "_joint");
        }
        for (int k = 0; k < 4; ++k) {
            const std::string finger = fingerName(k + 1);
            const auto i = static_cast<std::size_t>(k);
            layout.proximal_q[i] = idx_q(model, finger + "_proximal_joint");
            layout.abduction_q[i] = idx_q(model, finger + "_abduction_joint");
            layout.roll_q[i] = idx_q(model, finger + "_roll_joint");
            layout.middle_q[i] = idx_q(model, finger + "_middle_joint");
            layout.distal_q[i] = idx_q(model, finger + "_distal_joint");
        }
        for (int f = 0; f < kFingerCount; ++f) {
            const std::string finger = fingerName(f);
            const auto i = static_cast<std::size_t>(f);
            layout.abduction_joint[i] = requireJoint(model, finger + "_abduction_joint");
            layout.middle_joint[i] = requireJoint(model, finger + "_middle_joint");
            layout.distal_joint[i] = requireJoint(model, finger + "_distal_joint");
            const auto tipJoint = model.findFrame(finger + "_tip_joint");
            const auto tipLink = model.findFrame(finger + "_tip_link");
            layout.has_tip_joint_frame[i] = tipJoint.has_value();
            layout.has_tip_link_frame[i] = tipLink.has_value();
            // Index 0 is only a filler when the frame is absent; check the has_ flag before using
            // it.
            layout.tip_joint_frame[i] = tipJoint.value_or(0);
            layout.tip_link_frame[i] = tipLink.value_or(0);
        }
        layout.q_lower = model.lowerPositionLimit;
        layout.q_upper = model.upperPositionLimit;
        for (int k = 0; k < layout.nq; ++k) {
            // A joint whose limits coincide, such as 0 and 0, would be frozen by them, so it gets
            // the range -pi to pi in the layout. The model keeps its own limits.
            if (std::abs(layout.q_upper[k] - layout.q_lower[k]) < kMinJointRangeRad) {
                layout.q_lower[k] = -kPi;
                layout.q_upper[k] = kPi;
            }
        }
        *out_model = std::move(model);
        *out_layout = std::move(layout);
    } catch (const kin::UnsupportedJointError&) {
        return calibengine::fail(error, "hand URDF nq!=nv; calib IK assumes all-revolute");
    } catch (const MissingName& e) {
        return calibengine::fail(error, e.what());
    }
    return true;
}

// An empty list means all five fingers, while the palm step moves all five knuckles whatever the
// list says. An unknown name throws after the palm and the fingers before it have been changed.
// Kinematics are not recomputed, so an FkMemo on this model has to be invalidated before its next
// use with an unchanged q.
void apply_params_geometry(Model& model, const CalibIkLayout& layout, const StagedCalibParams& params,
                           const Model& template_model, const std::vector<std::string>& fingers)
{
    FingerTriples bones;
    params.bone_lengths_mm(bones);
    if (params.seed.has_palm_mcp) {
        applyPalm(model, layout, params.seed);
    }
    if (fingers.empty()) {
        for (int f = 0; f < kFingerCount; ++f) {
            applyFingerFromTemplate(model, layout, params, bones, f, template_model);
        }
        return;
    }
    for (const std::string& name : fingers) {
        applyFingerFromTemplate(model, layout, params, bones, finger_index(name), template_model);
    }
}

// Takes an index, and one out of range changes nothing, where the version with names throws.
// with_palm still moves the knuckles of all fingers, not just this one.
void apply_params_geometry_fi(Model& model, const CalibIkLayout& layout, const StagedCalibParams& params,
                              int finger, const Model& template_model, bool with_palm)
{
    if (finger < 0 || finger >= kFingerCount) {
        return;
    }
    FingerTriples bones;
    params.bone_lengths_mm(bones);
    if (with_palm && params.seed.has_palm_mcp) {
        applyPalm(model, layout, params.seed);
    }
    applyFingerFromTemplate(model, layout, params, bones, finger, template_model);
}

Eigen::VectorXd neutral_q(const Model& model) { return Eigen::VectorXd::Zero(model.nq); }

// Relies on one configuration value per joint, with joint 0 holding none: joint 7 reads q[6].
int idx_q(const Model& model, const std::string& joint_name)
{
    const kin::JointIndex joint = requireJoint(model, joint_name);
    if (joint == 0) {
        throw MissingName("hand URDF joint " + joint_name + " has no configuration");
    }
    return static_cast<int>(joint) - 1;
}

// Accepts pinky as another name for index 4; an unknown name throws.
int finger_index(const std::string& name)
{
    for (int f = 0; f < kFingerCount; ++f) {
        if (name == kCalibFingerNames[static_cast<std::size_t>(f)]) {
            return f;
        }
    }
    if (name == "pinky") {
        return 4;
    }
    throw std::runtime_error("unknown finger: " + name);
}

int finger_coil_index(const std::string& name) { return finger_index(name); }

// Position within the four-finger arrays of the layout, one less than finger_index. Only names
// from the table match, and the thumb throws.
int four_finger_index(const std::string& name)
{
    for (int f = 1; f < kFingerCount; ++f) {
        if (name == kCalibFingerNames[static_cast<std::size_t>(f)]) {
            return f - 1;
        }
    }
    throw std::runtime_error("not a four-finger: " + name);
}

// Gives six indices for the thumb and five for the others, in the fixed order abduction, proximal,
// roll, middle, distal, with middle_roll before distal on the thumb.
std::vector<int> finger_q_indices(const CalibIkLayout& layout, const std::string& finger)
{
    if (finger == "thumb") {
        return {layout.thumb_q.begin(), layout.thumb_q.end()};
    }
    const auto k = static_cast<std::size_t>(four_finger_index(finger));
    return {layout.abduction_q[k], layout.proximal_q[k], layout.roll_q[k], layout.middle_q[k], layout.distal_q[k]};
}

// (0, 3, 4) with length 10 becomes (0, 6, 8). A vector of 1e-9 or shorter has no usable direction
// and is replaced by +z.
Eigen::Vector3d scaled_translation(const Eigen::Vector3d& v, double length)
{
    const double n = v.norm();
    if (n > kMinOffsetLengthM) {
        return v / n * length;
    }
    return Eigen::Vector3d::UnitZ() * length;
}

// Overwrites the kinematics in data, so a memo sharing it no longer matches. Either output may be
// null.
void frame_placement(const Model& model, Data& data, const Eigen::VectorXd& q, const std::string& frame_name,
                     Eigen::Matrix3d* rotation, Eigen::Vector3d* translation)
{
    const kin::FrameIndex frame = requireFrame(model, frame_name);
    kin::framesForwardKinematics(model, data, q);
    if (rotation != nullptr) {
        *rotation = data.oMf[frame].rotation;
    }
    if (translation != nullptr) {
        *translation = data.oMf[frame].translation;
    }
}

void distal_world_placements(const Model& model, Data& data, const Eigen::VectorXd& q,
                             std::array<Eigen::Matrix3d, kFingerCount>& R,
                             std::array<Eigen::Vector3d, kFingerCount>& t)
{
    std::array<kin::FrameIndex, kFingerCount> frames{};
    // All names are looked up before the kinematics run, so a missing link throws with data, R and
    // t untouched, and one pass serves all five fingers.
    for (int f = 0; f < kFingerCount; ++f) {
        frames[static_cast<std::size_t>(f)] = requireFrame(model, fingerName(f) + "_distal_link");
    }
    kin::framesForwardKinematics(model, data, q);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        R[f] = data.oMf[frames[f]].rotation;
        t[f] = data.oMf[frames[f]].translation;
    }
}

// The offset lies on y when dorsal is nonzero and on x otherwise; along_a is measured back from
// the far end of the bone, so 0 puts the coil at z = length_L. The result has the unit of the
// inputs.
Eigen::Vector3d coil_local(int dorsal, double along_a, double offset_d, double length_L)
{
    return dorsal != 0 ? Eigen::Vector3d(0.0, offset_d, length_L - along_a)
                       : Eigen::Vector3d(offset_d, 0.0, length_L - along_a);
}

Eigen::Vector4d R_to_quat_wxyz(const Eigen::Matrix3d& R) { return kin::quatWxyzFromRotation(R); }

} // namespace tv_calib
