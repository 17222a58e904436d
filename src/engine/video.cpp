// Video mode: the prepare calls, the frame step and the final calls.
//
// Enrolment gathers captures back to back in video_buffer after the engine's
// header; verification and identification extract every frame into
// video_buffer as a probe (sections at offset 20) and score it against the
// cache. The sequence keeps copies of what it needs between calls (the
// enrolment's user id, the verified user's template, the id of each
// identification row's best candidate), so that neither the caller's strings
// nor cache changes between frames can leave it reading freed memory.
#include "engine/video.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "engine/cache.h"
#include "engine/extract.h"
#include "engine/match.h"
#include "engine/template.h"
#include "engine/toplist.h"
#include "engine/userid.h"
#include "qmfv.h"
#include "util/strlist.h"

namespace qmfv {

namespace {

// The detector's codes for a finger that is not clear, too wide or too
// narrow, which a stream meets while a finger is being placed, become 0
// ("keep sending frames"); every other failure is passed on.
int frame_failure(int r) { return r >= -404 && r <= -400 ? kFrameNothing : r; }

int clamp_score(int s) { return std::clamp(s, 0, 100); }

void clear_rows(QMFVEngine& h) {
  std::memset(h.video_scores, 0, sizeof h.video_scores);
  std::memset(h.video_positions, 0, sizeof h.video_positions);
  std::memset(h.video_row_ids, 0, sizeof h.video_row_ids);
}

// Starts a sequence of the given kind; the kind's own fields are set by the
// caller afterwards.
void start_sequence(QMFVEngine& h, int kind) {
  std::vector<uint8_t>().swap(h.video_registered);
  std::memset(h.video_user, 0, sizeof h.video_user);
  clear_rows(h);
  h.video_count = 0;
  h.video_mode = kind;
}

// True for an id a video sequence can keep: what the cache can store, and
// short enough for the 40-byte buffers identification reads ids into.
bool video_id_fits(const char* id) {
  return valid_user_id(id) && std::strlen(id) < static_cast<size_t>(kVideoUserSize);
}

// Room for capture video_count: its slot lies inside video_buffer, after
// the header, with a whole capture's bytes left.
bool enrol_has_room(const QMFVEngine& h) {
  const int k = h.video_count;
  if (k + 1 >= kVideoSlots || h.video_slots[k] == nullptr) return false;
  const ptrdiff_t used = h.video_slots[k] - h.video_buffer;
  return used >= kHeaderSize && used <= kVideoBufferSize &&
         kVideoBufferSize - used >= capture_size(h);
}

int enrol_frame(QMFVEngine& h, uint8_t* image, FingerRegion* region) {
  const int k = h.video_count;
  uint8_t* slot = h.video_slots[k];
  // The pipeline writes after a header's room, so capture k's sections land
  // at its slot.
  const int r = extract_pipeline(h, image, region, slot - kHeaderSize);
  if (r < 1) return frame_failure(r);
  h.video_count = static_cast<uint8_t>(k + 1);
  h.video_slots[k + 1] = slot + r;
  const ptrdiff_t left = h.video_buffer + kVideoBufferSize - h.video_slots[k + 1];
  return left < r ? kFrameFull : kFrameTaken;
}

int verify_frame(QMFVEngine& h, uint8_t* image, FingerRegion* region) {
  const int r = extract_pipeline(h, image, region, h.video_buffer);
  if (r < 1) return frame_failure(r);
  const uint8_t* t = h.video_registered.data();
  const int s = score_captures(h, t + kHeaderSize, capture_count(t), h.video_buffer + kHeaderSize,
                               h.verify_threshold, h.verify_accept);
  return video_verify_take(h, s);
}

int identify_frame(QMFVEngine& h, uint8_t* image, FingerRegion* region) {
  const int r = extract_pipeline(h, image, region, h.video_buffer);
  if (r < 1) return frame_failure(r);
  const int k = h.video_count;
  int32_t* scores = h.video_scores[k];
  int32_t* positions = h.video_positions[k];
  char* best_id = h.video_row_ids[k];
  std::fill(scores, scores + kVideoRowLength, 0);
  std::fill(positions, positions + kVideoRowLength, 0);
  std::memset(best_id, 0, kVideoUserSize);
  const uint8_t* probe = h.video_buffer + kHeaderSize;
  const int keep_from = h.verify_threshold / 3;
  int n = 0;
  bool sure = false;
  walk_templates(h, h.cache, kIdBufferSize, [&](int p, const ListEntry& e) {
    const int s = score_captures(h, e.value + kHeaderSize, capture_count(e.value), probe,
                                 h.identify_threshold, h.identify_accept);
    if (s < keep_from) return true;
    n = rank_insert(p, s, kVideoRowLength, scores, positions, n);
    if (positions[0] == p) entry_id(e, best_id, kVideoUserSize);
    sure = s >= h.identify_accept;
    return !sure;
  });
  if (n == 0) return kFrameNothing;
  h.video_count = static_cast<uint8_t>(k + 1);
  if (sure) return kFrameSure;
  return h.video_count < kVideoRows ? kFrameTaken : kFrameFull;
}

}  // namespace

int video_verify_take(QMFVEngine& h, int score) {
  if (score <= 0) return kFrameNothing;
  const int n = rank_insert(h.video_count, score, kVideoRowLength, h.video_scores[0], nullptr,
                            h.video_count);
  h.video_count = static_cast<uint8_t>(n);
  if (h.video_scores[0][0] >= h.verify_accept) return kFrameSure;
  return n < kVideoVerifyFrames ? kFrameTaken : kFrameFull;
}

bool video_full(const QMFVEngine& h) {
  switch (h.video_mode) {
    case kVideoEnrol: return !enrol_has_room(h);
    case kVideoIdentify: return h.video_count >= kVideoRows;
    default: return false;
  }
}

}  // namespace qmfv

