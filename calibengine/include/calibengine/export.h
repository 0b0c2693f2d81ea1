#pragma once

// Marks the calibration library's exported symbols; everything else stays hidden.
#if defined(_WIN32)
#  if defined(CALIBENGINE_BUILDING)
#    define CALIBENGINE_API __declspec(dllexport)
#  else
#    define CALIBENGINE_API __declspec(dllimport)
#  endif
#else
#  define CALIBENGINE_API __attribute__((visibility("default")))
#endif
