// Extraction pipeline, QMFVExtract, QMFVExtractFromFile, QMFVDetect.
#include "engine/extract.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "detect/detector.h"
#include "detect/housing.h"
#include "engine/template.h"
#include "gabor/gabor.h"
#include "imagelib/small_image.h"
#include "imgproc/imgproc.h"
#include "lbp/lbp.h"
#include "qmfv.h"
#include "util/bitmap.h"
#include "util/debugio.h"
#include "util/diag.h"
#include "vein/vein.h"

namespace qmfv {

namespace {

// Turns one sensor image into a single-capture template, or runs just the finger detection on it.
// The pipeline finds the finger region, cuts normalised images from it, and writes the Gabor, vein
// and optional LBP sections back to back after the space for the header. QMFVExtract fills in that
// header only once the full length has come back, and QMFVExtractFromFile loads a bitmap and goes
// through QMFVExtract. When the sensor profile calls for it, extraction and video detection both
// work on a prepared copy of the image. Each extraction that gets as far as the quality check
// overwrites last_quality in the handle.
constexpr const char* kTag = "qmfv_extract";
// Applied to the double-size image, before it is halved for the vein extractor.
constexpr int kVeinNormRadius = 34;

struct SmallImageFree {
  void operator()(SmallImage* p) const { image_free(p); }
};
// The work buffers come from malloc, so the default deleter of unique_ptr would not match them.
struct MallocFree {
  void operator()(uint8_t* p) const { std::free(p); }
};

// The pipeline's result for a normaliser failure: a region the normaliser
// cannot cut (an edge case the detector accepts) has its own code, anything
// else is a failed allocation.
int normaliser_failure(int r) { return r == -5 ? QMFV_ERR_DETECT_REGION : QMFV_ERR_MEMORY; }

// One progress line: "qmfv_extract[<line>]: <value>" and an empty line.
void progress(int line, int value) {
  qmfv::diag(QMFV_DIAG_INFO, qmfv::kDiagEngine, "%s[%d]: %d\n", kTag, line, value);
  qmfv::diag(QMFV_DIAG_INFO, qmfv::kDiagEngine, "\n");
}

// Adds the LBP section at out + 20 + n. Returns the new n, or -4.
int add_lbp_section(QMFVEngine& h, const uint8_t* image, FingerRegion* region, uint8_t* out, int n) {
  SmallImage* l = image_create(h.lbp_width, h.lbp_height);
  SmallImage* m = image_create(h.lbp_width, h.lbp_height);
  // Either allocation may have failed alone, so the one that succeeded is freed here.
  if (l == nullptr || m == nullptr) {
    if (l != nullptr) image_free(l);
    if (m != nullptr) image_free(m);
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagEngine, "%s: lbp/out_image fail\n", kTag);
    return QMFV_ERR_MEMORY;
  }
  // The LBP image is cut afresh from the sensor image at its own size (50 x 39 in the engine
  // settings), not scaled from the Gabor or vein input.
  const int nr = DNormImage2(h.detector, image, region, l->data, h.lbp_width, h.lbp_height);
  if (nr != 0) {
    image_free(l);
    image_free(m);
    return normaliser_failure(nr);
  }
  debug_write_bitmap(l->data, h.lbp_width, h.lbp_height, "template/norm0-lbp0.bmp");
  image_lbp1(l, m);
  image_free(l);
  debug_write_bitmap(m->data, h.lbp_width, h.lbp_height, "template/norm0-lbp1.bmp");
  n += lbp_hist(m, out + kHeaderSize + n, h.lbp_block_width, h.lbp_block_height, h.lbp_step_x,
                h.lbp_step_y);
  image_free(m);
  return n;
}

}  // namespace

