#pragma once

#include "core/app_state.h"

namespace tav {

// Keys of the settings the controller reads and writes. Every read or write opens its own
// QSettings, so a value one component writes is seen by the next reader at once.
namespace settings_key {
constexpr char kLeftPort[] = "connection/left_port";
constexpr char kRightPort[] = "connection/right_port";
constexpr char kHandTopology[] = "connection/hand_topology";
constexpr char kHandMode[] = "connection/hand_mode";  // older: 2 meant two gloves; kept
constexpr char kBaudRate[] = "connection/baud_rate";
constexpr char kViewPage[] = "view/page";
constexpr char kRawStyle[] = "view/raw_style";
constexpr char kHandStyle[] = "view/hand_style";
constexpr char kHandStyleRev[] = "view/hand_style_rev";
constexpr char kLight[] = "view/light";
constexpr char kForearmFilter[] = "view/forearm_filter";
constexpr char kBodyFilter[] = "view/body_filter";
constexpr char kEnableZupt[] = "solver/enable_zupt";
constexpr char kEnablePureMag[] = "solver/enable_pure_mag";
constexpr char kLastUserName[] = "user/last_name";
constexpr const char* kObsoleteAttitudeKeys[] = {"ahrs/follow", "ahrs/roll_offset_deg", "ahrs/pitch_offset_deg",
                                                  "ahrs/yaw_offset_deg"};
}  // namespace settings_key

// Reads the connection, view and solver settings into state, migrating old keys (topology
// from the older hand mode, one-glove port, hand-style revision) and removing the old
// attitude keys. Comparisons are exact and case-sensitive; unknown values take defaults.
void loadStateSettings(AppState* state);

// A display filter level as the setters take it: one of the named levels, else "none".
QString displayFilterLevelOrNone(const QString& level);

}  // namespace tav
