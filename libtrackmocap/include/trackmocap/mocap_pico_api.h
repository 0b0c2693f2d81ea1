#pragma once

// Turns tracker poses and both hands into one framed 64-joint body. One instance serves
// one body; the caller serialises all calls. No operation throws except the constructor.
#include <string>

#include "trackmocap/export.h"
#include "trackmocap/protocol.h"

namespace kst::mocap {

class KST_MOCAP_API MocapPicoApi {
 public:
  MocapPicoApi();
  ~MocapPicoApi();
  MocapPicoApi(const MocapPicoApi&) = delete;
  MocapPicoApi& operator=(const MocapPicoApi&) = delete;

  // Back to the state of a new object; if building the new state fails the old one stays.
  void reset();
  // true: full-body mode (start value); false: half-body mode. A change restarts the
  // filters and the arm solve.
  void set_hmd_in_head(bool hmdInHead);
  void set_tracker_pose(const protocol::TrackerPayload& payload);
  void set_left_tavelin_frame(const protocol::TavelinPayload& frame);
  void set_right_tavelin_frame(const protocol::TavelinPayload& frame);
  void set_left_glove_orientation(const protocol::Glove2DataPayload& glove);
  void set_right_glove_orientation(const protocol::Glove2DataPayload& glove);
  // The last assembled body (zero before the first) with a fresh time stamp.
  protocol::MocapFrame get_motion_frame();
  std::string get_version() const;
  // Tracker numbers 1-5 (-1 for a side not chosen); true only when both are chosen.
  bool get_wrist_tracker_indices(int& left, int& right) const;

  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace kst::mocap
