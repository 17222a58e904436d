// Length-checked entry points of the vein section functions: the same work as
// decompressFv, fvpreparetemplate, fvtmatch2, fvtmatch_ and fvtmatch, for
// hosts that hold sections and templates as byte buffers of known length.
#include <cstdint>
#include <cstdlib>

#include "qmfv.h"
#include "vein/compress.h"
#include "vein/match.h"

namespace {

// SIZE_MAX means "length unknown" to the internal functions; no real buffer
// is that long, so a caller's SIZE_MAX is still a length to check against.
size_t known_length(size_t len) { return len == SIZE_MAX ? SIZE_MAX - 1 : len; }

// True when `len` bytes hold the 32-byte header and the image it announces.
bool prepared_fits(const FvPreparedTemplate* t, size_t len) {
  if (t == nullptr || len < static_cast<size_t>(qmfv::kPreparedHeader)) return false;
  if (t->width < 1 || t->height < 1) return false;
  const uint64_t pixels = static_cast<uint64_t>(t->width) * static_cast<uint64_t>(t->height);
  return pixels <= len - qmfv::kPreparedHeader;
}

}  // namespace

extern "C" {

int QMFVDecompressFvChecked(unsigned char* out, size_t outSize, const unsigned char* section,
                            size_t sectionLength, int* outWidth, int* outHeight, int blockWidth,
                            int blockHeight, int padX, int padY) {
  if (section == nullptr || outWidth == nullptr || outHeight == nullptr) return FV_ERR_ARGUMENT;
  if (sectionLength < static_cast<size_t>(qmfv::kSectionHeader) ||
      static_cast<size_t>(qmfv::section_size(section)) > sectionLength)
    return FV_ERR_ARGUMENT;
  int w = 0, h = 0;
  if (!qmfv::unpacked_size(section, blockWidth, blockHeight, padX, padY, &w, &h))
    return FV_ERR_ARGUMENT;
  const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (out != nullptr) {
    if (outSize < pixels) return FV_ERR_ARGUMENT;
    qmfv::unpack_fv(section, out, w, h, blockWidth, blockHeight, padX, padY);
  }
  *outWidth = w;
  *outHeight = h;
  return w * h;
}

int QMFVFvPrepareTemplateChecked(const unsigned char* section, size_t sectionLength, int shiftX,
                                 int shiftY, int blockWidth, int blockHeight, int padX, int padY,
                                 FvPreparedTemplate** out) {
  if (out == nullptr) return FV_MATCH_ERR_ARGUMENT;
  return qmfv::prepare_vein(section, known_length(sectionLength), shiftX, shiftY, blockWidth,
                            blockHeight, padX, padY, out);
}

int QMFVFvtMatch2Checked(const FvPreparedTemplate* a, size_t aSize, const FvPreparedTemplate* b,
                         size_t bSize) {
  if (!prepared_fits(a, aSize) || !prepared_fits(b, bSize)) return FV_MATCH_ERR_ARGUMENT;
  return qmfv::match_prepared(a, b);
}

int QMFVFvtMatchBlocksChecked(const unsigned char* sectionA, size_t lengthA,
                              const unsigned char* sectionB, size_t lengthB, int shiftX,
                              int shiftY, int blockWidth, int blockHeight, int padX, int padY) {
  return qmfv::match_sections(sectionA, known_length(lengthA), sectionB, known_length(lengthB),
                              shiftX, shiftY, blockWidth, blockHeight, padX, padY);
}

int QMFVFvtMatchChecked(const unsigned char* sectionA, size_t lengthA,
                        const unsigned char* sectionB, size_t lengthB, int shiftX, int shiftY,
                        int padX, int padY) {
  return QMFVFvtMatchBlocksChecked(sectionA, lengthA, sectionB, lengthB, shiftX, shiftY, 1, 1,
                                   padX, padY);
}

}  // extern "C"
