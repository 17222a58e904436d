// Vein sections from outside: QMFVDecompressFvChecked, the checked and
// unchecked fvpreparetemplate, fvtmatch2 and fvtmatch on two sections cut
// from the input, and QMFVFvtMatch2Checked on input bytes taken as prepared
// template blocks. The checked functions must refuse every section that does
// not fit its bytes and agree with the unchecked ones on every section that
// does; scores must equal the straightforward search of the tests.
#include <cstring>
#include <memory>
#include <vector>

#include "support/fuzz_util.h"
#include "vein/reference.h"

using namespace qmfvfuzz;

namespace {

struct FreeDeleter {
  void operator()(FvPreparedTemplate* t) const { std::free(t); }
};
using Prepared = std::unique_ptr<FvPreparedTemplate, FreeDeleter>;

// The matching geometry: mostly the engine's, sometimes another from the input.
struct Geometry {
  int sx = 15, sy = 16, bw = 1, bh = 1, px = 6, py = 5;
};

bool fits(const std::vector<uint8_t>& s) {
  return s.size() >= 8 && static_cast<size_t>(8 + s[0] * ((s[1] + 7) / 8)) <= s.size();
}

// Checked preparation; compared with the unchecked one when the section fits.
Prepared prepare(const std::vector<uint8_t>& s, const Geometry& g) {
  FvPreparedTemplate* raw = nullptr;
  const int rc = QMFVFvPrepareTemplateChecked(s.data(), s.size(), g.sx, g.sy, g.bw, g.bh, g.px,
                                              g.py, &raw);
  Prepared t(raw);
  FUZZ_CHECK((rc == 0) == (t != nullptr));
  FUZZ_CHECK(rc == 0 || rc == FV_MATCH_ERR_ARGUMENT);
  if (!fits(s)) {
    FUZZ_CHECK(rc == FV_MATCH_ERR_ARGUMENT);
    return t;
  }
  Prepared u(fvpreparetemplate(s.data(), g.sx, g.sy, g.bw, g.bh, g.px, g.py));
  FUZZ_CHECK((u != nullptr) == (t != nullptr));
  if (t != nullptr) {
    FUZZ_CHECK(t->width == u->width && t->height == u->height && t->count == u->count &&
               t->quality == u->quality && t->pixels == reinterpret_cast<uint8_t*>(t.get()) + 32);
    FUZZ_CHECK(std::memcmp(t->pixels, u->pixels, static_cast<size_t>(t->width * t->height)) == 0);
  }
  return t;
}

void decompress(const std::vector<uint8_t>& s, const Geometry& g) {
  int w = -1, h = -1;
  const int n = QMFVDecompressFvChecked(nullptr, 0, s.data(), s.size(), &w, &h, g.bw, g.bh, g.px,
                                        g.py);
  if (!fits(s)) {
    FUZZ_CHECK(n == FV_ERR_ARGUMENT && w == -1);
    return;
  }
  if (n < 0 || n > (1 << 20)) return;  // refused, or too large to unpack here
  FUZZ_CHECK(n == w * h);
  std::vector<uint8_t> out(static_cast<size_t>(n)), plain(static_cast<size_t>(n));
  if (n > 0)
    FUZZ_CHECK(QMFVDecompressFvChecked(out.data(), out.size() - 1, s.data(), s.size(), &w, &h,
                                       g.bw, g.bh, g.px, g.py) == FV_ERR_ARGUMENT);
  FUZZ_CHECK(QMFVDecompressFvChecked(out.data(), out.size(), s.data(), s.size(), &w, &h, g.bw,
                                     g.bh, g.px, g.py) == n);
  int pw = 0, ph = 0;
  FUZZ_CHECK(decompressFv(plain.data(), s.data(), &pw, &ph, g.bw, g.bh, g.px, g.py) == n);
  FUZZ_CHECK(pw == w && ph == h && plain == out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t mode = in.u8();
  Geometry g;
  if ((mode & 0xC0) == 0xC0) {  // another geometry
    g.bw = 1 + (in.u8() & 3);
    g.bh = 1 + (in.u8() & 3);
    g.px = in.u8() & 15;
    g.py = in.u8() & 15;
    g.sx = in.u8() & 63;
    g.sy = in.u8() & 63;
  }
  // Section A takes a length from the input; B the rest.
  const size_t la = in.u16() % 2048;
  const std::vector<uint8_t> a = in.bytes(la);
  const std::vector<uint8_t> b = in.rest();

  decompress(a, g);
  Prepared ta = prepare(a, g);
  Prepared tb = prepare(b, g);
  const int checked = QMFVFvtMatchBlocksChecked(a.data(), a.size(), b.data(), b.size(), g.sx,
                                                g.sy, g.bw, g.bh, g.px, g.py);
  if (ta != nullptr && tb != nullptr) {
    const int s = fvtmatch2(ta.get(), tb.get());
    const size_t sa = 32 + static_cast<size_t>(ta->width) * ta->height;
    const size_t sb = 32 + static_cast<size_t>(tb->width) * tb->height;
    FUZZ_CHECK(QMFVFvtMatch2Checked(ta.get(), sa, tb.get(), sb) == s);
    FUZZ_CHECK(QMFVFvtMatch2Checked(ta.get(), sa - 1, tb.get(), sb) == FV_MATCH_ERR_ARGUMENT);
    FUZZ_CHECK(checked == s);
    FUZZ_CHECK(fvtmatch_(a.data(), b.data(), g.sx, g.sy, g.bw, g.bh, g.px, g.py) == s);
    const int64_t ww = ta->width - 2 * g.sx, wh = ta->height - 2 * g.sy;
    if (s != FV_MATCH_ERR_ARGUMENT) FUZZ_CHECK(s <= 160);
    // The straightforward search gives the same score; it is run where its
    // cost stays near the engine geometry's (larger searches take tens of
    // milliseconds under the sanitizers).
    if (s != FV_MATCH_ERR_ARGUMENT && ww * wh * g.sx * g.sy <= 400000) {
      const veinref::Unpacked ua = veinref::unpack(a.data(), g.sx, g.sy, g.bw, g.bh, g.px, g.py);
      const veinref::Unpacked ub = veinref::unpack(b.data(), g.sx, g.sy, g.bw, g.bh, g.px, g.py);
      FUZZ_CHECK(veinref::match(ua, ub).score == s);
    }
  } else {
    FUZZ_CHECK(checked == FV_MATCH_ERR_ARGUMENT);
  }
  if (g.bw == 1 && g.bh == 1 && ta != nullptr && tb != nullptr)
    FUZZ_CHECK(QMFVFvtMatchChecked(a.data(), a.size(), b.data(), b.size(), g.sx, g.sy, g.px,
                                   g.py) == fvtmatch(a.data(), b.data(), g.sx, g.sy, g.px, g.py));

  // The input itself as a prepared template block, compared with itself.
  if (size >= 32) {
    std::vector<uint8_t> blk(data, data + size);
    const auto* t = reinterpret_cast<const FvPreparedTemplate*>(blk.data());
    const int s = QMFVFvtMatch2Checked(t, blk.size(), t, blk.size());
    FUZZ_CHECK(s <= 160);
  }
  return 0;
}
