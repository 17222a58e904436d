// Gabor template extraction: the context, the preprocessing chain, response
// magnitudes and the model-normalised orientation bit code.

#include "gabor/extract.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gabor/gabor.h"
#include "gabor/jet.h"
#include "imagelib/typed_image.h"
#include "imgproc/imgproc.h"
#include "qmfv.h"
#include "util/memory.h"

namespace qmfv {
namespace {

// Turns a grey image into a bit code: the image is contrast-stretched and normalised, filtered at
// a grid of points, reduced to magnitudes, and each magnitude gives one bit by comparison with its
// neighbour in orientation. GFExtract and Extract drive that chain, while GFInit must first build
// the context holding the settings, the grid and the jet. Per grid point the stages exchange a
// record of V + 1 doubles, the norm first and then V magnitudes, where V is scales times
// orientations. The model tables use the same layout, so one offset serves both.
constexpr int32_t kModelValues = 10449;
constexpr int32_t kModels = 6;

}  // namespace

// The double square root is only a first guess, since a double cannot hold every 64-bit value; the
// two loops then move it to the exact floor. The squares need 128 bits: for e = 2^64 - 1 the guess
// is 2^32, whose square would wrap to 0 in 64 bits and pass as small enough. In 128 bits it is
// seen to be too large and r drops to 4294967295.
uint64_t isqrt64(uint64_t e) {
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(e)));
  using U128 = unsigned __int128;
  while (static_cast<U128>(r) * r > e) --r;
  while (static_cast<U128>(r + 1) * (r + 1) <= e) ++r;
  return r;
}

ByteImage gabor_preprocess(const GFContext* ctx, ByteImage input) {
  const ByteImage empty = {0, 0, nullptr};
  const uint32_t w = input.width, h = input.height;
  ByteImage sq = AllocByteImage(w, h);
  ByteImage norm = AllocByteImage(w, h);
  ByteImage result = AllocByteImage(w, h);
  if (!sq.data || !norm.data || !result.data) {
    FreeByteImage(sq);
    FreeByteImage(norm);
    FreeByteImage(result);
    return empty;
  }
  const size_t n = static_cast<size_t>(w) * h;
  // A flat input leaves the stretch nothing to do (it writes nothing): start
  // from a copy of the input so that the result is then the input itself.
  std::memcpy(result.data, input.data, n);
  StretchContrast(result, input, 1);
  // The enabled steps run in order; without averaging each works on the
  // previous one's output, with averaging both work on the stretched image
  // and the result is the rounded mean of their outputs.
  ByteImage current = result;
  // Pointers to the step outputs awaiting averaging; this stays empty when the steps are chained,
  // where current carries the image along instead.
  const uint8_t* outputs[2];
  uint32_t count = 0;
  if (ctx->self_quotient_on) {
    SelfQuotientImageWithGlobalHistEq(sq, current, ctx->self_quotient_radius);
    if (ctx->averaging_on) outputs[count++] = sq.data;
    else current = sq;
  }
  if (ctx->local_norm_on) {
    NormalizeForEachPixel(norm, current, ctx->local_norm_radius, 128, 128);
    if (ctx->averaging_on) outputs[count++] = norm.data;
    else current = norm;
  }
  if (count == 2) {
    // The added 1 rounds halves up: 10 and 13 give (1 + 23) / 2 = 12.
    for (size_t i = 0; i < n; ++i)
      result.data[i] = static_cast<uint8_t>((1u + outputs[0][i] + outputs[1][i]) / 2u);
  } else if (count == 1) {
    std::memcpy(result.data, outputs[0], n);  // the mean of one image is itself
  } else if (current.data != result.data) {
    // In a chain, current shares its pixels with sq or norm, which are freed below, so they have
    // to be copied into result first.
    std::memcpy(result.data, current.data, n);
  }
  // Averaging with both steps off (never configured): the stretched image.
  FreeByteImage(sq);
  FreeByteImage(norm);
  return result;
}

