// Engine handle: creation, release, parameters, version, template size.
#include "engine/lifecycle.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "detect/detector.h"
#include "engine/database.h"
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

// The numbers come from the project version (qmfv_version.h), the date is
// the release date of the interface.
constexpr const char* kVersion = QMFV_VERSION_STRING ".Apr 19 2018";

// The word weights are constant data: every handle sees 11 for every word,
// and nothing ever writes the table, so handles on different threads cannot
// disturb one another through it.
constexpr std::array<uint32_t, kWordWeightCount> make_word_weights() {
  // The braces zero the array first, because a constexpr function needs its local initialised
  // before the loop fills it.
  std::array<uint32_t, kWordWeightCount> w{};
  for (auto& v : w) v = 11;
  return w;
}
constexpr std::array<uint32_t, kWordWeightCount> kWordWeights = make_word_weights();

// Decimal value of dot-separated field `index` of the version string.
int version_field(int index) {
  // Skips `index` dots, then lets atoi stop at the first non-digit: index 2 reaches "16.Apr 19
  // 2018" and gives 16. Index 3 starts at "Apr" and gives 0, as does an index past the last dot.
  const char* p = kVersion;
  for (int i = 0; i < index; ++i) {
    p = std::strchr(p, '.');
    if (p == nullptr) return 0;
    ++p;
  }
  return std::atoi(p);
}

bool image_size_supported(int width, int height) {
  return width >= kDetectMinWidth && width <= kDetectMaxWidth && height >= kDetectMinHeight &&
         height <= kDetectMaxHeight;
}

// Also unwinds a half-built handle when engine_create fails, hence the null tests. word_weights is
// left alone because it points to the shared static table.
void release(QMFVEngine* h) {
  // Reverse order of creation.
  qmfvdb_close(h->database);
  if (h->cache != nullptr) slstFree(h->cache);
  if (h->detector != nullptr) DFinal(h->detector);
  if (h->gabor != nullptr) GFFinal(h->gabor);
  delete h;
}

}  // namespace

// The engine's settings, fixed at creation (engine_create copies them into
// the handle; QMFVSetParam may change those marked as parameters). One
// table, so that every number the engine is tuned by has one name and one
// place.
struct GaborSettings {
  int32_t first_scale;   // index of the finest Gabor scale
  float scale_step;      // step between scales (in the kernel's scale index)
  int32_t scales;        // number of scales
  int32_t orientations;  // orientations per scale
  int32_t x_start;       // first grid column of the jet (pixels)
  int32_t y_start;       // first grid row of the jet (pixels)
  int32_t x_step;        // grid spacing across (pixels)
  int32_t y_step;        // grid spacing down (pixels)
};

struct EngineSettings {
  int32_t default_image_width;   // sensor width when QMFVInit is given 0 or less
  int32_t default_image_height;  // sensor height when QMFVInit is given 0 or less
  int32_t template_width;        // side of the normalised finger image (Gabor and vein input)
  int32_t template_height;
  GaborSettings gabor;           // the Gabor context's grid and kernels
  int32_t gabor_scale;           // GFMatch's score scale and offset (both divided by
  int32_t gabor_offset;          // the compared code length)
  int32_t gabor_weight;          // percent of the Gabor score in the fused score
  int32_t lbp_width;             // LBP work image: the finger normalised to this size
  int32_t lbp_height;
  int32_t lbp_block_width;       // LBP histogram blocks and their steps
  int32_t lbp_block_height;
  int32_t lbp_step_x;
  int32_t lbp_step_y;
  int32_t vein_radius;           // disc radius of the vein darkness test
  int32_t vein_tolerance;        // a disc pixel brighter by at most this is "not brighter"
  int32_t vein_max_count;        // a pixel is vein with at most this many such disc pixels
  int32_t shift_x;               // vein shift search: largest shift across
  int32_t shift_y;               // ... and down
  int32_t pad_x;                 // vein sections unpacked with this margin across
  int32_t pad_y;                 // ... and down
  int32_t verify_accept;         // verification: a capture reaching it ends the scoring
  int32_t verify_threshold;      // verification: lowest accepted score (a parameter)
  int32_t identify_accept;       // identification: a score ending the search (a parameter)
  int32_t identify_threshold;    // identification: lowest accepted score (a parameter)
  int32_t quality_threshold;     // lowest vein quality an extraction accepts
};

