/*
 * Makes coupling matrices with a known answer: a calibration and a pose go through the dipole
 * field model, then bias and crosstalk are added. Noise is a separate step on the finished matrix.
 * Poses come from a random draw or a circular trajectory, in metres, while the gate limits and the
 * rigid output offset are in millimetres.
 */
#include "glove_stream/coupling_synth.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <cmath>

namespace glove_stream {

using namespace tavelin_magsensor;

namespace {

// Fills the values derived from K_rx, so it must run after K_rx has its final value. K_avg is the
// root mean square of the row norms, which is 1 for an identity receiver.
void finishReceiver(CalibParams& params)
{
    params.K_rx_inv = params.K_rx.inverse();
    params.K_avg = std::sqrt(params.K_rx.squaredNorm() / 3.0);
}

rot::Quat toQuat(const Eigen::Quaterniond& q) { return {q.x(), q.y(), q.z(), q.w()}; }

} // namespace

CalibParams idealCalib()
{
    CalibParams params;
    params.M_tx.setIdentity();
    finishReceiver(params);
    return params;
}

CalibParams realisticCalib()
{
    CalibParams params;
    params.M_tx << 1.02, 0.015, -0.02,
                   0.01, 0.97, 0.012,
                   -0.018, 0.025, 1.01;
    params.n_exp << 3.021, 3.014, 3.027;
    params.c_y << 0.0005, 0.0042, -0.0003;
    params.c_z << -0.0004, 0.0002, 0.0039;
    params.d_ry << 0.0003, 0.0021, 0.0001;
    params.d_rz << -0.0002, 0.0004, 0.0019;
    params.bias << 0.6, -0.4, 0.3;
    params.C_elec << 0.8, -0.3, 0.5,
                     0.2, -0.6, 0.4,
                     -0.5, 0.7, 0.1;
    params.K_rx << 1.05, 0.03, -0.02,
                   -0.015, 0.96, 0.025,
                   0.02, -0.01, 1.02;
    params.K_rx_aux << 1.0, 0.01, 0.0,
                       -0.008, 1.0, 0.005,
                       0.0, 0.004, 1.0;
    for (int i = 0; i < 3; ++i) {
        const double a = 1.5e-3 * (i + 1), b = -0.8e-3 * (2 - i), c = 0.6e-3, d = -0.4e-3 * i, e = 0.9e-3;
        // Symmetric with zero trace, whatever a and b are: for i = 0 the diagonal is 0.0015,
        // -0.0016 and 0.0001.
        params.Q_quad[i] << a, c, d, c, b, e, d, e, -(a + b);
    }
    for (int j = 0; j < 21; ++j) {
        params.O3[j] = 1e-4 * std::sin(1.7 * j + 0.3);
    }
    const Eigen::Matrix3d turn = Eigen::AngleAxisd(0.2, Eigen::Vector3d(0.1, 0.2, 1.0).normalized()).toRotationMatrix();
    params.T_pos_rigid.topLeftCorner<3, 3>() = turn;
    params.T_pos_rigid.block<3, 1>(0, 3) << 4.0, -3.0, 2.0;
    params.R_att_rigid = Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitX()).toRotationMatrix();
    finishReceiver(params);
    return params;
}

CouplingMatrix synthCoupling(const CalibParams& params, const CoilPose& pose)
{
    const DipoleFieldModel model = makeDipoleFieldModel(params, kCoilFieldRule);
    const CouplingMatrix predicted = predictCoupling(model, pose.positionM, rot::toMatrix(rot::normalized(pose.quat)));
    // The bias is one value per receiver axis, repeated over the three columns; the crosstalk has
    // its own value for each element.
    return predicted + params.bias.replicate<1, 3>() + params.C_elec;
}

CouplingMatrix CouplingNoise::apply(const CouplingMatrix& clean)
{
    // Scales with the matrix's own root mean square, so the relative noise is the same near and
    // far, and a zero matrix stays zero.
    const double sigma = fraction_ * std::sqrt(clean.squaredNorm() / 9.0);
    CouplingMatrix noisy = clean;
    for (int i = 0; i < 9; ++i) {
        noisy.data()[i] += sigma * normal_(rng_);
    }
    return noisy;
}

rot::Quat randomQuat(std::mt19937_64& rng)
{
    std::normal_distribution<double> normal(0.0, 1.0);
    return rot::normalized({normal(rng), normal(rng), normal(rng), normal(rng)});
}

CoilPose randomInGatePose(const CalibParams& params, std::mt19937_64& rng, double minDistanceMm,
                          double maxDistanceMm, double maxZMm)
{
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> distance(minDistanceMm, maxDistanceMm);
    const Eigen::Matrix3d rt = params.T_pos_rigid.topLeftCorner<3, 3>();
    const Eigen::Vector3d t = params.T_pos_rigid.block<3, 1>(0, 3);
    for (;;) {
        // Normalising three Gaussian values gives a direction without preference. The distance is
        // uniform in length, not in volume.
        const Eigen::Vector3d outMm = distance(rng) * Eigen::Vector3d(normal(rng), normal(rng), normal(rng)).normalized();
        // Draws again until the height fits, so maxZMm must lie above -maxDistanceMm or the loop
        // cannot end.
        if (outMm.z() > maxZMm) {
            continue;
        }
        CoilPose pose;
        // Undoes the output transform, out = R * p + t in millimetres; the transpose is the
        // inverse because R is a rotation.
        pose.positionM = rt.transpose() * (outMm - t) / 1000.0;
        pose.quat = randomQuat(rng);
        return pose;
    }
}

CoilPose CircularTrajectory::poseAt(int sampleIndex) const
{
    const double timeS = sampleIndex / rateHz;
    const double phase = 2.0 * M_PI * timeS / periodS;
    CoilPose pose;
    pose.positionM = centreM + radiusM * Eigen::Vector3d(std::cos(phase), std::sin(phase), 0.0);
    // Eigen's constructor takes w first, while rot::Quat keeps it last.
    const Eigen::Quaterniond start(startAttitude[3], startAttitude[0], startAttitude[1], startAttitude[2]);
    const Eigen::Quaterniond turn(Eigen::AngleAxisd(turnRateDps * rot::kDegToRad * timeS, turnAxis.normalized()));
    // Multiplying from the left turns about an axis fixed in space. With the defaults, sample 120
    // is at 1 s: half a circle, at (0.06, 0, -0.05), turned by 60 degrees.
    pose.quat = toQuat(turn * start);
    return pose;
}

} // namespace glove_stream
