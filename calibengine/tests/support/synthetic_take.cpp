#include "support/synthetic_take.h"

#include "frontend/embedded_documents.h"

#include <Eigen/Geometry>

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
    const double side = hand == "left" ? -1.0 : 1.0;
    const double basePosMm[5][3] = {{side * 40.0, -30.0, 60.0}, {side * 25.0, 10.0, 120.0}, {side * 5.0, 12.0, 125.0},
                                    {side * -15.0, 10.0, 118.0}, {side * -32.0, 5.0, 105.0}};
    Eigen::Quaterniond baseQuat[5];
    for (auto& q : baseQuat) {
        q = Eigen::Quaterniond(Eigen::Vector4d(noise(rng), noise(rng), noise(rng), noise(rng)).normalized());
    }
    const double dtNs = 1e9 / rateHz;
    for (std::size_t f = 0; f < frames; ++f) {
        take.seq.push_back(static_cast<std::int64_t>(1000 + f));
        take.monotonic_ns.push_back(5'000'000'000LL + static_cast<std::int64_t>(static_cast<double>(f) * dtNs));
        take.phase_id.push_back(1);
        for (int c = 0; c < 5; ++c) {
            for (int k = 0; k < 3; ++k) {
                take.coil_pos_mm.push_back(basePosMm[c][k] + 0.05 * noise(rng));
            }
            const Eigen::Quaterniond jitter(Eigen::AngleAxisd(
                0.002 * noise(rng), Eigen::Vector3d(noise(rng), noise(rng), noise(rng)).normalized()));
            const Eigen::Quaterniond q = baseQuat[c] * jitter;
            take.coil_quat_xyzw.insert(take.coil_quat_xyzw.end(), {q.x(), q.y(), q.z(), q.w()});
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
    const std::uint64_t n = take.frames();
    std::vector<ZipMember> members;
    const auto add = [&](const std::string& name, Bytes npy) {
        members.push_back(ZipMember{name + ".npy", std::move(npy), deflate, {}, {}, {}, {}});
    };
    add("schema_version", npy_i8({}, {2}));
    add("hand", npy_text(take.hand, 16));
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

void set_member(std::vector<ZipMember>* members, const std::string& name, Bytes npy)
{
    for (ZipMember& m : *members) {
        if (m.name == name + ".npy") {
            m.data = std::move(npy);
            return;
        }
    }
    members->push_back(ZipMember{name + ".npy", std::move(npy), false, {}, {}, {}, {}});
}

void remove_member(std::vector<ZipMember>* members, const std::string& name)
{
    members->erase(std::remove_if(members->begin(), members->end(),
                                  [&](const ZipMember& m) { return m.name == name + ".npy"; }),
                   members->end());
}

} // namespace calibengine::test
