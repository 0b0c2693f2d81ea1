#pragma once

// The state behind kst::mocap::MocapPicoApi and its per-frame pipeline: decode, choose
// the wrist trackers, filter, express in the chest frame, solve the arms, assemble.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "arm_solve.h"
#include "body_assembly.h"
#include "glove_hand_skeleton.h"
#include "mocap_frame_builder.h"
#include "tracker_decoding.h"
#include "tracker_pose_filter.h"
#include "trackmocap/mocap_pico_api.h"
#include "wrist_tracker_selector.h"

namespace kst::mocap {

// Where the pipeline reads time; tests replace both clocks and the arm solve.
struct MocapEnvironment {
  std::function<std::int64_t()> wallTicks100ns;  // since the Unix epoch
  std::function<std::int64_t()> steadyNs;
  std::function<std::unique_ptr<pico::ArmSolve>()> makeArmSolve;

  static MocapEnvironment system();
};

struct GloveSideState {
  GloveBlock block{};
  bool hold = false;
  bool fineHold = false;
  bool valid = false;
  std::int64_t updatedNs = 0;
};

struct KST_MOCAP_LOCAL MocapPicoApi::Impl {
  explicit Impl(MocapEnvironment environment);

  void setHmdInHead(bool value);
  void setTrackerPose(const protocol::TrackerPayload& payload);
  void setGlove(int side, const protocol::Glove2DataPayload& glove);
  protocol::MocapFrame motionFrame() const;
  bool wristTrackerIndices(int& left, int& right) const;

  // Replaces 0 and times not after the last accepted one; wrap-aware.
  std::uint32_t stampTime(std::uint32_t payloadTimeMs);
  GloveFlags gloveFlags(const GloveSideState& side) const;
  // Steps of one frame up to the arm body record; false when it ends early.
  bool runFrame(const GloveFlags& left, const GloveFlags& right);
  bool decode_tracker_payload();
  // Hangs the side's hand frame, or its last good one, or the hand of a side never sent: the
  // first whose joints a float holds.
  void hangHandOrFallBack(BodyBytes& body, int side);

  MocapEnvironment env;
  DecodedTrackers decoded;
  int leftWristSlot = -1;
  int rightWristSlot = -1;
  WristTrackerSelector selector;
  HeadingReference heading;
  BodyFrameRecord bodyFrame;
  std::unique_ptr<pico::ArmSolve> arm;
  TrackerPoseFilter headsetFilter, leftFilter, rightFilter;
  ArmCatchUp leftCatchUp, rightCatchUp;
  ArmBodyRecord armBody{};
  bool hasOutput = false;
  bool hmdInHead = true;
  std::array<GloveHandSkeleton, 2> skeletons;
  protocol::TrackerPayload lastPayload{};
  // Per side: the latest hand frame as sent (or made from glove data), the last one that hung
  // with finite joints, and the hand of a side never sent one.
  std::array<protocol::TavelinPayload, 2> hands{}, goodHands{}, unsentHands{};
  protocol::MocapFrame frameTemplate{};  // its body is the last assembled body
  std::array<GloveSideState, 2> gloves;
  std::uint32_t lastTimeMs = 0;
  bool hasLastTime = false;
};

}  // namespace kst::mocap
