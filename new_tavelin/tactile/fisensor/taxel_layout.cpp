/*
 * Computes where each taxel of a hand sits in the drawing box and supplies the outline around
 * them. kRegions is the source: buildLayout walks it in order, siteOf turns region, row and column
 * into a frame index and a point, and mirroredIndex reads the finished list back. The list and the
 * outline are each built on first use and then shared.
 */
#include "tactile/fisensor/taxel_layout.h"

#include "tactile/fisensor/frame_assembler.h"

#include <QCoreApplication>

#include <cmath>

namespace fisensor {
namespace {

// About -38 degrees. With y pointing down, the thumb's rows run down and to the right.
constexpr double kThumbAngleRad = -0.6632251157578452;
constexpr double kThumbColumnPitch = 5.2;
constexpr double kRowPitch = 5.5;
constexpr double kThumbOriginX = 62.0;
constexpr double kThumbOriginY = 345.0;
constexpr double kThumbUpperStart = 12.0;
constexpr double kThumbLowerStart = 72.0;
constexpr double kFingerColumnPitch = 5.5;
constexpr std::array<double, 4> kFingerX = {401, 331, 258, 184};  // little, ring, middle, index
constexpr std::array<double, 4> kFingerSegment = {60, 89, 107, 89};
constexpr std::array<double, 4> kFingerTop = {183, 90, 51, 92};
constexpr double kFingerTopMargin = 15.0;
constexpr double kPalmColumnPitch = 9.0;
constexpr double kPalmRowPitch = 7.4;
constexpr double kPalmX = 180.0;
constexpr double kPalmY = 374.0;

TaxelSite siteOf(int region, int row, int col)
{
    TaxelSite site;
    site.region = region;
    site.row = row;
    site.col = col;
    // Region 8, row 2, column 3 gives 301 + 2 * 7 + 3 = 318.
    site.index = kRegions[region].offset + row * kRegions[region].cols + col;
    if (region <= 1) {
        // u runs across the thumb and v along it; both are then rotated and moved to the thumb's
        // origin. Column 3 is the middle of seven, so u is 0 there.
        const double u = (col - 3) * kThumbColumnPitch;
        const double v = (region == 0 ? kThumbUpperStart : kThumbLowerStart) + row * kRowPitch;
        site.x = u * std::cos(kThumbAngleRad) + kThumbOriginX - v * std::sin(kThumbAngleRad);
        site.y = u * std::sin(kThumbAngleRad) + kThumbOriginY + v * std::cos(kThumbAngleRad);
    } else if (region < kPalmRegion) {
        // Finger regions come in threes, upper to lower: region 12 gives finger 3 and segment 1.
        const int finger = (region - 2) / 3;
        const int segment = (region - 2) % 3;
        site.x = (col - 3) * kFingerColumnPitch + kFingerX[finger];
        site.y = segment * kFingerSegment[finger] + kFingerTop[finger] + kFingerTopMargin + row * kRowPitch;
    } else {
        site.x = col * kPalmColumnPitch + kPalmX;
        site.y = row * kPalmRowPitch + kPalmY;
    }
    return site;
}

std::vector<TaxelSite> buildLayout()
{
    std::vector<TaxelSite> sites;
    sites.reserve(kTaxelCount);
    // This order makes list position and frame index equal, provided each region's offset follows
    // on from the one before. mirroredIndex relies on it.
    for (int region = 0; region < kRegionCount; ++region) {
        for (int row = 0; row < kRegions[region].rows; ++row) {
            for (int col = 0; col < kRegions[region].cols; ++col) {
                sites.push_back(siteOf(region, row, col));
            }
        }
    }
    return sites;
}

QPainterPath buildOutline()
{
    // Runs from the lower left round the thumb, then over the index, middle, ring and little
    // fingertips and down the other side.
    QPainterPath path(QPointF(176, 668));
    path.lineTo(160, 584);
    path.cubicTo(145, 540, 93, 449, 47, 379);
    path.cubicTo(14, 334, 59, 296, 90, 337);
    path.lineTo(154, 408);
    path.lineTo(154, 117);
    path.cubicTo(154, 65, 213, 65, 215, 117);
    path.lineTo(222, 310);
    path.lineTo(229, 73);
    path.cubicTo(230, 25, 285, 25, 287, 73);
    path.lineTo(295, 310);
    path.lineTo(302, 113);
    path.cubicTo(303, 66, 357, 66, 359, 115);
    path.lineTo(367, 344);
    path.lineTo(373, 212);
    path.cubicTo(375, 164, 426, 164, 430, 211);
    path.lineTo(423, 438);
    path.cubicTo(421, 512, 397, 552, 374, 605);
    path.lineTo(370, 668);
    path.closeSubpath();
    return path;
}

}  // namespace

// Each offset is the previous one plus its rows * cols; the palm ends at 525 + 600 = 1125. The
// names are only marked for translation here.
const std::array<TactileRegion, kRegionCount> kRegions = {{
    {QT_TRANSLATE_NOOP("Tavelin", "拇指上部"), 7, 7, 0},
    {QT_TRANSLATE_NOOP("Tavelin", "拇指下部"), 4, 7, 49},
    {QT_TRANSLATE_NOOP("Tavelin", "小指上部"), 8, 7, 77},
    {QT_TRANSLATE_NOOP("Tavelin", "小指中部"), 4, 7, 133},
    {QT_TRANSLATE_NOOP("Tavelin", "小指下部"), 4, 7, 161},
    {QT_TRANSLATE_NOOP("Tavelin", "无名指上部"), 8, 7, 189},
    {QT_TRANSLATE_NOOP("Tavelin", "无名指中部"), 4, 7, 245},
    {QT_TRANSLATE_NOOP("Tavelin", "无名指下部"), 4, 7, 273},
    {QT_TRANSLATE_NOOP("Tavelin", "中指上部"), 8, 7, 301},
    {QT_TRANSLATE_NOOP("Tavelin", "中指中部"), 4, 7, 357},
    {QT_TRANSLATE_NOOP("Tavelin", "中指下部"), 4, 7, 385},
    {QT_TRANSLATE_NOOP("Tavelin", "食指上部"), 8, 7, 413},
    {QT_TRANSLATE_NOOP("Tavelin", "食指中部"), 4, 7, 469},
    {QT_TRANSLATE_NOOP("Tavelin", "食指下部"), 4, 7, 497},
    {QT_TRANSLATE_NOOP("Tavelin", "掌心"), 30, 20, 525},
}};

const std::vector<TaxelSite>& taxelLayout()
{
    static const std::vector<TaxelSite> sites = buildLayout();
    return sites;
}

// Index 525, in the palm's first column, becomes 525 + 20 - 1 = 544, and 544 gives 525 again. The
// index is not checked, so it must lie within the layout.
int mirroredIndex(int index)
{
    const TaxelSite& site = taxelLayout()[static_cast<std::size_t>(index)];
    const TactileRegion& region = kRegions[site.region];
    return region.offset + site.row * region.cols + region.cols - 1 - site.col;
}

const QPainterPath& handOutlinePath()
{
    static const QPainterPath path = buildOutline();
    return path;
}

}  // namespace fisensor
