/*
 * Makes the application's own value types known to Qt's meta-type system, which queued signal
 * delivery needs to copy arguments.
 */
#include "core/controller/meta_type_registration.h"

#include "core/app_metatypes.h"
#include "core/app_state.h"
#include "core/hand_frame_snapshot.h"
#include "glove/device_info.h"
#include "glove/vibration_levels.h"

namespace tav {

void registerAppMetaTypes()
{
    // A function-local static is initialised once, even with concurrent callers, so later calls
    // skip the registrations.
    static const bool registered = [] {
        qRegisterMetaType<HandId>("tav::HandId");
        qRegisterMetaType<HandFrameSnapshot>();
        qRegisterMetaType<HardwareDeviceInfo>();
        qRegisterMetaType<TrackerSource>();
        qRegisterMetaType<AppState>();
        qRegisterMetaType<tavelin_magsensor::MagInterfOptions>();
        qRegisterMetaType<tavelin_magsensor::OutputFilterLevel>();
        qRegisterMetaType<vibration::Levels>("std::array<int,5>");
        return true;
    }();
    (void)registered;
}

}  // namespace tav
