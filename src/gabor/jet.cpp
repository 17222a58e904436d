// Gabor kernels and jets: kernel tables, grid means from integral arrays, and
// the responses -- separable fixed point, and direct double precision as the
// reference.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "gabor/jet.h"
#include "qmfv.h"
#include "util/wrap32.h"

namespace qmfv {
namespace {

// Builds Gabor kernels for each scale and orientation and correlates them with an image at grid
// points. GaborJetCreate makes the kernels, GaborJetSetGrid must follow to store the positions and
// each kernel's mean over its part inside the image, and then GaborJetGetResponses can run. A
// response is the kernel correlation less mean times pixel sum, so even brightness largely
// cancels. Integral arrays supply both sums, and the clipping at the borders must agree between
// them. The fixed-point path uses the separable x and y factors, while the direct one walks the
// full two-dimensional tables.
constexpr double kPi = 3.14159265358979323846;
constexpr double kFixed = 4194304.0;  // 2^22
constexpr double kMaxHalf = 1024.0;   // largest kernel half-width accepted
constexpr int64_t kMaxKernels = 65536;

// The cast drops the fraction towards zero, so 0.5 becomes 2097152 and values smaller than 2^-22
// in size become 0.
int32_t to_fixed(double v) { return static_cast<int32_t>(v * kFixed); }

// Allocation of n elements of T, refusing counts whose byte size overflows.
template <typename T>
T* alloc_n(size_t n, bool zero) {
  // Checked before the multiplication, which would otherwise wrap and return a block far smaller
  // than the caller indexes.
  if (n > SIZE_MAX / sizeof(T)) return nullptr;
  size_t bytes = n * sizeof(T);
  if (bytes == 0) bytes = 1;  // a zero-sized request still gets a distinct block
  return static_cast<T*>(zero ? std::calloc(bytes, 1) : std::malloc(bytes));
}

// Sum over [x0, x1) x [y0, y1) of an integral array with row stride `stride`.
template <typename T>
T rect_sum(const T* integ, int stride, int x0, int y0, int x1, int y1) {
  using U = std::make_unsigned_t<T>;
  // Unsigned arithmetic lets the table entries and partial differences wrap harmlessly: the result
  // is right whenever the true sum fits T. The upper ends are exclusive, which the extra zero row
  // and column of the table make possible.
  U a = static_cast<U>(integ[static_cast<size_t>(y1) * stride + x1]);
  U b = static_cast<U>(integ[static_cast<size_t>(y0) * stride + x1]);
  U c = static_cast<U>(integ[static_cast<size_t>(y1) * stride + x0]);
  U d = static_cast<U>(integ[static_cast<size_t>(y0) * stride + x0]);
  return static_cast<T>(a - b - c + d);
}

// The integral layout shared by the filter and image versions.
template <typename In, typename Out>
void integral(int w, int h, const In* in, Out* out) {
  using U = std::make_unsigned_t<Out>;
  // The output needs (w + 1) * (h + 1) elements. Rows 1 2 and 3 4 give 0 0 0, 0 1 3 and 0 4 10;
  // the right column is then 10 - 0 - 4 + 0 = 6 in rect_sum.
  const size_t stride = static_cast<size_t>(w) + 1;
  for (size_t x = 0; x < stride; ++x) out[x] = 0;
  for (int y = 0; y < h; ++y) {
    Out* row = out + (static_cast<size_t>(y) + 1) * stride;
    const Out* above = row - stride;
    const In* src = in + static_cast<size_t>(y) * w;
    U run = 0;
    row[0] = 0;
    for (int x = 0; x < w; ++x) {
      run += static_cast<U>(src[x]);
      row[x + 1] = static_cast<Out>(static_cast<U>(above[x + 1]) + run);
    }
  }
}

int kernel_half(const GaborKernel* k) { return k->width / 2; }

int max_kernel_width(const GaborJet* jet) {
  int w = 0;
  for (int i = 0; i < jet->scales * jet->orientations; ++i)
    if (jet->kernels[i]->width > w) w = jet->kernels[i]->width;
  return w;
}

// Clipped support of a kernel of half-width `half` centred on `pos` in an axis
// of `size` pixels, as kernel indices [lo, hi).
void clip_support(int half, int pos, int size, int& lo, int& hi) {
  // Kernel index i lies on pixel pos + i - half. With half 4 and size 20, pos 1 gives [3, 9),
  // pixels 0 to 5, and pos 18 gives [0, 6), pixels 14 to 19. A pos inside the axis leaves at least
  // the centre.
  lo = pos < half ? half - pos : 0;
  hi = pos + half < size ? 2 * half + 1 : size - pos + half;
}

// Zeroing the counts along with the pointers leaves a jet that jet_grid_fits rejects, so a failed
// GaborJetSetGrid cannot be followed by a response run on stale means.
void release_grid(GaborJet* jet) {
  std::free(jet->xpos);
  std::free(jet->ypos);
  std::free(jet->mean_real);
  std::free(jet->mean_imag);
  jet->xpos = jet->ypos = nullptr;
  jet->mean_real = jet->mean_imag = nullptr;
  jet->nx = jet->ny = 0;
}

}  // namespace

// Only the positions are compared with the size; kernels may hang over the border. The stored
// means depend on the size given to GaborJetSetGrid, which is not kept there, so callers must pass
// that same size here and for the responses.
bool jet_grid_fits(const GaborJet* jet, int32_t width, int32_t height) {
  if (jet->nx <= 0 || jet->ny <= 0 || !jet->xpos || !jet->ypos) return false;
  if (width <= 0 || height <= 0) return false;
  for (int c = 0; c < jet->nx; ++c)
    if (jet->xpos[c] >= static_cast<uint32_t>(width)) return false;
  for (int r = 0; r < jet->ny; ++r)
    if (jet->ypos[r] >= static_cast<uint32_t>(height)) return false;
  return true;
}

// Fixed-point responses in units of 2^-22, laid out by scale, orientation, grid row and grid
// column. Each kernel is split into an x pass over row profiles and a y pass over row pairs. The
// caller has checked the arguments and grid; when memory runs out the result is -3 and the outputs
// are untouched.
int jet_responses_reference(const GaborJet* jet, int32_t width, int32_t height,
                            const unsigned char* image, int32_t* real, int32_t* imag) {
  const int O = jet->orientations;
  const int S = jet->scales;
  const int nx = jet->nx, ny = jet->ny;
  const int hw = (max_kernel_width(jet) + 1) / 2;  // largest half plus one
  const int hh = hw;                               // kernels are square
  // Orientations o and O - o have angles that add up to pi, so their x cosines agree and their x
  // sines differ in sign. One horizontal result per such pair is enough: with O = 8, five slots
  // serve eight orientations.
  const int slots = O / 2 + 1;
  // A margin of hh rows above and below lets the vertical pass reach a full half-width past the
  // image without clipping; those rows count as black.
  const size_t rows = static_cast<size_t>(height) + 2 * static_cast<size_t>(hh);
  const size_t prof = static_cast<size_t>(nx) * height * hw;
  const size_t buf = static_cast<size_t>(slots) * rows * nx;

  uint32_t* sums = CalculateImageSums(jet, width, height, image);
  int32_t* even = alloc_n<int32_t>(prof, false);
  int32_t* odd = alloc_n<int32_t>(prof, false);
  int32_t* hcos = alloc_n<int32_t>(buf, true);  // rows outside the image stay 0
  int32_t* hsin = alloc_n<int32_t>(buf, true);
  if (!sums || !even || !odd || !hcos || !hsin) {
    std::free(sums);
    std::free(even);
    std::free(odd);
    std::free(hcos);
    std::free(hsin);
    return -3;
  }
  const size_t total = static_cast<size_t>(S) * O * ny * nx;
  std::memset(real, 0, total * sizeof(int32_t));
  std::memset(imag, 0, total * sizeof(int32_t));

  // Row profiles around each grid column: even and odd pixel sums at distance t.
  for (int c = 0; c < nx; ++c) {
    const int x = static_cast<int>(jet->xpos[c]);
    for (int y = 0; y < height; ++y) {
      const unsigned char* row = image + static_cast<size_t>(y) * width;
      int32_t* e = even + (static_cast<size_t>(c) * height + y) * hw;
      int32_t* od = odd + (static_cast<size_t>(c) * height + y) * hw;
      // The sine factor at distance 0 is 0, so what od[0] holds does not affect the sum.
      e[0] = od[0] = row[x];
      for (int t = 1; t < hw; ++t) {
        // Pixels beyond the left or right border count as 0, which amounts to clipping the kernel
        // there. A cosine is even and a sine odd, so l + r and r - l let the horizontal pass walk
        // one side only: l = 10 and r = 30 give 40 and 20.
        const int32_t l = x - t >= 0 ? row[x - t] : 0;
        const int32_t r = x + t < width ? row[x + t] : 0;
        e[t] = l + r;
        od[t] = r - l;
      }
    }
  }

  for (int s = 0; s < S; ++s) {
    const int half = kernel_half(jet->kernels[s * O]);
    for (int o = 0; o < O; ++o) {
      const GaborKernel* k = jet->kernels[s * O + o];
      const bool mirrored = o > O / 2;
      // The mirrored half reuses a slot filled earlier in the same scale, for example o = 5 of 8
      // reads slot 3. Orientations must therefore run upwards, and a slot is overwritten by the
      // next scale.
      const int slot = mirrored ? O - o : o;
      int32_t* bc = hcos + static_cast<size_t>(slot) * rows * nx;
      int32_t* bs = hsin + static_cast<size_t>(slot) * rows * nx;
      if (!mirrored) {
        // Horizontal pass: correlate each profile with the x factors.
        const int32_t* fc = k->xcos + half;
        const int32_t* fs = k->xsin + half;
        const bool no_sine = o == O / 2;
        for (int c = 0; c < nx; ++c) {
          for (int y = 0; y < height; ++y) {
            const int32_t* e = even + (static_cast<size_t>(c) * height + y) * hw;
            const int32_t* od = odd + (static_cast<size_t>(c) * height + y) * hw;
            uint32_t vc = 0, vs = 0;
            for (int t = 0; t <= half; ++t) {
              vc += static_cast<uint32_t>(e[t]) * static_cast<uint32_t>(fc[t]);
              vs += static_cast<uint32_t>(od[t]) * static_cast<uint32_t>(fs[t]);
            }
            const size_t at = (static_cast<size_t>(y) + hh) * nx + c;
            bc[at] = static_cast<int32_t>(vc);
            bs[at] = no_sine ? 0 : static_cast<int32_t>(vs);
          }
        }
      }
      // DC correction, then the vertical pass over row pairs.
      const size_t kbase = static_cast<size_t>(s * O + o) * ny * nx;
      for (int r = 0; r < ny; ++r) {
        for (int c = 0; c < nx; ++c) {
          const size_t at = kbase + static_cast<size_t>(r) * nx + c;
          // The kernels of a scale share one width, so they share one pixel sum per point. This
          // assignment also sets the starting value to which the vertical pass adds, so it has to
          // come first.
          const int32_t sum = static_cast<int32_t>(sums[(static_cast<size_t>(s) * ny + r) * nx + c]);
          real[at] = wneg(wmul(sum, jet->mean_real[at]));
          imag[at] = wneg(wmul(sum, jet->mean_imag[at]));
        }
      }
      for (int r = 0; r < ny; ++r) {
        const int y = static_cast<int>(jet->ypos[r]);
        int32_t* re = real + kbase + static_cast<size_t>(r) * nx;
        int32_t* im = imag + kbase + static_cast<size_t>(r) * nx;
        for (int d = -half; d <= 0; ++d) {
          int32_t cy = k->ycos[half + d];
          int32_t sy = k->ysin[half + d];
          // At d = 0 both rows of the pair are the same row and their sum counts it twice, so the
          // factor is halved.
          if (d == 0) {
            cy >>= 1;
            sy >>= 1;
          }
          // Both operands carry a scale of 2^22. Taking 11 bits off each keeps the product at
          // 2^22, the scale of the DC term already stored in the outputs.
          const int32_t cp = cy >> 11;
          const int32_t sp = sy >> 11;
          // ra is the row below the centre and rb the one above, as d is negative. The y cosine is
          // the same for both and takes their sum; the y sine changes sign and takes their
          // difference.
          const size_t ra = (static_cast<size_t>(y - d) + hh) * nx;
          const size_t rb = (static_cast<size_t>(y + d + hh)) * nx;
          for (int c = 0; c < nx; ++c) {
            const int32_t ac = bc[ra + c], as = bs[ra + c];
            const int32_t bcv = bc[rb + c], bsv = bs[rb + c];
            const int32_t sc = wadd(ac, bcv) >> 11;
            const int32_t ss = wadd(as, bsv) >> 11;
            const int32_t dc = wsub(bcv, ac) >> 11;
            if (!mirrored) {
              const int32_t ds = wsub(as, bsv) >> 11;
              re[c] = wadd(re[c], wadd(wmul(cp, sc), wmul(sp, ds)));
              im[c] = wadd(im[c], wadd(wmul(sp, dc), wmul(cp, ss)));
            } else {
              // The stored sine sums belong to the partner orientation and have the opposite sign
              // here, so this difference is turned round and the ss term below is subtracted.
              const int32_t ds = wsub(bsv, as) >> 11;
              re[c] = wadd(re[c], wadd(wmul(cp, sc), wmul(sp, ds)));
              im[c] = wadd(im[c], wsub(wmul(sp, dc), wmul(cp, ss)));
            }
          }
        }
      }
    }
  }
  std::free(sums);
  std::free(even);
  std::free(odd);
  std::free(hcos);
  std::free(hsin);
  return 0;
}

}  // namespace qmfv

