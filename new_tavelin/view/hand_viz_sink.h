#pragma once

#include "core/hand_frame_snapshot.h"

#include <QString>

#include <array>
#include <vector>

namespace tav {

// The one way the controller and the hand-back orientation publisher drive the 3D view.
// Callers go through the table of virtual functions, so the order of the operations is fixed.
// Quaternions are w, x, y, z; positions in metres; hands as 'L' or 'R'.
class HandVizSink {
public:
    virtual ~HandVizSink() = default;

    // The frame is already in the frame store; the view only repaints.
    virtual void onFrame(const HandFrameSnapshot& snapshot) = 0;
    virtual void setViewOptions(const QString& page, bool showAxes, bool showGrid, bool showTrajectory,
                                const QString& rawStyle, const QString& handStyle, double stretchWeight,
                                const QString& light, bool showRealCoilPoints) = 0;
    // Called from the visualisation thread as well as the GUI thread.
    virtual void setHandBackOrientation(int frameId, char hand, bool enabled, bool valid,
                                        const std::array<float, 4>& rotation) = 0;
    virtual void setShowTxAxes(bool show) = 0;
    virtual void setForearmMode(bool relativeToForearm, bool forearmFollow) = 0;
    virtual void setForearmFilterLevel(const QString& level) = 0;
    virtual void setBodyFilterLevel(const QString& level) = 0;
    // finger 0 thumb .. 4 little.
    virtual void setFingerScale(int finger, float scale) = 0;
    virtual void setTrackerPose(char hand, bool spatialOn, bool valid, const std::array<float, 3>& trackerPos,
                                const std::array<float, 4>& trackerRotation, const std::array<float, 3>& wristPos,
                                const std::array<float, 3>& offsetPos, bool fallback) = 0;
    // parents: row of each joint's parent, -1 for a root.
    virtual void setBodyJoints(bool active, const std::vector<std::array<float, 3>>& positions,
                               const std::vector<int>& parents, const std::vector<QString>& names,
                               const std::vector<std::array<float, 4>>& rotations) = 0;
    virtual void clearFrames() = 0;
    virtual void setViewVisible(bool visible) = 0;
    // Any thread; coalesced by the view.
    virtual void requestRepaint() = 0;
};

}  // namespace tav
