// The LBP file tools: bitmap file -> LBP histogram file, and
// the score of two LBP files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "imagelib/small_image.h"
#include "lbp/lbp.h"
#include "util/atomicfile.h"
#include "util/bitmap.h"
#include "util/debugio.h"
#include "util/diag.h"

namespace {

// Turns an 8-bit grey bitmap file into a file of local LBP histograms, and scores two such files
// against each other. extract_file decodes the bitmap, has face_extract_lbp label the pixels and
// append one histogram per block, and hands the bytes to lbp_save. match_file reads two files
// through lbp_load and calls lbp_match once their lengths agree. The functions share no state but
// pass raw buffers without sizes, so the limits tested in extract_file must hold before pixels are
// decoded or histograms written.
constexpr int kBlockW = 20, kBlockH = 16, kStepX = 10, kStepY = 8;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
struct ImageDeleter {
  void operator()(SmallImage* im) const { image_free(im); }
};

}  // namespace

extern "C" {

// Returns the number of bytes put into out, or -1. out comes without a length, so the caller must
// first make sure the picture's histograms fit, as extract_file does with file_hist_bytes.
QMFV_API int32_t face_extract_lbp(const uint8_t* pixels, int32_t width, int32_t height,
                                  uint8_t* out) {
  if (pixels == nullptr || out == nullptr || width < 1 || height < 1) return -1;
  // The record only borrows the caller's pixels; image_lbp does not write them.
  const SmallImage src{const_cast<uint8_t*>(pixels), width, height};
  std::unique_ptr<SmallImage, ImageDeleter> labels(image_create(width, height));
  if (!labels) return -1;
  const int32_t coded = image_lbp(&src, labels.get());
  qmfv::debug_write_bitmap(labels->data, width, height, "lbp.bmp");
  if (coded != 0) return -1;
  int32_t count = 0;
  // Neighbouring blocks overlap by half, and a block that would cross the right or bottom edge is
  // left out. A 40x32 picture has x0 = 0, 10, 20 and y0 = 0, 8, 16, so nine histograms; one
  // narrower than 20 or lower than 16 has none and gives 0, not an error.
  for (int32_t y0 = 0; y0 + kBlockH <= height; y0 += kStepY) {
    for (int32_t x0 = 0; x0 + kBlockW <= width; x0 += kStepX) {
      lbp_hist_area(labels.get(), out + count, x0, y0, kBlockW, kBlockH);
      count += qmfv::lbp::kLabels;
    }
  }
  return count;
}

QMFV_API int32_t lbp_save(const char* path, const uint8_t* buffer, int32_t size, int32_t width,
                          int32_t height) {
  (void)width;
  (void)height;
  // Zero bytes is a valid request that leaves an empty file, so 0 comes back both for that and for
  // a failure.
  if (path == nullptr || size < 0 || (buffer == nullptr && size > 0)) return 0;
  // The file is replaced as a whole: a failure keeps the old one.
  const bool ok = qmfv::atomic_write_file(path, [&](FILE* f) {
    return size == 0 || std::fwrite(buffer, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
  });
  if (!ok) {
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagLbp, "Error to open %s to write\n", path);
    return 0;
  }
  return size;
}

QMFV_API int32_t lbp_load(const char* path, uint8_t* buffer) {
  if (path == nullptr || buffer == nullptr) return -1;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagLbp, "open file %s failed\n", path);
    return -1;
  }
  // buffer must have room for QMFV_LBP_FILE_MAX bytes whatever the file's length; anything beyond
  // that is left unread.
  const size_t got = std::fread(buffer, 1, QMFV_LBP_FILE_MAX, f);
  std::fclose(f);
  return static_cast<int32_t>(got);
}

QMFV_API int32_t extract_file(const char* bitmapPath, const char* lbpPath) {
  if (bitmapPath == nullptr || lbpPath == nullptr) return -1;
  // The file is read once and decoded twice: first for its size, then, when
  // the pixels fit the buffer, for the pixels.
  unsigned size = 0, width = 0, height = 0;
  std::unique_ptr<uint8_t, FreeDeleter> file(LoadFile(bitmapPath, &size));
  const int probed = file ? qmfv::read_bitmap(file.get(), size, false, nullptr, &width, &height) : -1;
  if (probed <= 0) {
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagLbp, "Error to open the bitmap file %s\n", bitmapPath);
    return -1;
  }
  // read_bitmap is not told how large the pixel buffer is, so this test is what keeps the second
  // decode inside it.
  if (static_cast<uint64_t>(width) * height > QMFV_LBP_BITMAP_MAX) {
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagLbp, "bitmap %s too large: %ux%u\n", bitmapPath, width,
               height);
    return -1;
  }
  std::unique_ptr<uint8_t, FreeDeleter> pixels(static_cast<uint8_t*>(std::malloc(QMFV_LBP_BITMAP_MAX)));
  if (!pixels) return -1;
  // The result needs no check: the same bytes with the same length were accepted above.
  qmfv::read_bitmap(file.get(), size, false, pixels.get(), &width, &height);
  file.reset();
  qmfv::diag(QMFV_DIAG_INFO, qmfv::kDiagLbp, "read bitmap ok, %dx%d\n", static_cast<int>(width),
             static_cast<int>(height));
  const int64_t need = qmfv::lbp::file_hist_bytes(static_cast<int32_t>(width),
                                                  static_cast<int32_t>(height));
  if (need > QMFV_LBP_FILE_MAX) {
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagLbp, "%s: lbp histogram of %d bytes exceeds %d\n",
               bitmapPath, static_cast<int>(need), QMFV_LBP_FILE_MAX);
    return -1;
  }
  uint8_t hist[QMFV_LBP_FILE_MAX];
  const int32_t n = face_extract_lbp(pixels.get(), static_cast<int32_t>(width),
                                     static_cast<int32_t>(height), hist);
  if (n < 0) return -1;
  const int32_t saved = lbp_save(lbpPath, hist, n, static_cast<int32_t>(width),
                                 static_cast<int32_t>(height));
  qmfv::diag(QMFV_DIAG_INFO, qmfv::kDiagLbp, "%s: lbp save %d\n", bitmapPath, saved);
  return saved;
}

QMFV_API void match_file(const char* pathA, const char* pathB) {
  if (pathA == nullptr || pathB == nullptr) return;
  uint8_t a[QMFV_LBP_FILE_MAX], b[QMFV_LBP_FILE_MAX];
  const int32_t na = lbp_load(pathA, a);
  const int32_t nb = lbp_load(pathB, b);
  if (na < 1) {
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagLbp, "error read %s\n", pathA);
    return;
  }
  if (nb < 1) {
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagLbp, "error read %s\n", pathB);
    return;
  }
  if (na != nb) {
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagLbp, "sizes if not same: %d/%d\n", na, nb);
    return;
  }
  // The lengths are equal by now, so testing na covers both files.
  if (na < QMFV_LBP_FILE_LAYOUT) {
    qmfv::diag(QMFV_DIAG_ERROR, qmfv::kDiagLbp, "%s: lbp file of %d bytes is shorter than %d\n",
               pathA, na, QMFV_LBP_FILE_LAYOUT);
    return;
  }
  // The score leaves the function only through this line; with diagnostics off, lbp_match still
  // runs but nothing is reported.
  qmfv::diag(QMFV_DIAG_INFO, qmfv::kDiagLbp, "\t%s\t%s\t%d\n", pathA, pathB, lbp_match(a, b, na));
}

}  // extern "C"
