#pragma once

// Public interface of the hand IK library.

#include "ikengine/export.h"

// Joint angles of the hand model: one per revolute joint.
#define TV_IK_NQ 26
