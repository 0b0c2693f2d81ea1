#pragma once

namespace tav {

// Registers the records and enumerations that travel through queued signals, "tav::HandId"
// by that name. Idempotent; the controller calls it on construction.
void registerAppMetaTypes();

}  // namespace tav