int gabor_responses(double* records, ByteImage image, const GaborJet* jet) {
  if (!records || !image.data || !jet) return -1;
  if (image.width > INT32_MAX || image.height > INT32_MAX) return -2;
  const size_t V = static_cast<size_t>(jet->scales) * jet->orientations;
  const size_t P = static_cast<size_t>(jet->nx) * jet->ny;
  // The extra byte keeps the request above zero, so a null pointer here can only mean that memory
  // ran out.
  int32_t* re = static_cast<int32_t*>(std::malloc(V * P * sizeof(int32_t) + 1));
  int32_t* im = static_cast<int32_t*>(std::malloc(V * P * sizeof(int32_t) + 1));
  int rc = re && im ? 0 : -3;
  if (rc == 0)
    rc = GaborJetGetResponses(jet, static_cast<int32_t>(image.width),
                              static_cast<int32_t>(image.height), image.data, re, im);
  if (rc == 0) {
    for (size_t p = 0; p < P; ++p) {
      double* rec = records + (V + 1) * p;
      uint64_t total = 0;
      for (size_t j = 0; j < V; ++j) {
        // The jet stores one whole grid per kernel, whereas a record gathers all kernels of one
        // point, so this loop also transposes the data.
        const int64_t r = re[j * P + p], i = im[j * P + p];
        // Each square is at most 2^62, so the sum fits in 64 unsigned bits, and the shift leaves
        // at most 2^51, giving total room to add up thousands of kernels. The shift divides the
        // magnitude by 64 and the later division by 65536: r = 2^22 with i = 0 gives e = 2^32,
        // root 65536 and a stored magnitude of 1.0.
        const uint64_t e =
            (static_cast<uint64_t>(r * r) + static_cast<uint64_t>(i * i)) >> 12;
        rec[1 + j] = static_cast<double>(isqrt64(e)) / 65536.0;
        total += e;
      }
      // The norm comes from the summed energies, not from the magnitudes already rounded down.
      rec[0] = static_cast<double>(isqrt64(total)) / 65536.0;
    }
  }
  std::free(re);
  std::free(im);
  return rc;
}

}  // namespace qmfv

using namespace qmfv;