constexpr EngineSettings kEngineSettings = {
    .default_image_width = 320,
    .default_image_height = 240,
    .template_width = 128,
    .template_height = 128,
    .gabor = {.first_scale = 12, .scale_step = 0.2f, .scales = 2, .orientations = 16,
              .x_start = 21, .y_start = 19, .x_step = 10, .y_step = 12},
    .gabor_scale = 3500,
    .gabor_offset = 58800,
    .gabor_weight = 23,
    .lbp_width = 50,
    .lbp_height = 39,
    .lbp_block_width = 15,
    .lbp_block_height = 15,
    .lbp_step_x = 7,
    .lbp_step_y = 8,
    .vein_radius = 9,
    .vein_tolerance = 0,
    .vein_max_count = 120,
    .shift_x = 15,
    .shift_y = 16,
    .pad_x = 6,
    .pad_y = 5,
    .verify_accept = 80,
    .verify_threshold = 60,
    .identify_accept = 95,
    .identify_threshold = 80,
    .quality_threshold = 10,
};

const uint32_t* word_weight_table() { return kWordWeights.data(); }

QMFVEngine* engine_create(int width, int height, const char* dbPath, int lbp_weight) {
  lbp_init();
  QMFVEngine* h = new (std::nothrow) QMFVEngine();
  if (h == nullptr) return nullptr;

  const EngineSettings& k = kEngineSettings;
  h->gabor_scale = k.gabor_scale;
  h->gabor_offset = k.gabor_offset;
  h->lbp_weight = lbp_weight;
  h->gabor_weight = k.gabor_weight;
  h->word_weights = word_weight_table();
  h->template_width = k.template_width;
  h->template_height = k.template_height;
  h->lbp_width = k.lbp_width;
  h->lbp_height = k.lbp_height;
  h->lbp_block_width = k.lbp_block_width;
  h->lbp_block_height = k.lbp_block_height;
  h->lbp_step_x = k.lbp_step_x;
  h->lbp_step_y = k.lbp_step_y;
  h->image_width = width >= 1 ? width : k.default_image_width;
  h->image_height = height >= 1 ? height : k.default_image_height;
  h->image_size_ok = image_size_supported(h->image_width, h->image_height);
  h->vein_radius = k.vein_radius;
  h->vein_tolerance = k.vein_tolerance;
  h->vein_max_count = k.vein_max_count;
  h->shift_x = k.shift_x;
  h->shift_y = k.shift_y;
  h->pad_x = k.pad_x;
  h->pad_y = k.pad_y;

  const GaborSettings& g = k.gabor;
  h->gabor = GFInit(g.first_scale, g.scale_step, g.scales, g.orientations, h->template_width,
                    h->template_height, g.x_start, g.y_start, g.x_step, g.y_step);
  // The detector refuses sensor sizes it cannot work with; such a handle
  // still serves templates, the cache and the database.
  h->detector = DInit(h->image_width, h->image_height, h->template_width, h->template_height);
  if (h->gabor == nullptr || (h->image_size_ok && h->detector == nullptr)) {
    release(h);
    return nullptr;
  }

  h->verify_accept = k.verify_accept;
  h->verify_threshold = k.verify_threshold;
  h->identify_accept = k.identify_accept;
  h->identify_threshold = k.identify_threshold;
  h->quality_threshold = k.quality_threshold;

  GFContext* gf = h->gabor;
  auto info = [gf](int32_t code) {
    const int* p = GFInfo(gf, code);
    return p != nullptr ? *p : 0;
  };
  HeaderFields f;
  f.first_scale = info(kGaborInfoFirstScale);
  f.orientations = info(kGaborInfoOrientations);
  f.columns = info(kGaborInfoColumns);
  f.rows = info(kGaborInfoRows);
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
  // The classes' packed index is made with the load, so the first
  // identification does not pay for it.
  if (h->database.loaded) db_walk_index(*h, h->database);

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

// Any of the three outputs may be null. The returned string is static, so the caller must not free
// it.
const char* QMFVVersion(int* major, int* minor, int* build) {
  if (major != nullptr) *major = qmfv::version_field(0);
  if (minor != nullptr) *minor = qmfv::version_field(1);
  if (build != nullptr) *build = qmfv::version_field(2);
  return qmfv::kVersion;
}

int QMFVGetTemplateSize(QMFVEngine* handle, const unsigned char* tmpl) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  // Without a template the answer is the single-capture size. With one, byte 15 decides: at 681
  // bytes per capture, three captures give 20 + 3 x 681 = 2063.
  if (tmpl == nullptr) return handle->template_size;
  return static_cast<int>(qmfv::template_size_for(*handle, qmfv::capture_count(tmpl)));
}

int QMFVTemplateQlt(QMFVEngine* handle, const unsigned char* tmpl) {
  if (handle == nullptr || tmpl == nullptr) return QMFV_ERR_NULL;
  return qmfv::template_quality(*handle, tmpl);
}

}  // extern "C"
