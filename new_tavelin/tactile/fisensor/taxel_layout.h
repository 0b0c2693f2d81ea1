#pragma once

#include <QPainterPath>

#include <array>
#include <vector>

namespace fisensor {

// One region of a hand: a rows x cols grid stored row by row from offset in the frame.
struct TactileRegion {
    const char* name;  // translation source
    int rows;
    int cols;
    int offset;
};

constexpr int kRegionCount = 15;
constexpr int kPalmRegion = 14;
extern const std::array<TactileRegion, kRegionCount> kRegions;

// Where one taxel lies on the hand outline (470 x 700 box, x right, y down).
struct TaxelSite {
    double x = 0.0;
    double y = 0.0;
    int region = 0;
    int row = 0;
    int col = 0;
    int index = 0;  // frame index
};

// The 1125 sites, built once on first use; position k holds frame index k.
const std::vector<TaxelSite>& taxelLayout();

// The frame index of the same row with the columns swapped, as the right hand draws it.
int mirroredIndex(int index);

// The left hand's outline in the same coordinates, one closed path.
const QPainterPath& handOutlinePath();

}  // namespace fisensor
