// Engine handle: creation, release, parameters, version, template size.
#include "engine/lifecycle.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "detect/detector.h"
#include "engine/dbschema.h"
#include "engine/match.h"
#include "engine/template.h"
#include "gabor/gabor.h"
#include "lbp/lbp.h"
#include "qmfv.h"
#include "util/strlist.h"
#include "vein/vein.h"

namespace qmfv {

namespace {

constexpr const char* kVersion = "2.1.16.Apr 19 2018";

// The word weights are constant data: every handle sees 11 for every word,
// and nothing ever writes the table, so handles on different threads cannot
// disturb one another through it.
constexpr std::array<uint32_t, kWordWeightCount> make_word_weights() {
  std::array<uint32_t, kWordWeightCount> w{};
  for (auto& v : w) v = 11;
  return w;
}
constexpr std::array<uint32_t, kWordWeightCount> kWordWeights = make_word_weights();

// Decimal value of dot-separated field `index` of the version string.
int version_field(int index) {
  const char* p = kVersion;
  for (int i = 0; i < index; ++i) {
    p = std::strchr(p, '.');
    if (p == nullptr) return 0;
    ++p;
  }
  return std::atoi(p);
}

bool image_size_supported(int width, int height) {
  return width >= kMinImageWidth && width <= kMaxImageWidth && height >= kMinImageHeight &&
         height <= kMaxImageHeight;
}

void release(QMFVEngine* h) {
  // Reverse order of creation.
  qmfvdb_close(h->database);
  if (h->cache != nullptr) slstFree(h->cache);
  if (h->detector != nullptr) DFinal(h->detector);
  if (h->gabor != nullptr) GFFinal(h->gabor);
  delete h;
}

}  // namespace

const uint32_t* word_weight_table() { return kWordWeights.data(); }

QMFVEngine* engine_create(int width, int height, const char* dbPath, int lbp_weight) {
  lbp_init();
  QMFVEngine* h = new (std::nothrow) QMFVEngine();
  if (h == nullptr) return nullptr;

  h->gabor_scale = 3500;
  h->gabor_offset = 58800;
  h->lbp_weight = lbp_weight;
  h->gabor_weight = 23;
  h->word_weights = word_weight_table();
  h->template_width = 128;
  h->template_height = 128;
  h->lbp_width = 50;
  h->lbp_height = 39;
  h->lbp_block_width = 15;
  h->lbp_block_height = 15;
  h->lbp_step_x = 7;
  h->lbp_step_y = 8;
  h->image_width = width >= 1 ? width : 320;
  h->image_height = height >= 1 ? height : 240;
  h->image_size_ok = image_size_supported(h->image_width, h->image_height);
  h->vein_radius = 9;
  h->vein_tolerance = 0;
  h->vein_max_count = 120;
  h->shift_x = 15;
  h->shift_y = 16;
  h->pad_x = 6;
  h->pad_y = 5;

  h->gabor = GFInit(12, 0.2f, 2, 16, h->template_width, h->template_height, 21, 19, 10, 12);
  // The detector refuses sensor sizes it cannot work with; such a handle
  // still serves templates, the cache and the database.
  h->detector = DInit(h->image_width, h->image_height, h->template_width, h->template_height);
  if (h->gabor == nullptr || (h->image_size_ok && h->detector == nullptr)) {
    release(h);
    return nullptr;
  }

  h->verify_accept = 80;
  h->verify_threshold = 60;
  h->identify_accept = 95;
  h->identify_threshold = 80;
  h->quality_threshold = 10;

  GFContext* gf = h->gabor;
  auto info = [gf](int32_t code) {
    const int* p = GFInfo(gf, code);
    return p != nullptr ? *p : 0;
  };
  HeaderFields f;
  f.first_scale = info(0x10007);
  f.orientations = info(0x10006);
  f.columns = info(0x10002);
  f.rows = info(0x10003);
  if (h->lbp_weight > 0) {
    SmallImage probe = {nullptr, h->lbp_width, h->lbp_height};
    f.lbp_section_size =
        lbp_hist(&probe, nullptr, h->lbp_block_width, h->lbp_block_height, h->lbp_step_x,
                 h->lbp_step_y);
  }
  build_header(f, h->header);
  if (f.columns < 1 || f.rows < 1 || gabor_section_size(*h) > kMaxGaborSection) {
    release(h);
    return nullptr;
  }
  h->gabor_columns = f.columns;
  h->gabor_rows = f.rows;
  h->template_size = fvtempsize(h->template_width, h->template_height, h->vein_radius) +
                     gabor_section_size(*h) + lbp_section_size(*h) + kHeaderSize;

  // The load refuses a path of 256 bytes or more (or an empty one) before
  // opening anything; its result is not needed here.
  h->database.busy_timeout_ms = kDbDefaultBusyTimeoutMs;
  qmfvdb_load(h->database, qmfvdb_choose_path(dbPath), h->template_size);

  fvtemp_init(h->vein_radius);
  return h;
}

}  // namespace qmfv



