// The engine template record: a 20-byte header followed by one or more
// captures, each made of a Gabor section, a vein section and an (empty by
// default) LBP section.
//
//   offset  size  content
//   0       3     "QFV"
//   3       1     record version, 1
//   4       1     first Gabor scale index
//   5       1     first Gabor scale index + 1
//   6       6     reserved, 0
//   12      1     Gabor orientations
//   13      1     Gabor grid columns
//   14      1     Gabor grid rows
//   15      1     capture count n
//   16      2     Gabor section size of one capture, little-endian
//   18      2     LBP section size of one capture, little-endian
//   20      ...   n captures of (template_size - 20) bytes each
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/handle.h"

namespace qmfv {

// The values the header is built from.
struct HeaderFields {
  int first_scale = 0;
  int orientations = 0;
  int columns = 0;
  int rows = 0;
  int lbp_section_size = 0;  // 0 when the template has no LBP section
};

// Writes the 20-byte header of a single-capture template.
void build_header(const HeaderFields& f, uint8_t out[kHeaderSize]);

// Gabor and LBP section sizes of one capture, as the engine's header says.
int gabor_section_size(const QMFVEngine& h);
int lbp_section_size(const QMFVEngine& h);

// Bytes of one capture: template_size - 20.
inline int capture_size(const QMFVEngine& h) { return h.template_size - kHeaderSize; }

// Bytes of the vein section of one capture (393), which follows the Gabor
// section.
inline int vein_section_size(const QMFVEngine& h) {
  return capture_size(h) - gabor_section_size(h) - lbp_section_size(h);
}

// Capture count of a template (header byte 15).
inline int capture_count(const uint8_t* t) { return t[kCaptureCountOffset]; }

// Size of a template with n captures: 20 + n x capture size.
inline int64_t template_size_for(const QMFVEngine& h, int n) {
  return kHeaderSize + static_cast<int64_t>(n) * capture_size(h);
}

// True when the first 19 bytes of t equal those of the engine's header: same
// magic, version, Gabor geometry, capture count 1 and Gabor section size. Only
// such templates are compared by verification.
bool header_comparable(const QMFVEngine& h, const uint8_t* t);

// Largest capture count the engine itself produces (a video enrolment fills
// its work area with as many captures as fit).
int max_capture_count(const QMFVEngine& h);

// True when a stored value of `available` bytes holds the header and every
// capture its byte 15 promises. Every stored template (cache, database index,
// loaded cache file) is checked with this before it is read.
bool stored_template_fits(const QMFVEngine& h, const uint8_t* t, size_t available);

// Vein quality byte of the first capture: offset 20 + G + 2.
int template_quality(const QMFVEngine& h, const uint8_t* t);

}  // namespace qmfv
