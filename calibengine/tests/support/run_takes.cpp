/*
 * Packs one hand's set of takes into zip archives and returns their paths, with file names led by
 * the hand. The open-hand and repeated-fist takes are generated from one shared scene, so they
 * describe the same setup, while the plain static takes need only the hand. Tilt and gyro bias are
 * cleared on that scene before any take reads it.
 */
#include "support/run_takes.h"

#include "support/synthetic_take.h"

namespace calibengine::test {
namespace {

constexpr double kRateHz = 120.0;
constexpr std::size_t kLongFrames = 1200; // 10 s
constexpr std::size_t kShortFrames = 360; // 3 s
constexpr double kOmegaThreshDps = 30.0;

std::string write_take(const std::string& dir, const std::string& name, const RuntimeTake& take)
{
    const std::string path = dir + "/" + name;
    write_bytes(path, zip_archive(take_members(take, true)));
    return path;
}

} // namespace

RunTakes write_run_takes(const std::string& dir, const std::string& hand)
{
    CoilRotScene scene = coil_rot_scene(hand, 21);
    scene.R_tilt.setIdentity();
    scene.gyro_bias_dps.setZero();
    std::array<std::int32_t, 5> above{};
    RunTakes takes;
    takes.open = write_take(dir, hand + "_open.npz", open_static_take(scene, kLongFrames, kRateHz, 22));
    takes.fist = write_take(dir, hand + "_fist.npz", static_take(kShortFrames, kRateHz, hand, 23));
    takes.repeatedFist = write_take(dir, hand + "_repeated_fist.npz",
                                    repeated_fist_take(scene, kLongFrames, kRateHz, 24, kOmegaThreshDps, &above));
    takes.thumb = write_take(dir, hand + "_thumb.npz", static_take(kShortFrames, kRateHz, hand, 25));
    const char* partners[4] = {"index", "middle", "ring", "pinky"};
    for (int i = 0; i < 4; ++i) {
        // Pinch i uses seed 26 + i, that is 26 to 29, following on from 21 to 25 above so that no
        // two takes share one.
        takes.pinch[i] = write_take(dir, hand + "_pinch_" + partners[i] + ".npz",
                                    static_take(kShortFrames, kRateHz, hand, 26 + static_cast<std::uint64_t>(i)));
    }
    return takes;
}

} // namespace calibengine::test
