#pragma once

// Chooses, once, which two of the five motion trackers sit on the wrists: the three
// trackers whose orientations agree most are on the body, the other two are voted left
// or right by their distances to the body source's wrists.
#include <cstdint>

#include "tracker_decoding.h"

namespace kst::mocap {

struct WristSelection {
  int left = -1;
  int right = -1;
  float confidence = 0.0f;
  bool decided = false;
};

class WristTrackerSelector {
 public:
  // Call once per frame that passes the duplicate check.
  WristSelection update(const DecodedTrackers& decoded);

 private:
  void chooseCandidates(const DecodedTrackers& decoded);
  void vote(const DecodedTrackers& decoded);

  std::int32_t state_ = 0;  // 0 waiting, 1 started, 2 candidates chosen, 3 decided
  std::int32_t candidateA_ = -1;
  std::int32_t candidateB_ = -1;
  std::int32_t votesALeft_ = 0;
  std::int32_t frames_ = 0;
  WristSelection result_;
};

}  // namespace kst::mocap
