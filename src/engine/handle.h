// The engine handle: the record behind the opaque QMFVEngine pointer that
// QMFVInit creates and every other QMFV function takes first. It owns the
// Gabor context, the detector record, the cache list, the database state and
// the video state, and fixes every geometric and matching setting.
//
// Later parts of the engine (database, enrolment, video mode) add their state
// here; keep the fields grouped by the part that uses them.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/dbstate.h"
#include "engine/sensor_profile.h"
#include "qmfv.h"

namespace qmfv {

class CacheIndex;
class WalkPool;

// Sizes of the template record.
constexpr int kHeaderSize = 20;           // bytes of the template header
constexpr int kHeaderCompareBytes = 19;   // bytes two headers must share
constexpr int kCaptureCountOffset = 15;   // header byte holding the capture count
constexpr int kVideoBufferSize = 10240;   // work area of video sequences
constexpr int kVideoSlots = 50;
constexpr int kVideoRows = 5;
constexpr int kVideoRowLength = 10;
constexpr int kVideoUserSize = 40;      // a video user id and its terminator
constexpr int kWordWeightCount = 10240;
constexpr int kRegionBytes = 28;          // finger region record
constexpr int kRegionBufferBytes = 32;    // the engine's own zeroed region buffer

// The object p holds, made from args when p is still empty; null when
// memory runs out (p then stays empty). For the parts of the handle made
// when first needed.
template <class T, class... Args>
T* made_when_needed(std::shared_ptr<T>& p, Args&&... args) {
  if (p == nullptr) {
    try {
      p = std::make_shared<T>(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return p.get();
}

}  // namespace qmfv

struct QMFVEngine {
  // Feature extractors with state, owned.
  GFContext* gabor = nullptr;          // Gabor context (GFInit / GFFinal)
  FingerDetector* detector = nullptr;  // detector record (DInit / DFinal); null for a sensor
                                       // size the detector does not support

  // Geometry and feature settings, fixed by QMFVInit.
  int32_t lbp_weight = 0;
  int32_t gabor_weight = 0;
  int32_t image_height = 0;
  int32_t image_width = 0;
  int32_t template_height = 0;
  int32_t template_width = 0;
  int32_t vein_radius = 0;
  int32_t vein_tolerance = 0;
  int32_t vein_max_count = 0;
  int32_t shift_x = 0;
  int32_t shift_y = 0;
  int32_t pad_x = 0;
  int32_t pad_y = 0;
  int32_t lbp_height = 0;
  int32_t lbp_width = 0;
  int32_t lbp_block_width = 0;
  int32_t lbp_block_height = 0;
  int32_t lbp_step_x = 0;
  int32_t lbp_step_y = 0;

  // Vein quality of the latest extraction.
  int32_t last_quality = 0;

  // Video sequence: kind (0 none, 1 verification, 2 identification,
  // 3 enrolment) and a copy of the user id of an enrolment or verification
  // (at most 39 characters), so that the caller may free or reuse its string
  // as soon as the prepare call returns.
  int32_t video_mode = 0;
  char video_user[qmfv::kVideoUserSize] = {};

  // Gabor score constants.
  int32_t gabor_offset = 0;
  int32_t gabor_scale = 0;

  // Gabor grid columns and rows (GFInfo 0x10002 and 0x10003), read once at
  // creation for the column-shift search.
  int32_t gabor_columns = 0;
  int32_t gabor_rows = 0;

  // Size of a single-capture template and the engine's own template header.
  int32_t template_size = 0;
  uint8_t header[qmfv::kHeaderSize] = {};

  // The cache of registered users (a string list), created when first needed,
  // and the identification walk's packed copy of its Gabor sections, kept in
  // step with it by the cache calls (engine/cacheindex.h).
  StringList* cache = nullptr;
  std::shared_ptr<qmfv::CacheIndex> cache_index;
  // Worker threads of the parallel identification walks (engine/walkpool.h),
  // made at the first one; mutable as the walks see the handle as const.
  mutable std::shared_ptr<qmfv::WalkPool> walk_pool;

  // Video work area and state.
  uint8_t video_buffer[qmfv::kVideoBufferSize] = {};
  uint8_t video_count = 0;
  uint8_t* video_slots[qmfv::kVideoSlots] = {};
  // A copy of the verified user's template, taken when the verification is
  // prepared: cache changes between frames cannot move or free it.
  std::vector<uint8_t> video_registered;
  int32_t video_scores[qmfv::kVideoRows][qmfv::kVideoRowLength] = {};
  int32_t video_positions[qmfv::kVideoRows][qmfv::kVideoRowLength] = {};
  // Id of the best candidate of each identification row, read when the row
  // was filled, so that the final call names that user even when the cache
  // changed (and positions moved) after the frame.
  char video_row_ids[qmfv::kVideoRows][qmfv::kVideoUserSize] = {};

  // Matching thresholds; codes 1 to 3 of QMFVSetParam reach the last three.
  int32_t verify_accept = 0;
  int32_t verify_threshold = 0;
  int32_t identify_accept = 0;
  int32_t identify_threshold = 0;
  // Threads the cache and database identification may use (the extension
  // parameter QMFV_PARAM_IDENTIFY_THREADS); 1 walks on the caller's thread.
  int32_t identify_threads = 1;

  // The database: connection, index of user classes (db_index) and file
  // path (db_path). A path that was refused (empty, or 256 bytes or more)
  // leaves db_path empty: the handle then has no database, nothing is ever
  // opened, and the database operations report -3.
  qmfv::DbState database;

  // Per-word weights handed to GFMatch: the process-wide constant table.
  const uint32_t* word_weights = nullptr;

  // Lowest vein quality an extraction accepts.
  int32_t quality_threshold = 0;

  // True when image_width x image_height is a size the detector supports
  // (kDetectMinWidth ... in detect/detector.h);
  // every extraction refuses other sizes with QMFV_ERR_IMAGE_SIZE.
  bool image_size_ok = false;

  // Sensor profile (extension parameters 102 to 107); "default" after
  // QMFVInit, which changes nothing.
  qmfv::SensorProfile profile;
};