extern "C" {

// Returns 0, -1 for unusable settings or -2 when the jet cannot be built or its grid does not fit.
// The context must be zeroed or already initialised, because its jet pointer is released before
// anything else.
int Init(GFContext* ctx, int32_t first, float step, int32_t scales, int32_t orientations,
         int32_t width, int32_t height, int32_t xstart, int32_t ystart, int32_t xstep,
         int32_t ystep) {
  if (!ctx) return -1;
  // Whatever happens below, the context's old jet is released first.
  GaborJetFree(ctx->jet);
  // Cleared at once, so that a failure further down leaves no dangling pointer for GFFinal to free
  // again; Extract also refuses a context without a jet.
  ctx->jet = nullptr;
  ctx->template_size = -1;
  ctx->width = width;
  ctx->height = height;
  ctx->self_quotient_on = 0;
  ctx->self_quotient_radius = 4;
  ctx->averaging_on = 1;
  ctx->local_norm_on = 1;
  ctx->local_norm_radius = 4;
  ctx->first_scale = first;
  ctx->scale_step = step;
  ctx->scales = scales;
  ctx->orientations = orientations;
  ctx->nx = ctx->ny = ctx->points = 0;
  if (width <= 0 || height <= 0 || xstart < 0 || ystart < 0 || xstep <= 0 || ystep <= 0)
    return -1;
  // Counts the positions that keep the start margin on both sides: width 128, xstart 16 and xstep
  // 12 give 95 / 12 + 1 = 8 columns, from 16 to 100.
  const int64_t nx = (static_cast<int64_t>(width) - 2 * static_cast<int64_t>(xstart) - 1) / xstep + 1;
  const int64_t ny = (static_cast<int64_t>(height) - 2 * static_cast<int64_t>(ystart) - 1) / ystep + 1;
  // The upper limit is the length of the xpos and ypos arrays filled below.
  if (nx < 1 || ny < 1 || nx > kGaborMaxPositions || ny > kGaborMaxPositions) return -1;
  if (scales < 1 || orientations < 1) return -1;
  const int64_t V = static_cast<int64_t>(scales) * orientations;
  // The models are read at (V + 1) p .. (V + 1) p + V for every grid point.
  if ((V + 1) * nx * ny > kModelValues) return -1;
  ctx->nx = static_cast<int32_t>(nx);
  ctx->ny = static_cast<int32_t>(ny);
  ctx->points = ctx->nx * ctx->ny;
  for (int32_t i = 0; i < ctx->nx; ++i) ctx->xpos[i] = static_cast<uint32_t>(xstart + i * xstep);
  for (int32_t i = 0; i < ctx->ny; ++i) ctx->ypos[i] = static_cast<uint32_t>(ystart + i * ystep);
  GaborJet* jet = nullptr;
  if (GaborJetCreate(first, step, scales, orientations, &jet) != 0) return -2;
  GaborJetSetGrid(jet, ctx->xpos, ctx->nx, ctx->ypos, ctx->ny, width, height);
  // The count above divides towards zero, so a margin slightly too large still yields one
  // position: width 10, xstart 10 and xstep 20 give a column at 10, outside the image. Such a grid
  // is turned away here.
  if (!jet_grid_fits(jet, width, height)) {
    GaborJetFree(jet);
    return -2;
  }
  ctx->jet = jet;
  const int64_t bits = static_cast<int64_t>(ctx->points) * V;
  // 36 points with V = 64 make 2304 bits, or 288 bytes. When the bits do not fill whole bytes,
  // Init still succeeds but the size stays -1, and Extract refuses the context.
  ctx->template_size = bits % 8 == 0 ? static_cast<int32_t>(bits / 8) : -1;
  return 0;
}

GFContext* GFInit(int32_t first, float step, int32_t scales, int32_t orientations, int32_t width,
                  int32_t height, int32_t xstart, int32_t ystart, int32_t xstep, int32_t ystep) {
  // Zeroed memory matters here, as Init starts by releasing whatever jet pointer it finds.
  GFContext* ctx = static_cast<GFContext*>(std::calloc(1, sizeof(GFContext)));
  if (!ctx) return nullptr;
  if (Init(ctx, first, step, scales, orientations, width, height, xstart, ystart, xstep, ystep) !=
      0) {
    GFFinal(ctx);
    return nullptr;
  }
  return ctx;
}

void GFFinal(GFContext* ctx) {
  if (!ctx) return;
  GaborJetFree(ctx->jet);
  std::free(ctx);
}

// The result points into the context itself, so it is valid only until GFFinal, and a write
// through it changes the setting. Unknown codes give null.
int32_t* GFInfo(GFContext* ctx, int32_t code) {
  if (!ctx) return nullptr;
  switch (code) {
    case kGaborInfoTemplateSize: return &ctx->template_size;
    case kGaborInfoColumns: return &ctx->nx;
    case kGaborInfoRows: return &ctx->ny;
    case kGaborInfoWidth: return &ctx->width;
    case kGaborInfoHeight: return &ctx->height;
    case kGaborInfoOrientations: return &ctx->orientations;
    case kGaborInfoFirstScale: return &ctx->first_scale;
    case kGaborInfoScales: return &ctx->scales;
    default: return nullptr;
  }
}

// Entry 0 of each array is its norm and serves as divisor; the products run over entries 1 to n -
// 1. With n = 3 and both arrays {5, 3, 4} the result is 25 / 25 = 1. A zero norm gives 0 instead
// of a division by zero.
double DoubleDotProduct(const double* a, const float* b, int32_t n) {
  if (!a || !b || a[0] == 0.0 || b[0] == 0.0) return 0.0;
  double sum = 0.0;
  for (int32_t i = 1; i < n; ++i) sum += static_cast<double>(b[i]) * a[i];
  return sum / (static_cast<double>(b[0]) * a[0]);
}

void EncodeTemplate(unsigned char* out, const double* records, int32_t points, int32_t scales,
                    int32_t orientations, int32_t use_model) {
  if (!out || !records || points <= 0 || scales <= 0 || orientations <= 0) return;
  const int64_t V64 = static_cast<int64_t>(scales) * orientations;
  if (V64 > 65536) return;
  const int32_t V = static_cast<int32_t>(V64);
  const int32_t O = orientations;
  double* v = static_cast<double*>(std::malloc(sizeof(double) * (static_cast<size_t>(V) + 1)));
  if (!v) return;
  unsigned char* o = out;
  for (int32_t p = 0; p < points; ++p) {
    // Worked on as a copy, because the division by the model below overwrites the magnitudes and
    // records is read-only.
    std::memcpy(v, records + static_cast<size_t>(V + 1) * p, sizeof(double) * (V + 1));
    const int64_t at = static_cast<int64_t>(V + 1) * p;
    // Points whose record would reach past the end of the model tables are encoded from their
    // plain magnitudes.
    if (use_model && at + V < kModelValues) {
      int best = 0;
      double best_value = -1.0;
      for (int m = 0; m < kModels; ++m) {
        const double d = DoubleDotProduct(v, mResp[m] + at, V);
        // The strict comparison keeps the earliest model on a tie, so a point with zero norm,
        // scoring 0 everywhere, takes model 0.
        if (d > best_value) best_value = d, best = m;
      }
      const float* model = mResp[best] + at;
      for (int32_t i = 0; i < V; ++i) v[1 + i] /= model[1 + i];
    }
    const int32_t bytes = V / 8;
    for (int32_t byte = 0; byte < bytes; ++byte) {
      unsigned bits = 0;
      for (int b = 0; b < 8; ++b) {
        const int32_t i = byte * 8 + b;
        const int32_t g = i / O, k = i % O;
        // Each magnitude is compared with the next orientation of the same scale, the last
        // wrapping round to the first: with O = 8, i = 15 is scale 1, orientation 7, and v[16] is
        // compared with v[9]. Equal values leave the bit 0.
        if (v[1 + i] - v[1 + g * O + (k + 1) % O] > 0.0) bits |= 1u << b;
      }
      *o++ = static_cast<unsigned char>(bits);
    }
  }
  std::free(v);
}

// Reports no status: any failure of gabor_responses shows up as records that are all zero.
void ExtractResponses(double* records, ByteImage image, const GaborJet* jet) {
  if (!records || !jet) return;
  if (gabor_responses(records, image, jet) != 0) {
    const size_t n = (static_cast<size_t>(jet->scales) * jet->orientations + 1) *
                     (static_cast<size_t>(jet->nx) * jet->ny);
    for (size_t i = 0; i < n; ++i) records[i] = 0.0;
  }
}

// Returns the template size in bytes, or -1; out must have room for that many bytes. The image has
// to match the context's size exactly, since the grid was laid out for it.
int32_t Extract(GFContext* ctx, ByteImage image, unsigned char* out) {
  if (!ctx || !ctx->jet || !image.data || !out || ctx->template_size < 0) return -1;
  if (image.width != static_cast<uint32_t>(ctx->width) ||
      image.height != static_cast<uint32_t>(ctx->height))
    return -1;
  const uint64_t V = static_cast<uint64_t>(ctx->scales) * ctx->orientations;
  const uint64_t bytes = static_cast<uint64_t>(ctx->ny) * ctx->nx * (V + 1) * sizeof(double);
  // NAlloc takes a 32-bit size, so a larger product would be cut short by the cast.
  if (bytes > UINT32_MAX) return -1;
  ByteImage pre = gabor_preprocess(ctx, image);
  void* records = nullptr;
  NAlloc(static_cast<uint32_t>(bytes), &records);
  int rc = pre.data && records ? 0 : -1;
  if (rc == 0 && gabor_responses(static_cast<double*>(records), pre, ctx->jet) != 0) rc = -1;
  if (rc == 0)
    EncodeTemplate(out, static_cast<const double*>(records), ctx->points, ctx->scales,
                   ctx->orientations, 1);
  FreeByteImage(pre);
  NFree(records);
  return rc == 0 ? ctx->template_size : -1;
}

int32_t GFExtract(GFContext* ctx, const unsigned char* pixels, unsigned char* out) {
  if (!ctx || !pixels) return -1;
  // ByteImage holds a non-const pointer, hence the cast. The caller must supply width x height
  // bytes without row padding and keeps ownership, so nothing is freed here.
  const ByteImage image = AssignByteImage(const_cast<unsigned char*>(pixels),
                                          static_cast<uint32_t>(ctx->width),
                                          static_cast<uint32_t>(ctx->height));
  return Extract(ctx, image, out);
}

}  // extern "C"
