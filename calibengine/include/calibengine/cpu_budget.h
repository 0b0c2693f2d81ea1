#pragma once

// Low-performance pacing of a calibration solve: while a budget is open on a thread, the
// library's solves on that thread work about 40 % of the wall-clock time.

#include "calibengine/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opens a new budget on the calling thread; the budget open before it (if any) is remembered.
CALIBENGINE_API void calibengine_cpu_budget_open(void);
// Closes the calling thread's budget, making the one it replaced active again; nothing when
// none is open.
CALIBENGINE_API void calibengine_cpu_budget_close(void);

#ifdef __cplusplus
}
#endif
