#pragma once

// Marks the pose runtime's exported symbols; everything else stays hidden.
#if defined(_WIN32)
#  if defined(TAVELIN_MAGSENSOR_BUILDING)
#    define TAVELIN_MAGSENSOR_API __declspec(dllexport)
#  else
#    define TAVELIN_MAGSENSOR_API __declspec(dllimport)
#  endif
#else
#  define TAVELIN_MAGSENSOR_API __attribute__((visibility("default")))
#endif