bool prepare_for_profile(const QMFVEngine& h, const uint8_t* image, std::vector<uint8_t>& prepared, int& black) {
  const size_t npix = static_cast<size_t>(h.image_width) * static_cast<size_t>(h.image_height);
  try {
    prepared.assign(image, image + npix);
  } catch (...) {
    // The exception stops here because the callers are reached through extern "C" functions and
    // report a plain code. black is left unset in this case.
    return false;
  }
  const HousingSettings want{h.profile.housing_top, h.profile.housing_bottom, h.profile.housing_columns,
                             h.profile.black_level};
  // The housing is resolved on the untouched copy; hiding it first would change the pixels an
  // estimate is made from.
  const HousingResolved got = resolve_housing(*h.detector, prepared.data(), want);
  hide_housing(*h.detector, prepared.data(), got);
  black = got.black;
  return true;
}

int extract_pipeline(QMFVEngine& h, uint8_t* image, FingerRegion* region, uint8_t* out) {
  if (!h.image_size_ok) return QMFV_ERR_IMAGE_SIZE;
  FingerRegion own_region = {};
  // The region carries the detector's result to the normaliser calls below, so one is needed even
  // when the caller does not want it.
  if (region == nullptr) region = &own_region;
  const FingerDetector* det = h.detector;

  // A profile with a housing or a black level works on a copy of the image
  // (prepare_for_profile). Everything after the detection sees the same
  // copy; the caller's image is left unchanged.
  std::vector<uint8_t> prepared;
  int black = 0;
  if (!profile_plain_image(h.profile)) {
    if (!prepare_for_profile(h, image, prepared, black)) return QMFV_ERR_MEMORY;
    image = prepared.data();
  }

  // An empty copy means a plain profile; otherwise the detector also needs the black level that
  // was painted in.
  const int r = prepared.empty() ? DDetect(det, image, region) : detect(*det, image, region, black);
  progress(255, r);
  if (r != 0) return r;
  if (out == nullptr) return 0;

  const int tw = h.template_width;
  const int th = h.template_height;
  std::unique_ptr<SmallImage, SmallImageFree> rec(image_create(tw, th));
  if (rec == nullptr) {
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagEngine, "%s: image_create fail\n", kTag);
    qmfv::diag(QMFV_DIAG_INFO, qmfv::kDiagEngine, "\n");
    return QMFV_ERR_MEMORY;
  }
  // The extractors report only failed allocations; the pipeline passes them
  // on as -4 instead of coding an empty image. The normaliser also refuses a
  // region whose finger does not lie inside the image.
  if (const int nr = DNormImage(det, image, region, rec->data); nr != 0)
    return normaliser_failure(nr);
  progress(266, 0);
  debug_write_bitmap(rec->data, tw, th, "template/nor-0.bmp");

  int n = GFExtract(h.gabor, rec->data, out + kHeaderSize);
  if (n != gabor_section_size(h)) return QMFV_ERR_MEMORY;
  progress(269, n);

  // Twice the width and twice the height: a 128 x 128 template needs 256 * 256 = 65536 bytes per
  // buffer.
  const size_t big = static_cast<size_t>(tw) * static_cast<size_t>(th) * 4;
  std::unique_ptr<uint8_t, MallocFree> a(static_cast<uint8_t*>(std::malloc(big)));
  std::unique_ptr<uint8_t, MallocFree> b(static_cast<uint8_t*>(std::malloc(big)));
  if (a == nullptr || b == nullptr) {
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagEngine, "%s: image2/image3 fail\n", kTag);
    return QMFV_ERR_MEMORY;
  }
  progress(280, n);
  if (const int nr = DNormImage2(det, image, region, b.get(), 2 * tw, 2 * th); nr != 0)
    return normaliser_failure(nr);
  progress(282, n);
  NormalizeForEachPixel0(b.get(), a.get(), 2 * tw, 2 * th, kVeinNormRadius);
  progress(284, n);
  b.reset();
  // rec is reused as the vein input. This overwrites the Gabor input, so it must stay after
  // GFExtract.
  ScaleImageHalf(a.get(), 2 * tw, 2 * th, rec->data);
  a.reset();
  progress(288, n);

  const int v = fvextract(rec->data, out + kHeaderSize + n, tw, th, h.vein_radius, h.vein_tolerance,
                          h.vein_max_count);
  if (v != vein_section_size(h)) return QMFV_ERR_MEMORY;
  n += v;
  progress(291, n);

  const int q = template_quality(h, out);
  // Stored before the threshold test, so a refused capture updates it too.
  h.last_quality = q;
  qmfv::diag(QMFV_DIAG_INFO, qmfv::kDiagEngine, "%s, last_quality: %d\n", kTag, q);
  qmfv::diag(QMFV_DIAG_INFO, qmfv::kDiagEngine, "\n");
  int result = n;
  // A quality equal to the threshold passes: with 10, a 10 is accepted and a 9 refused.
  if (q < h.quality_threshold) {
    qmfv::diag(QMFV_DIAG_WARNING, qmfv::kDiagEngine, "\t\t\tlow quality: %d\n", q);
    result = QMFV_ERR_LOW_QUALITY;
  }
  rec.reset();

  // n still excludes the LBP bytes here; add_lbp_section returns the new total or an error.
  // Handles made by QMFVInit have weight 0 and skip this step.
  if (h.lbp_weight > 0 && result != QMFV_ERR_LOW_QUALITY) result = add_lbp_section(h, image, region, out, n);
  return result;
}

}  // namespace qmfv



