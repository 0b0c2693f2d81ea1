/*
 * Estimates the base translation by comparing the measured coil positions of the four fingers with
 * where the model puts them, for an open hand and a fist. run_stage2 first respaces the knuckles
 * in a working copy of the seed, then builds the model from it, takes a geometric estimate and,
 * given a configuration, refines that by fitting both poses with IK. Comparisons are made in
 * right-hand form: a left hand's x is negated on the way in and restored in the result. Range
 * errors travel as exceptions and become error text in run_stage2, or a return to the first
 * estimate during refinement.
 */
#include "stages/stage2_base.h"

#include "frontend/failure.h"
#include "frontend/fixed_text.h"
#include "stages/stage1_tilt.h"
#include "stages/coil_prediction.h"
#include "stages/observation_transforms.h"
#include "stages/reusable_frame_ik.h"

#include <cmath>
#include <stdexcept>

namespace tv_calib {
namespace {

using calibengine::fail;

constexpr double kMinBaseZM = 0.05;
constexpr double kMaxBaseZM = 0.09;
constexpr std::size_t kMaxRangeTextBytes = 159;
// These shares place the knuckles along x as fractions of the span: index 0.531, middle 0.166,
// ring -0.166 and little -0.469. The two knuckle steps are distances from the index, not from the
// neighbouring finger.
constexpr double kKnuckleSpanPerFistWidth = 1.25;
constexpr double kIndexKnuckleShare = 0.5310344827586206;
constexpr double kMiddleKnuckleStep = 0.36551724137931035;
constexpr double kRingKnuckleStep = 0.6965517241379311;
constexpr double kMinKnuckleStepMm = 10.0;
constexpr double kMaxKnuckleStepMm = 38.0;

// Five joints for each of the four fingers, then six for the thumb. The blocks follow the model's
// order, with little before middle, and must not be rearranged to match the coil rows.
constexpr double kFistQ[26] = {
    -0.0929350033402443, 1.4283270835876465, 0.0, 1.5707963705062866, 1.2255722284317017, // index
    0.2759124338626862, 1.3314512968063354, 0.0, 1.4459221363067627, 1.076357364654541, // little
    0.0486233159899712, 1.5685569047927856, 0.0, 1.5507947206497192, 1.187803864479065, // middle
    0.1834199279546738, 1.5244860649108887, 0.0, 1.5486440658569336, 1.0997955799102783, // ring
    0.1723495274782181, -0.2322934567928314, 0.3313663303852081, 1.1230214834213257, 0.0,
    0.2158835828304291}; // thumb

std::string lowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Rows 1..4 of P rotated by R, x negated for a left hand.
FourFingerRows mirroredRows(const Eigen::Matrix3d& R, const FingerTriples& P, const std::string& hand)
{
    FourFingerRows rows = (R * P.bottomRows<4>().transpose()).transpose();
    if (hand == "left") {
        rows.col(0) = -rows.col(0);
    }
    return rows;
}

// Applies to a translation the flip that mirroredRows applies to coil rows, so that the two can be
// added.
Eigen::RowVector3d mirrored(const Eigen::Vector3d& v, const std::string& hand)
{
    return Eigen::RowVector3d(hand == "left" ? -v.x() : v.x(), v.y(), v.z());
}

// Divides by the 12 coordinates, not the 4 points: if each coordinate is off by 2 mm, the result
// is 2 mm.
double rms12(const FourFingerRows& a, const FourFingerRows& b) { return std::sqrt((a - b).squaredNorm() / 12.0); }

// The model's coils of fingers 1..4 at q, from the distal links and the seed's coil geometry.
FourFingerRows modelCoilRows(const Model& model, Data& data, const SeedCalib& seed, const Eigen::VectorXd& q)
{
    std::array<Eigen::Matrix3d, kFingerCount> R;
    std::array<Eigen::Vector3d, kFingerCount> t;
    distal_world_placements(model, data, q, R, t);
    double along[kFingerCount], dorsal[kFingerCount], dip[kFingerCount];
    // The seed holds millimetres and the kinematics metres. The third bone length is read from the
    // seed, so the model passed in should have been built with the same bones.
    for (int f = 0; f < kFingerCount; ++f) {
        along[f] = seed.coil_along_bone_mm[f] / 1000.0;
        dorsal[f] = seed.coil_dorsal_offset_mm[f] / 1000.0;
        dip[f] = seed.bone_lengths_mm(f, 2) / 1000.0;
    }
    return predict_coil_model_world(R, t, along, dorsal, dip, &seed.coil_offset_pos_m).bottomRows<4>();
}

// Re-derives the knuckles' x from the fist's index-to-little width (y and z kept).
bool knuckleStep(const FingerTriples& fistMean, const Eigen::Matrix3d& R_tilt, SeedCalib& seed, std::string* error)
{
    // A seed without a knuckle table is left as it is, and that counts as success.
    if (!seed.has_palm_mcp) {
        return true;
    }
    // No mirroring is needed for a left hand, since only the absolute index-to-little distance is
    // used.
    const FourFingerRows F = (R_tilt * fistMean.bottomRows<4>().transpose()).transpose();
    const double a = std::abs(F(0, 0) - F(3, 0)) * kKnuckleSpanPerFistWidth;
    if (!std::isfinite(a) || a <= 0.0) {
        return fail(error, "Stage2 MCP span from fist index/little coils is not a width");
    }
    // A fist width of 64 mm gives a span of 80 mm and x values of about 42.5, 13.2, -13.2 and
    // -37.5 mm.
    const double index = kIndexKnuckleShare * a;
    const double x[4] = {index, index - kMiddleKnuckleStep * a, index - kRingKnuckleStep * a, index - a};
    for (int k = 0; k < 4; ++k) {
        seed.palm_mcp_m(k + 1, 0) = x[k];
    }
    // The gaps are fixed fractions of the span (0.366, 0.331, 0.303), so this really limits the
    // span to about 33-104 mm, or a fist width of about 26-83 mm. The table is already changed
    // when this fails; the caller then drops its working copy.
    for (int k = 0; k < 3; ++k) {
        const double stepMm = std::abs(x[k] - x[k + 1]) * 1000.0;
        if (stepMm < kMinKnuckleStepMm || stepMm > kMaxKnuckleStepMm) {
            return fail(error, "Stage2 knuckle spacing (mm) outside 10-38 mm");
        }
    }
    return true;
}

} // namespace

Eigen::Vector3d estimate_base_t_geometric(const Eigen::Matrix3d& R, const FingerTriples& P_open,
                                          const FingerTriples& P_fist, const FourFingerRows& M_open,
                                          const FourFingerRows& M_fist, const std::string& hand, bool check_range)
{
    const std::string h = lowerAscii(hand);
    const FourFingerRows O_open = mirroredRows(R, P_open, h);
    const FourFingerRows O_fist = mirroredRows(R, P_fist, h);
    // Each pose contributes the distance between the two centroids and counts for half. If the
    // open hand asks for 68 mm in z and the fist for 72, t_z is 70 and passes the range check.
    Eigen::Vector3d t = 0.5 * ((M_open.colwise().mean() - O_open.colwise().mean()) +
                               (M_fist.colwise().mean() - O_fist.colwise().mean()))
                                  .transpose();
    // A non-finite t_z is out of range too: it must not pass as a base.
    if (check_range && !(t.z() >= kMinBaseZM && t.z() <= kMaxBaseZM)) {
        std::string text = "base t_z=" + calibengine::fixed_text(t.z() * 1000.0, 1) + " mm outside " +
                           calibengine::fixed_text(kMinBaseZM * 1000.0, 0) + "\u2013" +
                           calibengine::fixed_text(kMaxBaseZM * 1000.0, 0) +
                           " mm: the transmitter is not sitting on the back of this glove";
        // The text is cut by bytes, which matters only when the number is extremely long.
        if (text.size() > kMaxRangeTextBytes) {
            text.resize(kMaxRangeTextBytes);
        }
        throw std::runtime_error(text);
    }
    // Undoes the mirroring of the input rows. The range check can come before this because the
    // flip leaves z alone.
    if (h == "left") {
        t.x() = -t.x();
    }
    return t;
}

// Two models are in play: one built here for the fit, and the caller's, which turns the fitted
// joints into coil positions. Joint vectors pass between them, so both must have the same joint
// order and count.
Eigen::Vector3d retarget_t_ik(const std::string& urdf_path, const SeedCalib& seed, const Eigen::Matrix3d& R,
                              const Eigen::Vector3d& t0, const FingerTriples& P_open, const FingerTriples& P_fist,
                              const Eigen::Matrix<double, 5, 4>& Q_open, const Eigen::Matrix<double, 5, 4>& Q_fist,
                              const CalibIkConfig& config, Model& model, Data& data)
{
    try {
        const std::string h = lowerAscii(seed.hand);
        const Eigen::VectorXd q0 = neutral_q(model);
        const Eigen::VectorXd qF = load_q_fist_mean(seed.hand);

        StagedCalibParams params;
        params.seed = seed;
        params.base_R = R;
        params.base_pos_m = t0;
        params.init_defaults();
        params.finger_flags = {};
        Model ikModel;
        CalibIkLayout layout;
        if (!build_calib_model(urdf_path, params, &ikModel, &layout, nullptr)) {
            return t0;
        }
        Data ikData(ikModel);
        // The fit follows coil positions alone. The quaternions are still needed as input to the
        // observation transform.
        CalibIkConfig positionsOnly = config;
        positionsOnly.inner_ik.w_rot = 0.0;
        // The thumb is not among the solved fingers, so the solver holds its joints at 0. No
        // reference pose is used, as the two fits are independent.
        ReusableFrameIk ik(ikModel, ikData, layout, positionsOnly, {"index", "middle", "ring", "little"}, false,
                           nullptr, false, false);
        // Both fits start far from a previous solution, so the larger of the two iteration limits
        // applies.
        const int iterations = std::max(config.inner_ik.max_iters, config.inner_ik.warmup_max_iters);

        // Packs the five fingers into one flat row each for positions and quaternions, the shape
        // the transform rewrites in place, then unpacks them for the solver. t0 serves as the base
        // here, so the fitted joints depend on the first estimate.
        const auto fit = [&](const FingerTriples& P, const Eigen::Matrix<double, 5, 4>& Q, const Eigen::VectorXd& qInit) {
            Eigen::MatrixXd pos(1, 15);
            Eigen::MatrixXd quats(1, 20);
            for (int k = 0; k < kFingerCount; ++k) {
                pos.block<1, 3>(0, 3 * k) = P.row(k);
                quats.block<1, 4>(0, 4 * k) = Q.row(k);
            }
            tx_to_ik_observations(pos, quats, R, t0, seed.coil_offset_rpy_deg, h, &seed.coil_tx_bias_m);
            CoilPositions p;
            CoilQuats q;
            for (int k = 0; k < kFingerCount; ++k) {
                p.row(k) = pos.block<1, 3>(0, 3 * k);
                q.row(k) = quats.block<1, 4>(0, 4 * k);
            }
            // Must be a copy: solve() returns its own vector, and the fist fit would otherwise
            // overwrite the open-hand result.
            return Eigen::VectorXd(ik.solve(p, q, qInit, nullptr, iterations));
        };
        const Eigen::VectorXd qOpen = fit(P_open, Q_open, q0);
        // Starting from the fixed fist pose instead of the open-hand result puts the solver near a
        // curled solution.
        const Eigen::VectorXd qFist = fit(P_fist, Q_fist, qF);
        // The raw measurements are used again with the fitted model rows. A refined t_z out of
        // range throws here, and the catch below then keeps t0.
        return estimate_base_t_geometric(R, P_open, P_fist, modelCoilRows(model, data, seed, qOpen),
                                         modelCoilRows(model, data, seed, qFist), h, true);
    } catch (const std::exception&) {
        return t0;
    }
}

Eigen::VectorXd load_q_fist_mean(const std::string& hand)
{
    // The hand is only checked: left and right receive the same angles.
    const std::string h = lowerAscii(hand);
    if (h != "left" && h != "right") {
        throw std::runtime_error("hand must be left|right, got " + hand);
    }
    return Eigen::Map<const Eigen::VectorXd>(kFistQ, 26);
}

Eigen::Matrix<double, 5, 4> quat_at_frame(const calibengine::CalibSession& session, int frame)
{
    Eigen::Matrix<double, 5, 4> out = Eigen::Matrix<double, 5, 4>::Zero();
    // A frame takes 20 values, four for each finger. Frame 2 needs at least 60 in the array, and
    // its finger 3 starts at 40 + 12 = 52.
    if (frame < 0 || frame >= session.n_frames ||
        session.coil_quat_wxyz.size() < 20 * (static_cast<std::size_t>(frame) + 1)) {
        return out;
    }
    for (int k = 0; k < kFingerCount; ++k) {
        out.row(k) = Eigen::RowVector4d(&session.coil_quat_wxyz[20 * static_cast<std::size_t>(frame) + 4 * k]);
    }
    return out;
}

// The seed itself is not changed, and out is written only after the last check has passed, so a
// failure leaves it untouched.
bool run_stage2(const calibengine::CalibSession& open, const calibengine::CalibSession& fist, const SeedCalib& seed,
                const std::string& urdf_path, const Eigen::Matrix3d& R_tilt, const double coil_rot_rpy_deg[5][3],
                const CalibIkConfig* config, Stage2Result* out, std::string* error)
{
    if (out == nullptr) {
        return fail(error, "calib: null out");
    }
    SeedCalib work = seed;
    work.base_R = R_tilt;
    for (int k = 0; k < kFingerCount; ++k) {
        work.coil_offset_rpy_deg.row(k) << coil_rot_rpy_deg[k][0], coil_rot_rpy_deg[k][1], coil_rot_rpy_deg[k][2];
    }
    StaticWindowResult openWindow, fistWindow;
    if (!static_window_of(open, config, &openWindow, error) || !static_window_of(fist, config, &fistWindow, error)) {
        return false;
    }
    const std::string h = lowerAscii(seed.hand);
    // Must come before the model is built, which takes its knuckles from the working copy.
    if (!knuckleStep(fistWindow.mean_pos_m, R_tilt, work, error)) {
        return false;
    }

    Model model = build_model_with_bones(urdf_path, work);
    Data data(model);
    const Eigen::VectorXd q0 = neutral_q(model);
    const Eigen::VectorXd qF = load_q_fist_mean(seed.hand); // a hand other than left/right throws out
    const FourFingerRows M0 = modelCoilRows(model, data, work, q0);
    const FourFingerRows MF = modelCoilRows(model, data, work, qF);

    Eigen::Vector3d t;
    // Without a configuration the geometric estimate is final. With one, a refinement that fails
    // returns the estimate passed in, so it cannot make the stage fail.
    try {
        t = estimate_base_t_geometric(R_tilt, openWindow.mean_pos_m, fistWindow.mean_pos_m, M0, MF, h, true);
        if (config != nullptr) {
            t = retarget_t_ik(urdf_path, work, R_tilt, t, openWindow.mean_pos_m, fistWindow.mean_pos_m,
                              quat_at_frame(open, openWindow.first), quat_at_frame(fist, fistWindow.first), *config,
                              model, data);
        }
    } catch (const std::exception& e) {
        return fail(error, e.what());
    }

    const FourFingerRows O_open = mirroredRows(R_tilt, openWindow.mean_pos_m, h);
    const FourFingerRows O_fist = mirroredRows(R_tilt, fistWindow.mean_pos_m, h);
    // The measured rows are mirrored for a left hand, so both translations must be too: a base x
    // of 4 mm is added as -4 mm.
    const Eigen::RowVector3d s = mirrored(seed.base_pos_m, h);
    const Eigen::RowVector3d f = mirrored(t, h);
    // Seed and new base are scored at the same two poses, neutral and fixed fist, each score being
    // the sum of two RMS values in metres. A refined base was fitted at other joint angles, so it
    // may score worse here than the geometric one.
    const double rmsSeed = rms12(M0, O_open.rowwise() + s) + rms12(MF, O_fist.rowwise() + s);
    const double rmsFit = rms12(M0, O_open.rowwise() + f) + rms12(MF, O_fist.rowwise() + f);

    out->R_tilt = R_tilt;
    out->base_pos_m = t;
    out->bone_lengths_mm = seed.bone_lengths_mm;
    out->finger_inputs = work.coil_offset_rpy_deg;
    out->scales = {1.0, 1.0, 1.0, 1.0};
    // fit_error holds the score of the seed's base and fit_cost that of the new one, so comparing
    // them shows what the stage gained.
    out->fit_error = rmsSeed;
    out->fit_cost = rmsFit;
    // Taken from the working copy, so later users get the respaced x values, while the bone
    // lengths above pass through unchanged.
    out->has_palm_mcp = work.has_palm_mcp;
    out->palm_mcp_m = work.palm_mcp_m;
    return true;
}

} // namespace tv_calib
