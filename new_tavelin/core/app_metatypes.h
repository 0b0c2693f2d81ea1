#pragma once

#include <QMetaType>
#include <QObject>

namespace tav {

// The application namespace's meta-object: enumerations declared here print by name.
// Only this header may declare it.
Q_NAMESPACE

enum class TrackerSource : int { Vive = 0, Pico = 1 };
Q_ENUM_NS(TrackerSource)

// Registers the records and enumerations that travel through queued signals, "tav::HandId"
// by that name. Idempotent; the controller calls it on construction.
void registerAppMetaTypes();

}  // namespace tav
