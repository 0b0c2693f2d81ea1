#pragma once

// Bounds on the knuckle table (SeedCalib::palm_mcp_m, rows thumb .. pinky, x, y, z in metres
// in the model's palm frame; y dorsal, z from the wrist towards the fingers) while stage 3
// moves it, and the thumb CMC height derived from the four fingers. Clamping lets NaN through.

#include "frontend/seed_calib.h"

namespace tv_calib {

// The shared z step that may be applied: within +-5 mm, lifting the index knuckle towards 60 mm.
double clip_shared_dz_m(double index_z, double dz);
double clip_thumb_cmc_z_m(double z);
// The knuckle height less k times (height + finger length), within 0..height.
double virtual_cmc_z_m(double mcp_z, double finger_len_m, double k);
// Clamps the four fingers' dorsal offsets to +-3 mm; nothing without a palm table.
void lock_four_finger_palm_y(SeedCalib* calib);
// y from the source clamped, z from the source plus the clipped shared step; x and the thumb
// row stay. A null source means the record's own table.
void apply_four_finger_yz_lock(SeedCalib* calib, double dz, const double src[5][3]);
void shift_four_finger_z_to_index(double table[5][3], double index_z);
// Candidate steps (-5 mm, then +5 mm) that keep the index knuckle at 60 mm or above.
int mcp_z_probe_dz_m(double index_z, double* out, int cap);
// True with the retry height (60 mm after -5 mm, 80 mm after +5 mm) when dz is on the bound.
bool mcp_z_retry_index_m(double dz, double* out);
// Writes the thumb row's z from the four fingers' heights and bones (mm, rows thumb .. pinky).
bool apply_thumb_cmc(SeedCalib* calib, const double bones_mm[5][3]);

} // namespace tv_calib