using namespace qmfv;

extern "C" {

int QMFVVideoPrepareForEnroll(QMFVEngine* handle, const char* userId) {
  if (handle == nullptr || userId == nullptr) return QMFV_ERR_NULL;
  if (!video_id_fits(userId)) return QMFV_ERR_USER_ID;
  QMFVEngine& h = *handle;
  if (h.cache != nullptr && slstIndexOfName(h.cache, userId) >= 0) return QMFV_ERR_USER;
  start_sequence(h, kVideoEnrol);
  std::strcpy(h.video_user, userId);
  std::memset(h.video_buffer, 0, sizeof h.video_buffer);
  std::memcpy(h.video_buffer, h.header, kHeaderSize);
  std::fill(std::begin(h.video_slots), std::end(h.video_slots), nullptr);
  h.video_slots[0] = h.video_buffer + kHeaderSize;
  return 0;
}

int QMFVVideoPrepareForVerify(QMFVEngine* handle, const char* userId) {
  if (handle == nullptr || userId == nullptr) return QMFV_ERR_NULL;
  QMFVEngine& h = *handle;
  if (h.cache == nullptr) return 0;
  ListEntry e;
  const int f = find_stored_template(h, h.cache, userId, e);
  if (f == 0) return QMFV_ERR_USER;
  if (f < 0) return QMFV_ERR_TEMPLATE;
  std::vector<uint8_t> copy;
  try {
    copy.assign(e.value, e.value + template_size_for(h, capture_count(e.value)));
  } catch (const std::bad_alloc&) {
    return QMFV_ERR_MEMORY;
  }
  start_sequence(h, kVideoVerify);
  h.video_registered.swap(copy);
  if (video_id_fits(userId)) std::strcpy(h.video_user, userId);
  return 0;
}

int QMFVVideoPrepareForIdentify(QMFVEngine* handle) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  if (handle->cache == nullptr) return QMFV_ERR_USER;
  start_sequence(*handle, kVideoIdentify);
  return 0;
}

int QMFVVideoOnImage(QMFVEngine* handle, unsigned char* image, FingerRegion* region) {
  if (handle == nullptr || image == nullptr) return QMFV_ERR_NULL;
  QMFVEngine& h = *handle;
  const int kind = h.video_mode;
  if (kind != kVideoEnrol && kind != kVideoVerify && kind != kVideoIdentify)
    return QMFV_ERR_VIDEO_STATE;
  if (video_full(h)) return kFrameFull;
  switch (kind) {
    case kVideoEnrol: return enrol_frame(h, image, region);
    case kVideoVerify: return verify_frame(h, image, region);
    default: return identify_frame(h, image, region);
  }
}

int QMFVVideoFinalEnroll(QMFVEngine* handle) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  QMFVEngine& h = *handle;
  if (h.video_mode != kVideoEnrol) return QMFV_ERR_VIDEO_STATE;
  const int n = h.video_count;
  if (n == 0) return QMFV_ERR_FAIL;
  h.video_buffer[kCaptureCountOffset] = static_cast<uint8_t>(n);
  const int r = QMFVCacheSet(handle, h.video_user, h.video_buffer);
  if (r < 0) return r;
  return static_cast<int>(template_size_for(h, n));
}

int QMFVVideoFinalVerify(QMFVEngine* handle) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  const QMFVEngine& h = *handle;
  if (h.video_mode != kVideoVerify) return QMFV_ERR_VIDEO_STATE;
  if (h.video_count == 0) return 0;
  return clamp_score(h.video_scores[0][0] - 20);
}

int QMFVVideoFinalIdentify(QMFVEngine* handle, char* userIdOut, int userIdSize) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  const QMFVEngine& h = *handle;
  if (h.video_mode != kVideoIdentify) return QMFV_ERR_VIDEO_STATE;
  int best = 0;
  int best_row = -1;
  const int rows = std::min<int>(h.video_count, kVideoRows);
  for (int k = 0; k < rows; ++k) {
    if (h.video_scores[k][0] > best) {
      best = h.video_scores[k][0];
      best_row = k;
    }
  }
  if (best_row < 0 || best < h.identify_threshold) return 0;
  // The row's position may name another user, or none, once the cache has
  // changed; the id read with the frame names the user that matched.
  const char* id = h.video_row_ids[best_row];
  if (h.cache == nullptr || slstIndexOfName(h.cache, id) < 0) return 0;
  copy_user_id(id, userIdOut, userIdSize);
  return clamp_score(best - 20);
}

}  // extern "C"
