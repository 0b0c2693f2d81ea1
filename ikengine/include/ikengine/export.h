#pragma once

// Marks the hand IK library's exported symbols; everything else stays hidden.
#if defined(_WIN32)
#  if defined(TV_IK_BUILDING)
#    define TV_IK_API __declspec(dllexport)
#  else
#    define TV_IK_API __declspec(dllimport)
#  endif
#else
#  define TV_IK_API __attribute__((visibility("default")))
#endif