using namespace qmfv;

extern "C" {

int GaborKernelCreate(double k, double phi, GaborKernel** out) {
  if (!out) return -1;
  const double sigma = 6.283185307179586;
  // Written as a negated comparison so that a NaN is refused too; the half-width test below does
  // the same before the value is cast to int.
  if (!(k > 0.0) || !std::isfinite(k)) return -1;
  // The envelope has a standard deviation of sigma / k pixels and the kernel reaches two of them
  // to each side. For k = pi / 2 that is 8, so the kernel is 17 x 17.
  const double half_d = std::ceil((sigma + sigma) / k);
  if (!(half_d <= kMaxHalf)) return -1;
  const double s = k * k / (sigma * sigma);
  const int half = static_cast<int>(half_d);
  const int side = 2 * half + 1;
  const size_t n = static_cast<size_t>(side) * side;

  GaborKernel* g = static_cast<GaborKernel*>(std::calloc(1, sizeof(GaborKernel)));
  double* fac = alloc_n<double>(4 * static_cast<size_t>(side), false);
  if (g) {
    g->real = alloc_n<int32_t>(n, false);
    g->imag = alloc_n<int32_t>(n, false);
    g->xcos = alloc_n<int32_t>(side, false);
    g->xsin = alloc_n<int32_t>(side, false);
    g->ycos = alloc_n<int32_t>(side, false);
    g->ysin = alloc_n<int32_t>(side, false);
  }
  // The struct was zeroed, so a buffer that was not obtained is a null pointer and the partly
  // built kernel can go through GaborKernelFree. *out is written only on success.
  if (!g || !fac || !g->real || !g->imag || !g->xcos || !g->xsin || !g->ycos || !g->ysin) {
    std::free(fac);
    GaborKernelFree(g);
    return -1;
  }
  g->width = side;
  g->height = side;
  g->orientation = phi;
  g->wave = k;

  const double kx = std::cos(phi) * k;
  const double ky = std::sin(phi) * k;
  double* cX = fac;
  double* sX = fac + side;
  double* cY = fac + 2 * side;
  double* sY = fac + 3 * side;
  for (int i = 0; i < side; ++i) {
    const double x = i - half;
    // The amplitude s belongs to the x factor alone; putting it into gy as well would apply it
    // twice in the product. For k = pi / 2, s is 1 / 16 and the centre of xcos is 262144, while
    // that of ycos is 4194304.
    const double gx = std::exp(x * (x * (-0.5 * s))) * s;
    cX[i] = std::cos(x * kx) * gx;
    sX[i] = std::sin(x * kx) * gx;
    g->xcos[i] = to_fixed(cX[i]);
    g->xsin[i] = to_fixed(sX[i]);
  }
  for (int j = 0; j < side; ++j) {
    const double y = j - half;
    const double gy = std::exp(y * (y * (-0.5 * s)));
    cY[j] = std::cos(y * ky) * gy;
    sY[j] = std::sin(y * ky) * gy;
    g->ycos[j] = to_fixed(cY[j]);
    g->ysin[j] = to_fixed(sY[j]);
  }
  for (int j = 0; j < side; ++j) {
    for (int i = 0; i < side; ++i) {
      const size_t at = static_cast<size_t>(j) * side + i;
      // These are the cosine and sine of the summed x and y angles. They are formed from the
      // double factors, so the full table is cut to fixed point once and can differ slightly from
      // a product of the fixed factors.
      g->real[at] = to_fixed(cX[i] * cY[j] - sX[i] * sY[j]);
      g->imag[at] = to_fixed(sX[i] * cY[j] + cX[i] * sY[j]);
    }
  }
  std::free(fac);
  *out = g;
  return 0;
}

void GaborKernelFree(GaborKernel* kernel) {
  if (!kernel) return;
  std::free(kernel->real);
  std::free(kernel->imag);
  std::free(kernel->xcos);
  std::free(kernel->xsin);
  std::free(kernel->ycos);
  std::free(kernel->ysin);
  std::free(kernel);
}

int GaborJetCreate(int32_t first, float step, int32_t scales, int32_t orientations,
                   GaborJet** out) {
  if (!out || scales < 1 || orientations < 1) return -1;
  const int64_t count = static_cast<int64_t>(scales) * orientations;
  if (count > kMaxKernels) return -1;
  GaborJet* jet = static_cast<GaborJet*>(std::calloc(1, sizeof(GaborJet)));
  if (!jet) return -1;
  // The zeroed array lets GaborJetFree run after a failure halfway through, when the later entries
  // are still null.
  jet->kernels = alloc_n<GaborKernel*>(static_cast<size_t>(count), true);
  if (!jet->kernels) {
    std::free(jet);
    return -1;
  }
  jet->scales = scales;
  jet->orientations = orientations;
  for (int32_t s = 0; s < scales; ++s) {
    const int32_t index = static_cast<int32_t>(static_cast<int64_t>(first) + s);
    const float p = static_cast<float>(index) * step;
    // Each step of 1 in p halves the wave number and doubles the kernel: p = 0 gives k = pi / 2
    // and half-width 8, p = 1 gives 16, and p = 7 gives 1024, the largest accepted.
    const double k = kPi * std::pow(2.0, -(static_cast<double>(p) + 1.0));
    for (int32_t o = 0; o < orientations; ++o) {
      const double phi = o * kPi / orientations;
      if (GaborKernelCreate(k, phi, &jet->kernels[s * orientations + o]) != 0) {
        GaborJetFree(jet);
        return -1;
      }
    }
  }
  *out = jet;
  return 0;
}

void GaborJetFree(GaborJet* jet) {
  if (!jet) return;
  if (jet->kernels) {
    for (int i = 0; i < jet->scales * jet->orientations; ++i) GaborKernelFree(jet->kernels[i]);
  }
  std::free(jet->kernels);
  release_grid(jet);
  std::free(jet);
}

void GaborJetSetGrid(GaborJet* jet, const uint32_t* xs, int32_t nx, const uint32_t* ys,
                     int32_t ny, int32_t width, int32_t height) {
  if (!jet) return;
  // The old grid goes first, so any early return below leaves an empty one. It also means xs and
  // ys must not point into the jet's own position arrays.
  release_grid(jet);
  if (nx < 0 || ny < 0 || (nx > 0 && !xs) || (ny > 0 && !ys)) return;
  for (int32_t c = 0; c < nx; ++c)
    if (width <= 0 || xs[c] >= static_cast<uint32_t>(width)) return;
  for (int32_t r = 0; r < ny; ++r)
    if (height <= 0 || ys[r] >= static_cast<uint32_t>(height)) return;

  const int kernels = jet->scales * jet->orientations;
  const uint64_t points = static_cast<uint64_t>(nx) * static_cast<uint64_t>(ny);
  const uint64_t means = points * static_cast<uint64_t>(kernels);
  if (means > static_cast<uint64_t>(INT32_MAX)) return;

  uint32_t* xcopy = alloc_n<uint32_t>(static_cast<size_t>(nx), false);
  uint32_t* ycopy = alloc_n<uint32_t>(static_cast<size_t>(ny), false);
  int32_t* mre = alloc_n<int32_t>(static_cast<size_t>(means), false);
  int32_t* mim = alloc_n<int32_t>(static_cast<size_t>(means), false);
  // One pair of integral tables, sized for the widest kernel, serves all kernels; each packs its
  // rows with its own stride, the kernel width plus one.
  const int side = max_kernel_width(jet) + 1;
  const size_t isize = static_cast<size_t>(side) * side;
  int32_t* ire = alloc_n<int32_t>(isize, false);
  int32_t* iim = alloc_n<int32_t>(isize, false);
  if (!xcopy || !ycopy || !mre || !mim || !ire || !iim) {
    std::free(xcopy);
    std::free(ycopy);
    std::free(mre);
    std::free(mim);
    std::free(ire);
    std::free(iim);
    return;
  }
  if (nx > 0) std::memcpy(xcopy, xs, sizeof(uint32_t) * static_cast<size_t>(nx));
  if (ny > 0) std::memcpy(ycopy, ys, sizeof(uint32_t) * static_cast<size_t>(ny));

  size_t at = 0;
  for (int kidx = 0; kidx < kernels; ++kidx) {
    const GaborKernel* k = jet->kernels[kidx];
    const int half = kernel_half(k);
    const int stride = k->width + 1;
    CalculateIntegralFilter(k->width, k->height, k->real, ire);
    CalculateIntegralFilter(k->width, k->height, k->imag, iim);
    for (int32_t r = 0; r < ny; ++r) {
      int y0, y1;
      clip_support(half, static_cast<int>(ycopy[r]), height, y0, y1);
      for (int32_t c = 0; c < nx; ++c) {
        int x0, x1;
        clip_support(half, static_cast<int>(xcopy[c]), width, x0, x1);
        // The area counts only kernel cells over the image, so a half-width of 8 at the corner (0,
        // 0) gives 9 * 9 = 81. It cannot be 0, since the positions were checked above. The
        // divisions below drop the fraction towards zero.
        const int32_t area = (x1 - x0) * (y1 - y0);
        mre[at] = rect_sum(ire, stride, x0, y0, x1, y1) / area;
        mim[at] = rect_sum(iim, stride, x0, y0, x1, y1) / area;
        ++at;
      }
    }
  }
  std::free(ire);
  std::free(iim);
  jet->nx = nx;
  jet->ny = ny;
  jet->xpos = xcopy;
  jet->ypos = ycopy;
  jet->mean_real = mre;
  jet->mean_imag = mim;
}

void CalculateIntegralFilter(int32_t width, int32_t height, const int32_t* input,
                             int32_t* output) {
  if (!input || !output || width < 0 || height < 0) return;
  integral(width, height, input, output);
}

// The caller releases the table with std::free. Entries may wrap modulo 2^32 on a very large
// image, but a window's sum from rect_sum stays right as long as it fits 32 bits itself.
uint32_t* CalculateIntegralImage(int32_t width, int32_t height, const unsigned char* image) {
  if (!image || width < 0 || height < 0) return nullptr;
  const uint64_t n = (static_cast<uint64_t>(width) + 1) * (static_cast<uint64_t>(height) + 1);
  if (n > SIZE_MAX / sizeof(uint32_t)) return nullptr;
  uint32_t* out = alloc_n<uint32_t>(static_cast<size_t>(n), true);
  if (!out) return nullptr;
  integral(width, height, image, out);
  return out;
}

// Returns one pixel sum per scale, grid row and grid column, to be released with std::free. Null
// means either bad arguments or no memory, so callers that need to tell them apart check the
// arguments first.
uint32_t* CalculateImageSums(const GaborJet* jet, int32_t width, int32_t height,
                             const unsigned char* image) {
  if (!jet || !image || !jet_grid_fits(jet, width, height)) return nullptr;
  const size_t count = static_cast<size_t>(jet->scales) * jet->ny * jet->nx;
  uint32_t* sums = alloc_n<uint32_t>(count, false);
  uint32_t* integ = CalculateIntegralImage(width, height, image);
  if (!sums || !integ) {
    std::free(sums);
    std::free(integ);
    return nullptr;
  }
  const int stride = width + 1;
  size_t at = 0;
  for (int s = 0; s < jet->scales; ++s) {
    // The half-width follows from the wave number alone, so the first orientation's kernel stands
    // for the whole scale.
    const int half = kernel_half(jet->kernels[s * jet->orientations]);
    for (int r = 0; r < jet->ny; ++r) {
      const int y = static_cast<int>(jet->ypos[r]);
      // Same clipping as clip_support, but in pixel coordinates. Both must cover the same pixels,
      // or mean times sum would no longer match the kernel part it corrects.
      const int y0 = y - half > 0 ? y - half : 0;
      const int y1 = y + half + 1 < height ? y + half + 1 : height;
      for (int c = 0; c < jet->nx; ++c) {
        const int x = static_cast<int>(jet->xpos[c]);
        const int x0 = x - half > 0 ? x - half : 0;
        const int x1 = x + half + 1 < width ? x + half + 1 : width;
        sums[at++] = rect_sum(integ, stride, x0, y0, x1, y1);
      }
    }
  }
  std::free(integ);
  return sums;
}

// The outputs need scales * orientations * ny * nx elements each. The grid is tested here because
// the routines below index the image by the stored positions without checking them again.
int GaborJetGetResponses(const GaborJet* jet, int32_t width, int32_t height,
                         const unsigned char* image, int32_t* real, int32_t* imag) {
  if (!jet || !image || !real || !imag) return -1;
  if (!jet_grid_fits(jet, width, height)) return -2;
  if (jet_fast_applies(jet)) return jet_responses_fast(jet, width, height, image, real, imag);
  return jet_responses_reference(jet, width, height, image, real, imag);
}

// Slow reference without factors or dropped bits in the accumulation. Its outputs are already
// divided by 2^22, so a fixed-point response has to be divided by that before the two are
// compared.
int GaborJetGetResponsesDirect(const GaborJet* jet, int32_t width, int32_t height,
                               const unsigned char* image, double* real, double* imag) {
  if (!jet || !image || !real || !imag) return -1;
  if (!jet_grid_fits(jet, width, height)) return -2;
  uint32_t* sums = CalculateImageSums(jet, width, height, image);
  if (!sums) return -3;
  const int O = jet->orientations;
  const int nx = jet->nx, ny = jet->ny;
  const size_t total = static_cast<size_t>(jet->scales) * O * ny * nx;
  for (size_t i = 0; i < total; ++i) real[i] = imag[i] = 0.0;
  size_t at = 0;
  for (int s = 0; s < jet->scales; ++s) {
    for (int o = 0; o < O; ++o) {
      const GaborKernel* k = jet->kernels[s * O + o];
      const int half = kernel_half(k);
      for (int r = 0; r < ny; ++r) {
        const int y = static_cast<int>(jet->ypos[r]);
        int j0, j1;
        clip_support(half, y, height, j0, j1);
        for (int c = 0; c < nx; ++c, ++at) {
          const int x = static_cast<int>(jet->xpos[c]);
          int i0, i1;
          clip_support(half, x, width, i0, i1);
          double re = 0.0, im = 0.0;
          for (int j = j0; j < j1; ++j) {
            // The clipped ranges keep y + j - half and x + i - half inside the image, so no pixel
            // test is needed in the inner loops.
            const unsigned char* row = image + static_cast<size_t>(y + j - half) * width;
            const int32_t* kre = k->real + static_cast<size_t>(j) * k->width;
            const int32_t* kim = k->imag + static_cast<size_t>(j) * k->width;
            for (int i = i0; i < i1; ++i) {
              const double p = row[x + i - half];
              re += p * kre[i] / kFixed;
              im += p * kim[i] / kFixed;
            }
          }
          const size_t sidx = (static_cast<size_t>(s) * ny + r) * nx + c;
          const int32_t sum = static_cast<int32_t>(sums[sidx]);
          // The correction is the same 32-bit product as in the fixed-point path, and is scaled
          // only afterwards. The index at advances in the order in which GaborJetSetGrid stored
          // the means, so the loops must keep that nesting.
          re -= wmul(sum, jet->mean_real[at]) / kFixed;
          im -= wmul(sum, jet->mean_imag[at]) / kFixed;
          real[at] = re;
          imag[at] = im;
        }
      }
    }
  }
  std::free(sums);
  return 0;
}

}  // extern "C"
