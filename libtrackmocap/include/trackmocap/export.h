#pragma once

// Marks the tracker arm IK library's exported symbols; everything else stays hidden.
#if defined(_WIN32)
#  if defined(KST_MOCAP_BUILDING)
#    define KST_MOCAP_API __declspec(dllexport)
#  else
#    define KST_MOCAP_API __declspec(dllimport)
#  endif
#  define KST_MOCAP_LOCAL
#else
#  define KST_MOCAP_API __attribute__((visibility("default")))
// Nested classes of an exported class would be exported too unless marked.
#  define KST_MOCAP_LOCAL __attribute__((visibility("hidden")))
#endif
