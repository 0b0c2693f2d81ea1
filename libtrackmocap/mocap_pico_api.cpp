/*
 * Forwards the public calls to an Impl and keeps exceptions from crossing the library boundary
 * after construction. Setters run inside guarded, which swallows a failure, while getters fall
 * back to an empty result. MocapEnvironment::system supplies the real clocks and arm solver to
 * each Impl, both at construction and on reset.
 */
#include "trackmocap/mocap_pico_api.h"

#include <chrono>

#include "arm_inverse_kinematics.h"
#include "mocap_constants.h"
#include "mocap_frame_builder.h"
#include "mocap_pico_impl.h"

namespace kst::mocap {

MocapEnvironment MocapEnvironment::system() {
  MocapEnvironment env;
  env.wallTicks100ns = [] {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    // Callers rely on the 100 ns unit: Impl divides by 10 for microseconds and by 10000 for
    // milliseconds.
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  // Used for the age of glove data, which must not jump when the wall clock is adjusted.
  env.steadyNs = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  env.makeArmSolve = [] { return std::make_unique<pico::ArmInverseKinematics>(); };
  return env;
}

namespace {
// Nothing escapes the library: a failed call leaves the state as the last good step left it.
template <typename Step>
void guarded(Step&& step) {
  try {
    step();
  } catch (...) {
  }
}
}  // namespace

MocapPicoApi::MocapPicoApi() : impl_(new Impl(MocapEnvironment::system())) {}

MocapPicoApi::~MocapPicoApi() { delete impl_; }

void MocapPicoApi::reset() {
  guarded([this] {
    // Built before the old one is deleted: if this throws, guarded swallows it and impl_ still
    // points to a live object.
    Impl* fresh = new Impl(MocapEnvironment::system());
    delete impl_;
    impl_ = fresh;
  });
}

void MocapPicoApi::set_hmd_in_head(bool hmdInHead) {
  guarded([&] { impl_->setHmdInHead(hmdInHead); });
}

void MocapPicoApi::set_tracker_pose(const protocol::TrackerPayload& payload) {
  guarded([&] { impl_->setTrackerPose(payload); });
}

// Copying a plain record cannot throw, so no guard is needed. Glove data for the same side writes
// the same slot, so the later call wins; the hand enters the body at the next set_tracker_pose.
void MocapPicoApi::set_left_tavelin_frame(const protocol::TavelinPayload& frame) { impl_->hands[0] = frame; }

void MocapPicoApi::set_right_tavelin_frame(const protocol::TavelinPayload& frame) { impl_->hands[1] = frame; }

void MocapPicoApi::set_left_glove_orientation(const protocol::Glove2DataPayload& glove) {
  guarded([&] { impl_->setGlove(0, glove); });
}

void MocapPicoApi::set_right_glove_orientation(const protocol::Glove2DataPayload& glove) {
  guarded([&] { impl_->setGlove(1, glove); });
}

protocol::MocapFrame MocapPicoApi::get_motion_frame() {
  try {
    return impl_->motionFrame();
  } catch (...) {
    // This fallback has a zero body and a zero CRC field, because no CRC is computed for it.
    return emptyMocapFrame();
  }
}

std::string MocapPicoApi::get_version() const {
  try {
    return constants::kVersion;
  } catch (...) {
    return {};
  }
}

bool MocapPicoApi::get_wrist_tracker_indices(int& left, int& right) const {
  // Both outputs are written even when the result is false.
  return impl_->wristTrackerIndices(left, right);
}

}  // namespace kst::mocap
