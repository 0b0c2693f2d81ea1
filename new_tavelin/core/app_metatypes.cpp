/*
 * Registers the hand, frame, device and tracker-source types with Qt once per process, so queued
 * signals can carry them between threads.
 */
#include "core/app_metatypes.h"

#include "core/hand_frame_snapshot.h"
#include "glove/device_info.h"

namespace tav {

void registerAppMetaTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<HandId>("tav::HandId");
        qRegisterMetaType<HandFrameSnapshot>();
        qRegisterMetaType<HardwareDeviceInfo>();
        qRegisterMetaType<TrackerSource>();
        return true;
    }();
    (void)registered;
}

}  // namespace tav
