// The sensor profile of an engine handle: the opt-in settings that make the
// engine usable with captures from other sensors (a housing around the
// finger, a black level above 0, fingers placed further along their length).
// Profile "default" (every setting 0) is the engine's own behaviour: then
// neither the extraction nor the matching runs any code of the profile.
#pragma once

#include <cstdint>

struct QMFVEngine;

namespace qmfv {

struct SensorProfile {
  int32_t id = 0;               // QMFV_PROFILE_DEFAULT, _AUTO or _CUSTOM
  int32_t housing_top = 0;      // rows; -1 estimate from each image
  int32_t housing_bottom = 0;   // rows; -1 estimate
  int32_t housing_columns = 0;  // columns on each side
  int32_t black_level = 0;      // grey level; -1 estimate
  int32_t axial_shift = 0;      // percent of the finger length searched each way
};

// Largest axial shift a profile takes, in percent.
constexpr int kMaxAxialShift = 50;
// The axial shift of profile "auto", in percent.
constexpr int kAutoAxialShift = 15;
// Largest number of Gabor grid columns the comparison shifts by.
constexpr int kMaxColumnShift = 8;

// True when the profile changes nothing in extraction (no housing, black 0).
bool profile_plain_image(const SensorProfile& p);

// Gabor column shifts searched each way: 2 without an axial shift, else the
// axial share of the grid columns rounded up, at least 2, at most
// kMaxColumnShift and fewer than the grid columns.
int gabor_column_shift(const QMFVEngine& h);
// True when the plain Gabor score s0 asks for the shift search: 1..90
// without an axial shift; any score up to 90 with one (a finger shifted far
// along its length has a plain score near or below 0).
bool gabor_shift_wanted(const QMFVEngine& h, int s0);
// Vein shift searched in x (along the finger): the handle's shift_x, or the
// axial share of the vein section's block columns rounded up when that is
// larger (at most the matcher's limit).
int vein_shift_x(const QMFVEngine& h);

// QMFVSetParam / QMFVGetParam for the profile codes (102 to 107). Returns
// the stored value, or QMFV_ERR_PARAM for a value out of range or a code
// that is not a profile code.
int profile_set_param(QMFVEngine& h, int code, int value);
int profile_get_param(const QMFVEngine& h, int code);
bool is_profile_param(int code);

}  // namespace qmfv