extern "C" {

int QMFVExtract(QMFVEngine* handle, unsigned char* image, FingerRegion* region,
                unsigned char* tmpl) {
  if (handle == nullptr || image == nullptr) return QMFV_ERR_NULL;
  if (!handle->image_size_ok) return QMFV_ERR_IMAGE_SIZE;
  if (region != nullptr) std::memset(region, 0, sizeof *region);
  const int r = qmfv::extract_pipeline(*handle, image, region, tmpl);
  // Only the exact full length counts as success. Error codes pass through, and so does the 0 for
  // a null tmpl, which therefore never reaches the memcpy. After a low-quality result the sections
  // are in tmpl but its header is not written.
  if (r != handle->template_size - qmfv::kHeaderSize) return r;
  std::memcpy(tmpl, handle->header, qmfv::kHeaderSize);
  return handle->template_size;
}

int QMFVExtractFromFile(QMFVEngine* handle, const char* path, FingerRegion* region,
                        unsigned char* tmpl) {
  if (handle == nullptr || path == nullptr) return QMFV_ERR_NULL;
  unsigned w = 0, h = 0;
  // The first load passes no buffer and only learns the dimensions and the pixel count.
  const int r = LoadBitmapFile(path, nullptr, &w, &h);
  if (r <= 0) return r;
  // A bitmap of another size is not extracted and its positive pixel count is usually returned, so
  // callers must compare the result with the template size, not just test for above 0.
  if (w != static_cast<unsigned>(handle->image_width) ||
      h != static_cast<unsigned>(handle->image_height)) {
    // A pixel count equal to the template size would read as success.
    return r == handle->template_size ? QMFV_ERR_IMAGE_SIZE : r;
  }
  std::vector<uint8_t> pixels;
  try {
    pixels.resize(static_cast<size_t>(r));
  } catch (...) {
    return QMFV_ERR_MEMORY;
  }
  // The file is read a second time and may have changed since; a different count is a failure.
  if (LoadBitmapFile(path, pixels.data(), &w, &h) != r) return QMFV_ERR_FAIL;
  return QMFVExtract(handle, pixels.data(), region, tmpl);
}

int QMFVDetect(QMFVEngine* handle, const unsigned char* image, int restart) {
  if (handle == nullptr || image == nullptr) return QMFV_ERR_NULL;
  if (!handle->image_size_ok) return QMFV_ERR_IMAGE_SIZE;
  if (qmfv::profile_plain_image(handle->profile)) return DVideoDetect(handle->detector, image, restart);
  std::vector<uint8_t> prepared;
  int black = 0;
  // The copy is made and the housing resolved anew for every frame; nothing is kept between calls
  // here.
  if (!qmfv::prepare_for_profile(*handle, image, prepared, black)) return QMFV_ERR_MEMORY;
  return qmfv::video_detect(*handle->detector, prepared.data(), restart, black);
}

}  // extern "C"
