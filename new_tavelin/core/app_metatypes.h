#pragma once

#include <QMetaType>
#include <QObject>

#include "tavelin_magsensor/runtime.h"

namespace tav {

// The application namespace's meta-object: enumerations declared here print by name.
// Only this header may declare it.
Q_NAMESPACE

enum class TrackerSource : int { Vive = 0, Pico = 1 };
Q_ENUM_NS(TrackerSource)

}  // namespace tav

// Worker options travel as arguments of queued calls.
Q_DECLARE_METATYPE(tavelin_magsensor::MagInterfOptions)
Q_DECLARE_METATYPE(tavelin_magsensor::OutputFilterLevel)
