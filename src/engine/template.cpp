// Engine template record: header, sizes, comparability, quality byte.
#include "engine/template.h"

#include <cstring>

#include "util/bytes.h"

namespace qmfv {

void build_header(const HeaderFields& f, uint8_t out[kHeaderSize]) {
  // Clearing first leaves the reserved bytes, and the LBP size when there is no such section, at
  // 0; header_comparable relies on the reserved bytes matching.
  std::memset(out, 0, kHeaderSize);
  out[0] = 'Q';
  out[1] = 'F';
  out[2] = 'V';
  out[3] = 1;
  out[4] = static_cast<uint8_t>(f.first_scale);
  out[5] = static_cast<uint8_t>(f.first_scale + 1);
  out[12] = static_cast<uint8_t>(f.orientations);
  out[13] = static_cast<uint8_t>(f.columns);
  out[14] = static_cast<uint8_t>(f.rows);
  out[kCaptureCountOffset] = 1;
  // Reads the capture count back, so that byte must be set first. Each grid cell takes 4 bytes: 72
  // cells give 288.
  wr_u16(out + 16, static_cast<uint16_t>(out[kCaptureCountOffset] * f.columns * f.rows * 4));
  if (f.lbp_section_size > 0) wr_u16(out + 18, static_cast<uint16_t>(f.lbp_section_size));
}

int gabor_section_size(const QMFVEngine& h) { return rd_u16(h.header + 16); }

int lbp_section_size(const QMFVEngine& h) { return rd_u16(h.header + 18); }

bool header_comparable(const QMFVEngine& h, const uint8_t* t) {
  return std::memcmp(t, h.header, kHeaderCompareBytes) == 0;
}

int max_capture_count(const QMFVEngine& h) {
  // Division drops a partial capture; the test avoids dividing by zero.
  const int s = capture_size(h);
  return s > 0 ? (kVideoBufferSize - kHeaderSize) / s : 0;
}

bool stored_template_fits(const QMFVEngine& h, const uint8_t* t, size_t available) {
  // The length test comes first because capture_count reads byte 15.
  if (t == nullptr || available < static_cast<size_t>(kHeaderSize)) return false;
  return static_cast<uint64_t>(template_size_for(h, capture_count(t))) <= available;
}

int template_quality(const QMFVEngine& h, const uint8_t* t) {
  // With a 288-byte Gabor section this is byte 310.
  return t[kHeaderSize + gabor_section_size(h) + 2];
}

}  // namespace qmfv