extern "C" {

QMFVEngine* QMFVInit(int width, int height, const char* dbPath) {
  return qmfv::engine_create(width, height, dbPath, 0);
}

void QMFVFinal(QMFVEngine* handle) {
  if (handle == nullptr) return;
  qmfv::release(handle);
}

int QMFVSetParam(QMFVEngine* handle, int code, int value) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  if (qmfv::is_profile_param(code)) return qmfv::profile_set_param(*handle, code, value);
  switch (code) {
    case QMFV_PARAM_VERIFY_THRESHOLD: return handle->verify_threshold = value;
    case QMFV_PARAM_IDENTIFY_ACCEPT: return handle->identify_accept = value;
    case QMFV_PARAM_IDENTIFY_THRESHOLD: return handle->identify_threshold = value;
    case QMFV_PARAM_IDENTIFY_THREADS:
      if (value < 1 || value > QMFV_MAX_IDENTIFY_THREADS) return QMFV_ERR_PARAM;
      return handle->identify_threads = value;
    case QMFV_PARAM_DB_BUSY_TIMEOUT_MS:
      if (value < 0) return QMFV_ERR_PARAM;
      qmfv::qmfvdb_set_busy_timeout(handle->database, value);
      return handle->database.busy_timeout_ms;
    default: return QMFV_ERR_PARAM;
  }
}

int QMFVGetParam(QMFVEngine* handle, int code) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  if (qmfv::is_profile_param(code)) return qmfv::profile_get_param(*handle, code);
  switch (code) {
    case QMFV_PARAM_VERIFY_THRESHOLD: return handle->verify_threshold;
    case QMFV_PARAM_IDENTIFY_ACCEPT: return handle->identify_accept;
    case QMFV_PARAM_IDENTIFY_THRESHOLD: return handle->identify_threshold;
    case QMFV_PARAM_IDENTIFY_THREADS: return handle->identify_threads;
    case QMFV_PARAM_DB_BUSY_TIMEOUT_MS: return handle->database.busy_timeout_ms;
    default: return QMFV_ERR_PARAM;
  }
}

const char* QMFVVersion(int* major, int* minor, int* build) {
  if (major != nullptr) *major = qmfv::version_field(0);
  if (minor != nullptr) *minor = qmfv::version_field(1);
  if (build != nullptr) *build = qmfv::version_field(2);
  return qmfv::kVersion;
}

int QMFVGetTemplateSize(QMFVEngine* handle, const unsigned char* tmpl) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  if (tmpl == nullptr) return handle->template_size;
  return static_cast<int>(qmfv::template_size_for(*handle, qmfv::capture_count(tmpl)));
}

int QMFVTemplateQlt(QMFVEngine* handle, const unsigned char* tmpl) {
  if (handle == nullptr || tmpl == nullptr) return QMFV_ERR_NULL;
  return qmfv::template_quality(*handle, tmpl);
}

}  // extern "C"
