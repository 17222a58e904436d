// Sensor profile: presets, parameters, the shift ranges it asks for, and
// profile selection by name.
#include "engine/sensor_profile.h"

#include <algorithm>
#include <cstring>

#include "engine/handle.h"
#include "qmfv.h"

namespace qmfv {

namespace {

// Every id but QMFV_PROFILE_AUTO gets the all-zero settings of a fresh SensorProfile; auto still
// leaves housing_columns at 0.
SensorProfile preset(int id) {
  SensorProfile p;
  p.id = id;
  if (id == QMFV_PROFILE_AUTO) {
    p.housing_top = QMFV_ESTIMATE;
    p.housing_bottom = QMFV_ESTIMATE;
    p.black_level = QMFV_ESTIMATE;
    p.axial_shift = kAutoAxialShift;
  }
  return p;
}

// Rounds up for non-negative inputs: 15 percent of 18 is (270 + 99) / 100 = 3, where plain
// division gives 2.
int ceil_percent(int percent, int n) { return (percent * n + 99) / 100; }

struct NamedProfile {
  const char* name;
  int id;
};
constexpr NamedProfile kNames[] = {{"default", QMFV_PROFILE_DEFAULT}, {"auto", QMFV_PROFILE_AUTO}};

}  // namespace

// An estimate setting (-1) is not 0, so profile "auto" is not plain. axial_shift is not tested: a
// profile with only that set still counts as plain.
bool profile_plain_image(const SensorProfile& p) {
  return p.housing_top == 0 && p.housing_bottom == 0 && p.housing_columns == 0 && p.black_level == 0;
}

int gabor_column_shift(const QMFVEngine& h) {
  constexpr int kDefault = 2;
  if (h.profile.axial_shift <= 0) return kDefault;
  const int k = std::max(kDefault, ceil_percent(h.profile.axial_shift, h.gabor_columns));
  // kMaxColumnShift sizes the matcher's shift arrays, and columns - 1 leaves at least one column
  // to compare at the largest shift. With 50 percent of 20 columns, 10 is cut to 8.
  return std::min({k, kMaxColumnShift, h.gabor_columns - 1});
}

bool gabor_shift_wanted(const QMFVEngine& h, int s0) {
  if (s0 > 90) return false;
  // ProbeCapture::prepare_walk asks this once with INT32_MIN to learn whether scores of 0 and
  // below qualify, and gabor_planned repeats the 90, so a changed limit must be changed there too.
  return h.profile.axial_shift > 0 || s0 > 0;
}

int vein_shift_x(const QMFVEngine& h) {
  if (h.profile.axial_shift <= 0) return h.shift_x;
  // Block columns of the vein section: the template width less the vein
  // radius on each side, in blocks of two pixels.
  const int blocks = (h.template_width - 2 * h.vein_radius) / 2;
  const int width = blocks + 2 * h.pad_x;  // unpacked image width
  const int wanted = ceil_percent(h.profile.axial_shift, blocks);
  // The inner max keeps the upper bound from falling below shift_x, which std::clamp requires.
  // With 60 blocks and pad_x 2 the width is 64 and the limit 30, so 15 percent gives 9 unless
  // shift_x is larger.
  return std::clamp(wanted, h.shift_x, std::max(h.shift_x, (width - 1) / 2 - 1));
}

bool is_profile_param(int code) { return code >= QMFV_PARAM_SENSOR_PROFILE && code <= QMFV_PARAM_AXIAL_SHIFT; }

int profile_set_param(QMFVEngine& h, int code, int value) {
  SensorProfile& p = h.profile;
  // The range test comes before both writes, so a refused value leaves the profile as it was.
  auto custom = [&](int32_t& field, int lo, int hi) {
    if (value < lo || value > hi) return QMFV_ERR_PARAM;
    field = value;
    p.id = QMFV_PROFILE_CUSTOM;
    return value;
  };
  switch (code) {
    case QMFV_PARAM_SENSOR_PROFILE:
      if (value == QMFV_PROFILE_DEFAULT || value == QMFV_PROFILE_AUTO) {
        // Replaces the whole profile, dropping settings made one by one.
        p = preset(value);
      } else if (value == QMFV_PROFILE_CUSTOM) {
        // Only the id changes; the current settings stay as a starting point.
        p.id = value;
      } else {
        return QMFV_ERR_PARAM;
      }
      return value;
    case QMFV_PARAM_HOUSING_TOP: return custom(p.housing_top, QMFV_ESTIMATE, 255);
    case QMFV_PARAM_HOUSING_BOTTOM: return custom(p.housing_bottom, QMFV_ESTIMATE, 255);
    case QMFV_PARAM_HOUSING_COLUMNS: return custom(p.housing_columns, 0, 255);
    case QMFV_PARAM_BLACK_LEVEL: return custom(p.black_level, QMFV_ESTIMATE, 255);
    case QMFV_PARAM_AXIAL_SHIFT: return custom(p.axial_shift, 0, kMaxAxialShift);
    default: return QMFV_ERR_PARAM;
  }
}

int profile_get_param(const QMFVEngine& h, int code) {
  const SensorProfile& p = h.profile;
  switch (code) {
    case QMFV_PARAM_SENSOR_PROFILE: return p.id;
    case QMFV_PARAM_HOUSING_TOP: return p.housing_top;
    case QMFV_PARAM_HOUSING_BOTTOM: return p.housing_bottom;
    case QMFV_PARAM_HOUSING_COLUMNS: return p.housing_columns;
    case QMFV_PARAM_BLACK_LEVEL: return p.black_level;
    case QMFV_PARAM_AXIAL_SHIFT: return p.axial_shift;
    default: return QMFV_ERR_PARAM;
  }
}

}  // namespace qmfv

extern "C" int QMFVSetSensorProfile(QMFVEngine* handle, const char* name) {
  if (handle == nullptr || name == nullptr) return QMFV_ERR_NULL;
  // The match is exact and case-sensitive; "custom" is not in the table and is refused.
  for (const qmfv::NamedProfile& n : qmfv::kNames)
    if (std::strcmp(name, n.name) == 0) return qmfv::profile_set_param(*handle, QMFV_PARAM_SENSOR_PROFILE, n.id);
  return QMFV_ERR_PARAM;
}
