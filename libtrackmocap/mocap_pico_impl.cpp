#include "mocap_pico_impl.h"

#include <chrono>
#include <cstring>

#include "mocap_constants.h"

namespace kst::mocap {

namespace {
bool jointsFinite(const BodyBytes& body) {
  for (int joint = 0; joint < constants::kJointCount; ++joint) {
    if (!joint_finite(body, joint)) return false;
  }
  return true;
}
}  // namespace

MocapPicoApi::Impl::Impl(MocapEnvironment environment) : env(std::move(environment)) {
  arm = env.makeArmSolve();
  frameTemplate = emptyMocapFrame();
  const protocol::Glove2DataPayload zeroGlove{};
  for (int side = 0; side < 2; ++side) {
    skeletons[side] = GloveHandSkeleton::defaultHand(side);
    hands[side] = goodHands[side] = unsentHands[side] = glove_to_hand_frame(skeletons[side], zeroGlove);
  }
  setHmdInHead(true);
}

void MocapPicoApi::Impl::setHmdInHead(bool value) {
  if (value != hmdInHead) {
    headsetFilter = leftFilter = rightFilter = TrackerPoseFilter();
    arm->reset();
    leftCatchUp.catchingUp = rightCatchUp.catchingUp = false;
    hasOutput = false;
    if (hmdInHead && !value) heading = HeadingReference();
  }
  hmdInHead = value;
}

std::uint32_t MocapPicoApi::Impl::stampTime(std::uint32_t t) {
  // Differences as signed 32-bit values stay right across the 2^32 ms wrap.
  const auto after = [this](std::uint32_t candidate) {
    return !hasLastTime || static_cast<std::int32_t>(candidate - lastTimeMs) > 0;
  };
  if (t == 0 || !after(t)) {
    t = static_cast<std::uint32_t>(env.wallTicks100ns() / 10000);
    if (!after(t)) t = lastTimeMs + 1;
  }
  lastTimeMs = t;
  hasLastTime = true;
  return t;
}

GloveFlags MocapPicoApi::Impl::gloveFlags(const GloveSideState& side) const {
  const bool fresh = side.valid && env.steadyNs() - side.updatedNs <= constants::kGloveFreshNs;
  return {side.fineHold, side.hold, fresh};
}

bool MocapPicoApi::Impl::decode_tracker_payload() {
  decodeEntries(lastPayload, decoded);
  if (!allPosesFinite(decoded) || !passesDuplicateCheck(decoded)) return false;
  const WristSelection selection = selector.update(decoded);
  if (selection.decided && leftWristSlot < 0) {
    leftWristSlot = selection.left;
    rightWristSlot = selection.right;
  }
  if (selection.decided) convertOrientations(decoded, leftWristSlot, rightWristSlot);
  return true;
}

bool MocapPicoApi::Impl::runFrame(const GloveFlags& leftGlove, const GloveFlags& rightGlove) {
  // A frame failing the checks is dropped whole: its wrists were not converted.
  if (!decode_tracker_payload()) return false;
  if (leftWristSlot < 0 || rightWristSlot < 0) return false;
  const std::uint32_t t = lastPayload.timeMs;
  Pose headset{decoded.trackers[0].positionM, decoded.trackers[0].orientation, true};
  headsetFilter.apply(headset, GloveFlags{}, t);
  const TrackerSlot& leftTracker = decoded.trackers[leftWristSlot];
  const TrackerSlot& rightTracker = decoded.trackers[rightWristSlot];
  bodyFrame = hmdInHead ? build_body_frame_full(decoded, headset, leftTracker, rightTracker)
                        : build_body_frame_half(heading, headset, leftTracker, rightTracker);
  leftFilter.apply(bodyFrame.leftWrist, leftGlove, t);
  rightFilter.apply(bodyFrame.rightWrist, rightGlove, t);
  arm->update(bodyFrame.leftWrist, bodyFrame.rightWrist, t);
  if (!arm->hasResult()) return false;
  catch_up_arm(leftCatchUp, bodyFrame.leftWrist, arm->leftOutput());
  catch_up_arm(rightCatchUp, bodyFrame.rightWrist, arm->rightOutput());
  armBody = assemble_arm_body(hmdInHead, decoded, bodyFrame, leftCatchUp, rightCatchUp);
  return true;
}

void MocapPicoApi::Impl::setTrackerPose(const protocol::TrackerPayload& payload) {
  lastPayload = payload;
  lastPayload.timeMs = stampTime(payload.timeMs);
  const GloveFlags left = gloveFlags(gloves[0]);
  const GloveFlags right = gloveFlags(gloves[1]);
  if (runFrame(left, right)) hasOutput = true;
  if (hasOutput) {
    BodyBytes body;
    assemble_arm_joints(armBody, body);
    hangHandOrFallBack(body, 0);
    hangHandOrFallBack(body, 1);
    // What is still not finite came from the trackers: the frame keeps the last whole body.
    if (jointsFinite(body)) std::memcpy(frameTemplate.body, body.data(), body.size());
  }
}

void MocapPicoApi::Impl::hangHandOrFallBack(BodyBytes& body, int side) {
  // A hand frame with a number no float holds in a joint the body uses, or that puts one into its
  // hand, fails that side alone. The last good frame can fail too, once the wrist turns a far-out
  // joint beyond a float's range. The hand of a side never sent, a few centimetres across, fails
  // only with a wrist not finite itself, which the whole-body check leaves to the last whole body.
  for (const protocol::TavelinPayload* hand : {&hands[side], &goodHands[side], &unsentHands[side]}) {
    if (hang_hand(body, side, *hand)) {
      goodHands[side] = *hand;
      return;
    }
  }
}

void MocapPicoApi::Impl::setGlove(int side, const protocol::Glove2DataPayload& glove) {
  hands[side] = glove_to_hand_frame(skeletons[side], glove);
  GloveSideState& g = gloves[side];
  g.block = glove_block(glove);
  const GloveHoldFlags flags = glove_hold_flags(glove);
  g.fineHold = flags.fineHold;
  g.hold = flags.hold;
  g.valid = true;
  g.updatedNs = env.steadyNs();
}

protocol::MocapFrame MocapPicoApi::Impl::motionFrame() const {
  BodyBytes body;
  std::memcpy(body.data(), frameTemplate.body, body.size());
  const std::uint64_t timeUs = static_cast<std::uint64_t>(env.wallTicks100ns() / 10);
  std::memcpy(body.data(), &timeUs, sizeof timeUs);
  std::memcpy(body.data() + constants::kLeftGloveOffset, gloves[0].block.data(), constants::kGloveBlockBytes);
  std::memcpy(body.data() + constants::kRightGloveOffset, gloves[1].block.data(), constants::kGloveBlockBytes);
  std::memset(body.data() + constants::kReservedOffset, 0, constants::kBodyLength - constants::kReservedOffset);
  MocapFrameBuilder builder;
  if (builder.build(body.data(), constants::kBodyLength, 0) != 0) return emptyMocapFrame();
  return builder.frame();
}

bool MocapPicoApi::Impl::wristTrackerIndices(int& left, int& right) const {
  left = leftWristSlot;
  right = rightWristSlot;
  return left >= 0 && right >= 0;
}

}  // namespace kst::mocap
