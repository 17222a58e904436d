// The synthetic finger: outline, tissue and vein network, and the placement
// of each capture. Lengths are planned at the 320 x 240 sensor scale
// ("canonical pixels") and scaled to the image size.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fixedpoint.h"
#include "model.h"

namespace fvsynth {

using namespace fx;

namespace {

// Q16 value from a canonical length in hundredths of a pixel, scaled.
int64_t scaled(int64_t hundredths, int64_t scale16) { return hundredths * 65536 / 100 * scale16 >> 16; }

// Q12 factor from a percentage range, uniformly drawn in tenths of a percent.
int32_t pct12(Rng& r, int lo_pct, int hi_pct) {
  return static_cast<int32_t>(r.uniform(lo_pct * 10, hi_pct * 10) * kOne12 / 1000);
}

// Band height (distance between the two edges, in canonical pixels x 100)
// for each kind. Ordinary bands are high enough that the detector's inward
// pull of both edges by h / 13 - 1 rows still leaves more than a third of the
// image height; narrow ones land where that pull makes them fail it.
int64_t band_hundredths(Kind k, Rng& r) {
  switch (k) {
    case Kind::Narrow:
      return r.uniform(8900, 9100);
    case Kind::Wide:
      return r.uniform(29000, 32000);
    case Kind::Touching:  // thick enough to cover the central window from the border
      return r.uniform(15500, 17500);
    default:  // NotParallel: its wide end must stay inside the edge search range
      return r.uniform(12400, 13200);
  }
}

struct VeinPoint {
  int64_t u, v;  // canonical pixels, Q16
  int64_t r;     // canonical pixels, Q16
  int32_t c;     // Q12
};

// A step of length len16 (Q16) in direction a (Q30 radians, |a| < pi/2).
void step_dir(int64_t a, int64_t len16, int64_t& du, int64_t& dv) {
  const SinCos sc = sincos30(a);
  du = (len16 * sc.cos) >> 30;
  dv = (len16 * sc.sin) >> 30;
}

class VeinPlanner {
 public:
  VeinPlanner(Rng& rng, int64_t half_c, int64_t right_c) : rng_(rng), half_(half_c), right_(right_c) {}

  // A random walk from (u, v) with direction a; stops at the right end, at
  // the finger's edge, after `max_len` canonical pixels or by chance.
  std::vector<VeinPoint> walk(VeinPoint p, int64_t a, int64_t max_len16, int64_t r_end16, int32_t c_end,
                              int turn_dd, bool may_stop) {
    std::vector<VeinPoint> pts{p};
    const VeinPoint start = p;
    int64_t walked = 0;
    while (walked < max_len16 && p.u < right_) {
      const int64_t len = rng_.uniform(6 * kOne16, 10 * kOne16);
      a += decidegrees30(rng_.uniform(-turn_dd, turn_dd));
      a -= a / 10;  // veins keep roughly to the finger's direction
      const int64_t edge = half_ * 78 / 100;
      if (p.v > edge) a -= decidegrees30(60);
      if (p.v < -edge) a += decidegrees30(60);
      a = clamp64(a, -decidegrees30(600), decidegrees30(600));
      int64_t du = 0, dv = 0;
      step_dir(a, len, du, dv);
      p.u += du;
      p.v += dv;
      walked += len;
      // Radius and darkness drift slowly and move toward their end values.
      const int64_t f = std::min<int64_t>(kOne12, walked * kOne12 / std::max<int64_t>(max_len16, 1));
      const int64_t r_goal = start.r + (((r_end16 - start.r) * f) >> 12);
      const int64_t c_goal = start.c + (((c_end - start.c) * f) >> 12);
      p.r = r_goal + rng_.uniform(-r_goal / 10, r_goal / 10);
      p.c = static_cast<int32_t>(c_goal + rng_.uniform(-c_goal / 12, c_goal / 12));
      pts.push_back(p);
      if (p.v > half_ * 97 / 100 || p.v < -half_ * 97 / 100) break;
      if (may_stop && p.u > -40 * kOne16 && rng_.chance(1, 70)) break;
    }
    return pts;
  }

 private:
  Rng& rng_;
  int64_t half_;
  int64_t right_;
};

// Draws the vein network in canonical pixels: two to four trunks running
// along the finger, branches leaving them at an angle, some of which branch
// again. Appends the segments in texture pixels.
void plan_veins(Generator::Model& m, int64_t half_c, Rng& rng, int32_t contrast) {
  const int64_t left = -184 * kOne16;
  const int64_t right = 184 * kOne16;
  VeinPlanner planner(rng, half_c, right);
  std::vector<std::vector<VeinPoint>> veins;

  const int trunks = static_cast<int>(rng.uniform(2, 4));
  for (int k = 0; k < trunks; ++k) {
    VeinPoint p;
    p.u = left + rng.uniform(0, 30) * kOne16;
    // Spread the trunks across the finger: each anywhere within its own
    // share of the middle 140 % of the thickness.
    const int64_t share = half_c * 140 / 100 / trunks;
    p.v = -half_c * 70 / 100 + k * share + rng.uniform(share / 8, share * 7 / 8);
    p.r = rng.uniform(500, 850) * kOne16 / 100;
    p.c = static_cast<int32_t>(rng.uniform(150, 280) * kOne12 / 1000);
    const int64_t a = decidegrees30(rng.uniform(-200, 200));
    const int64_t r_end = p.r * rng.uniform(70, 110) / 100;
    const int32_t c_end = static_cast<int32_t>(p.c * rng.uniform(70, 110) / 100);
    veins.push_back(planner.walk(p, a, 400 * kOne16, r_end, c_end, 90, k > 0));
  }

  const int branches = static_cast<int>(rng.uniform(4, 9));
  for (int b = 0; b < branches; ++b) {
    const auto& parent = veins[static_cast<size_t>(rng.uniform(0, static_cast<int64_t>(veins.size()) - 1))];
    if (parent.size() < 6) continue;
    const size_t i = static_cast<size_t>(rng.uniform(2, static_cast<int64_t>(parent.size()) - 3));
    VeinPoint p = parent[i];
    // Leave toward the side with more room.
    const int side = p.v > 0 ? -1 : (p.v < 0 ? 1 : (rng.chance(1, 2) ? 1 : -1));
    const int flip = rng.chance(1, 4) ? -side : side;
    const int64_t a = decidegrees30(flip * rng.uniform(250, 650));
    p.r = p.r * rng.uniform(55, 80) / 100;
    p.c = static_cast<int32_t>(p.c * rng.uniform(70, 95) / 100);
    const int64_t len = rng.uniform(25, 110) * kOne16;
    auto br = planner.walk(p, a, len, p.r * 55 / 100, p.c * 60 / 100, 90, false);
    if (br.size() >= 4 && rng.chance(1, 3)) {
      VeinPoint q = br[br.size() / 2];
      const int64_t a2 = decidegrees30((rng.chance(1, 2) ? 1 : -1) * rng.uniform(250, 500));
      q.r = q.r * 75 / 100;
      q.c = static_cast<int32_t>(q.c * 85 / 100);
      veins.push_back(planner.walk(q, a2, rng.uniform(20, 60) * kOne16, q.r / 2, q.c / 2, 90, false));
    }
    veins.push_back(std::move(br));
  }

  // Deep veins: a few broad, faint shadows under the visible network.
  const int deep = static_cast<int>(rng.uniform(1, 3));
  for (int k = 0; k < deep; ++k) {
    VeinPoint p;
    p.u = left + rng.uniform(0, 120) * kOne16;
    p.v = rng.uniform(-half_c * 50 / 100, half_c * 50 / 100);
    p.r = rng.uniform(1100, 1800) * kOne16 / 100;
    p.c = static_cast<int32_t>(rng.uniform(80, 160) * kOne12 / 1000);
    const int64_t a = decidegrees30(rng.uniform(-250, 250));
    veins.push_back(planner.walk(p, a, rng.uniform(120, 300) * kOne16, p.r, p.c / 2, 50, false));
  }

  // Canonical pixels to texture pixels.
  for (const auto& v : veins) {
    for (size_t i = 0; i + 1 < v.size(); ++i) {
      VeinSegment s;
      s.x0 = m.u0 * kOne16 + ((v[i].u * m.sx) >> 16);
      s.y0 = m.row0 * kOne16 + ((v[i].v * m.sy) >> 16);
      s.x1 = m.u0 * kOne16 + ((v[i + 1].u * m.sx) >> 16);
      s.y1 = m.row0 * kOne16 + ((v[i + 1].v * m.sy) >> 16);
      s.r0 = (v[i].r * m.sy) >> 16;
      s.r1 = (v[i + 1].r * m.sy) >> 16;
      s.c0 = static_cast<int32_t>((int64_t{v[i].c} * contrast) >> 12);
      s.c1 = static_cast<int32_t>((int64_t{v[i + 1].c} * contrast) >> 12);
      m.veins.push_back(s);
    }
  }
}

// Renders the vein segments into the darkness texture: each texel takes the
// darkest vein covering it, with a smooth (1 - d^2/r^2)^2 cross profile.
void draw_veins(Generator::Model& m) {
  for (const VeinSegment& s : m.veins) {
    const int64_t rmax = std::max(s.r0, s.r1);
    if (rmax <= 0) continue;
    const int64_t xa = std::max<int64_t>(0, (std::min(s.x0, s.x1) - rmax) >> 16);
    const int64_t xb = std::min<int64_t>(m.tw - 1, ((std::max(s.x0, s.x1) + rmax) >> 16) + 1);
    const int64_t ya = std::max<int64_t>(0, (std::min(s.y0, s.y1) - rmax) >> 16);
    const int64_t yb = std::min<int64_t>(m.th - 1, ((std::max(s.y0, s.y1) + rmax) >> 16) + 1);
    const int64_t dx = s.x1 - s.x0;
    const int64_t dy = s.y1 - s.y0;
    const int64_t len2 = dx * dx + dy * dy;
    for (int64_t y = ya; y <= yb; ++y) {
      for (int64_t x = xa; x <= xb; ++x) {
        const int64_t px = x * kOne16 - s.x0;
        const int64_t py = y * kOne16 - s.y0;
        int64_t t = 0;
        if (len2 > 0) t = clamp64((px * dx + py * dy) * kOne16 / len2, 0, kOne16);
        const int64_t cx = px - ((dx * t) >> 16);
        const int64_t cy = py - ((dy * t) >> 16);
        const int64_t d2 = cx * cx + cy * cy;
        const int64_t r = s.r0 + (((s.r1 - s.r0) * t) >> 16);
        const int64_t r2 = r * r;
        if (r <= 0 || d2 >= r2) continue;
        const int64_t q = d2 / (r2 >> 12 | 1);
        const int64_t c = s.c0 + (((s.c1 - s.c0) * t) >> 16);
        const int32_t d = static_cast<int32_t>((c * bump12(q)) >> 12);
        int32_t& cell = m.dark[static_cast<size_t>(y * m.tw + x)];
        cell = std::max(cell, d);
      }
    }
  }
}

// Box blur of radius r along rows then columns (borders repeat). The mean
// is taken with a fixed-point reciprocal: (sum * round(2^20 / n) + 2^19) >> 20.
void box_blur(std::vector<int32_t>& tex, int w, int h, int r) {
  std::vector<int32_t> tmp(tex.size());
  const int n = 2 * r + 1;
  const int64_t recip = ((int64_t{1} << 21) / n + 1) / 2;
  auto mean = [recip](int64_t sum) { return static_cast<int32_t>((sum * recip + (int64_t{1} << 19)) >> 20); };
  for (int y = 0; y < h; ++y) {
    const int32_t* row = &tex[static_cast<size_t>(y) * static_cast<size_t>(w)];
    int32_t* out = &tmp[static_cast<size_t>(y) * static_cast<size_t>(w)];
    int64_t sum = 0;
    for (int k = -r; k <= r; ++k) sum += row[std::clamp(k, 0, w - 1)];
    for (int x = 0; x < w; ++x) {
      out[x] = mean(sum);
      sum += row[std::min(x + r + 1, w - 1)] - row[std::max(x - r, 0)];
    }
  }
  std::vector<int64_t> sums(static_cast<size_t>(w), 0);
  for (int k = -r; k <= r; ++k) {
    const int32_t* row = &tmp[static_cast<size_t>(std::clamp(k, 0, h - 1)) * static_cast<size_t>(w)];
    for (int x = 0; x < w; ++x) sums[static_cast<size_t>(x)] += row[x];
  }
  for (int y = 0; y < h; ++y) {
    int32_t* out = &tex[static_cast<size_t>(y) * static_cast<size_t>(w)];
    const int32_t* add = &tmp[static_cast<size_t>(std::min(y + r + 1, h - 1)) * static_cast<size_t>(w)];
    const int32_t* sub = &tmp[static_cast<size_t>(std::max(y - r, 0)) * static_cast<size_t>(w)];
    for (int x = 0; x < w; ++x) {
      out[x] = mean(sums[static_cast<size_t>(x)]);
      sums[static_cast<size_t>(x)] += add[x] - sub[x];
    }
  }
}

// Value noise (fx::value_noise) over a texture, at column c and row r the
// noise at ((c + x_origin) / cell, r / cell) lattice cells, with the lattice
// values and the blend weights of each column and row computed once.
class GridNoise {
 public:
  GridNoise(uint64_t key, int w, int h, int64_t x_origin, int64_t cell) {
    auto setup = [cell](int n, int64_t origin, std::vector<int64_t>& idx, std::vector<int32_t>& weight) {
      idx.resize(static_cast<size_t>(n));
      weight.resize(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        const int64_t p16 = (i + origin) * kOne16 / cell;
        idx[static_cast<size_t>(i)] = p16 >> 16;
        weight[static_cast<size_t>(i)] = smooth12((p16 & 0xFFFF) >> 4);
      }
    };
    setup(w, x_origin, ix_, wx_);
    setup(h, 0, iy_, wy_);
    x0_ = ix_.front();
    y0_ = iy_.front();
    nx_ = ix_.back() - x0_ + 2;
    const int64_t ny = iy_.back() - y0_ + 2;
    lattice_.resize(static_cast<size_t>(nx_ * ny));
    for (int64_t y = 0; y < ny; ++y)
      for (int64_t x = 0; x < nx_; ++x) lattice_[static_cast<size_t>(y * nx_ + x)] = lattice(key, x + x0_, y + y0_);
  }
  int32_t at(size_t c, size_t r) const {
    const size_t i = static_cast<size_t>((iy_[r] - y0_) * nx_ + (ix_[c] - x0_));
    const int64_t a = lattice_[i], b = lattice_[i + 1];
    const int64_t cc = lattice_[i + static_cast<size_t>(nx_)], d = lattice_[i + static_cast<size_t>(nx_) + 1];
    const int64_t top = a + (((b - a) * wx_[c]) >> 12);
    const int64_t bottom = cc + (((d - cc) * wx_[c]) >> 12);
    return static_cast<int32_t>(top + (((bottom - top) * wy_[r]) >> 12));
  }

 private:
  std::vector<int64_t> ix_, iy_;
  std::vector<int32_t> wx_, wy_;
  int64_t x0_ = 0, y0_ = 0, nx_ = 0;
  std::vector<int32_t> lattice_;
};

// Smooth bump (1 - d^2 / w^2)^2 of a Q16 distance and Q16 width, Q12.
int32_t bump_at(int64_t d16, int64_t w16) {
  if (w16 <= 0) return 0;
  const int64_t dd = d16 < 0 ? -d16 : d16;
  if (dd >= w16) return 0;
  return bump12((dd * kOne12 / w16) * dd / w16);
}

}  // namespace

void build_model(Generator::Model& m, const Params& p, int finger) {
  m.seed = p.seed;
  m.finger = finger;
  m.width = p.width;
  m.height = p.height;
  m.kind = p.kind;
  m.sx = static_cast<int64_t>(p.width) * kOne16 / 320;
  m.sy = static_cast<int64_t>(p.height) * kOne16 / 240;

  Rng shape(stream_key(p.seed, kTagShape, static_cast<uint64_t>(finger)));
  // Draw the shape of every finger the same way whatever the kind, so that a
  // reject kind changes only what it must.
  const int64_t band_ordinary = shape.uniform(10800, 14000);
  const int32_t asym = pct12(shape, -4, 4);
  int64_t taper_top = shape.uniform(0, 250);     // slope x 10000
  int64_t taper_bottom = shape.uniform(0, 250);
  const int64_t wave_amp = shape.uniform(40, 200);  // hundredths of a pixel
  const int64_t wave_cell = shape.uniform(50, 80);
  const uint64_t wave_key = shape.next();
  m.centre_dy = scaled(shape.uniform(-500, 500), m.sy);
  m.base = static_cast<int32_t>(shape.uniform(100, 150) * 256);
  m.edge_w = scaled(shape.uniform(80, 200), m.sy);
  m.dome = pct12(shape, 5, 20);
  m.tilt = pct12(shape, -8, 8);
  m.rim_top = pct12(shape, 8, 25);
  m.rim_bottom = pct12(shape, 8, 25);
  m.rim_w = scaled(shape.uniform(200, 320), m.sy);
  m.noise0 = 128;
  m.noise1 = static_cast<int32_t>(kOne12 * 12 / 1000);

  Rng kind_rng(stream_key(p.seed, kTagShape, static_cast<uint64_t>(finger), static_cast<uint64_t>(p.kind)));
  int64_t band = band_ordinary;
  int32_t vein_scale = kOne12;
  if (p.kind == Kind::Narrow || p.kind == Kind::Wide || p.kind == Kind::NotParallel || p.kind == Kind::Touching)
    band = band_hundredths(p.kind, kind_rng);
  if (p.kind == Kind::Narrow) taper_top = taper_bottom = 0;
  if (p.kind == Kind::NotParallel) {
    // Clear edges, so that the edge search finds the converging lines.
    m.dome /= 2;
    m.rim_top = std::max(m.rim_top, pct12(kind_rng, 18, 25));
    m.rim_bottom = std::max(m.rim_bottom, pct12(kind_rng, 18, 25));
    vein_scale = kOne12 * 3 / 10;
    taper_top = kind_rng.uniform(1050, 1250);
    taper_bottom = kind_rng.uniform(1050, 1250);
  }

  const int64_t half_c = band * kOne16 / 200;  // canonical half thickness, Q16
  m.hn = (half_c * m.sy) >> 16;
  if (p.kind == Kind::Touching) {
    // The upper (or lower) edge lies from 8 pixels beyond the border to 2
    // inside it, in every capture.
    const int64_t beyond = scaled(kind_rng.uniform(-800, 200), m.sy);
    const int64_t to_border = m.hn + beyond - int64_t{p.height} * kOne16 / 2;
    m.centre_dy = kind_rng.chance(1, 2) ? to_border : -to_border;
  }
  // A third of the fingers reach just far enough for the rounded tip to show
  // at the right border; the others end beyond the image.
  const bool tip_shows = shape.chance(1, 3);
  const int64_t tip_beyond = shape.uniform(8, 35) * m.sx;

  // Texture extent: the image width plus room for shifts, rotation and the
  // settling motion of frame sequences, and the rounded tip beyond the right
  // border.
  // Shifted fingers move up to 7.5 % of the width either way.
  const int64_t shift_reach = p.kind == Kind::Shifted ? (int64_t{25} * m.sx) : 0;
  const int64_t reach = (16 * m.sx + shift_reach + m.sy * 240 * 6 / 100) >> 16;
  const int64_t half_w = p.width / 2;
  const int64_t u_min = -(half_w + reach + 8);
  if (tip_shows) {
    m.tip_r = m.hn * 7 / 10;
    m.tip_u = half_w * kOne16 + tip_beyond;
  } else {
    m.tip_r = m.hn * 12 / 10;
    m.tip_u = (half_w + reach) * kOne16 + m.tip_r;
  }
  const int64_t u_max = (m.tip_u >> 16) + 8;
  m.u0 = -u_min;
  m.tw = static_cast<int>(u_max - u_min + 1);
  const int64_t rows_half = ((m.hn * 5 / 4) >> 16) + 2;
  m.th = static_cast<int>(2 * rows_half + 1);
  m.row0 = rows_half;

  // Outline: half thickness above and below the axis per column, with taper
  // toward the tip and a slow waviness.
  m.top.assign(static_cast<size_t>(m.tw), 0);
  m.bottom.assign(static_cast<size_t>(m.tw), 0);
  const int64_t h_top = (m.hn * (kOne12 + asym)) >> 12;
  const int64_t h_bottom = (m.hn * (kOne12 - asym)) >> 12;
  for (int c = 0; c < m.tw; ++c) {
    const int64_t u = c - m.u0;
    const int64_t ucan16 = u * kOne16 * kOne16 / m.sx;  // canonical u, Q16
    const int64_t cell16 = ucan16 / wave_cell;
    const int64_t wt = scaled(wave_amp * value_noise(wave_key, cell16, 0) / kOne12, m.sy);
    const int64_t wb = scaled(wave_amp * value_noise(wave_key, cell16, 7 * kOne16) / kOne12, m.sy);
    m.top[static_cast<size_t>(c)] = h_top - u * kOne16 * taper_top / 10000 * m.sy / m.sx + wt;
    m.bottom[static_cast<size_t>(c)] = h_bottom - u * kOne16 * taper_bottom / 10000 * m.sy / m.sx + wb;
  }

  // Tissue: slow and fine value noise, brighter joints with a faint crease,
  // and a trend along the finger.
  Rng tissue_rng(stream_key(p.seed, kTagTissue, static_cast<uint64_t>(finger)));
  const uint64_t k_low = tissue_rng.next(), k_mid = tissue_rng.next(), k_fine = tissue_rng.next();
  int32_t a_low = pct12(tissue_rng, 28, 42);
  // Converging edges must stay clear where the finger is thick, so that
  // kind keeps the tissue more even.
  if (p.kind == Kind::NotParallel) a_low /= 2;
  const int32_t a_mid = pct12(tissue_rng, 2, 5);
  const int32_t a_fine = pct12(tissue_rng, 1, 2);
  const int32_t trend = pct12(tissue_rng, -8, 8);
  struct Joint {
    int64_t u, w, ws;
    int32_t amp, crease;
  };
  Joint joints[2];
  for (int j = 0; j < 2; ++j) {
    const int64_t uc = j == 0 ? tissue_rng.uniform(-110, -50) : tissue_rng.uniform(40, 110);
    joints[j].u = uc * m.sx;
    joints[j].w = tissue_rng.uniform(35, 60) * m.sx;
    joints[j].ws = tissue_rng.uniform(70, 110) * kOne16 / 100;
    joints[j].amp = pct12(tissue_rng, 25, 55);
    joints[j].crease = pct12(tissue_rng, 3, 8);
  }
  m.tissue.assign(static_cast<size_t>(m.tw) * static_cast<size_t>(m.th), kOne12);
  m.dark.assign(static_cast<size_t>(m.tw) * static_cast<size_t>(m.th), 0);
  const int64_t low_cell = std::max<int64_t>(1, (90 * m.sx) >> 16);
  const int64_t mid_cell = std::max<int64_t>(1, (14 * m.sx) >> 16);
  const int64_t fine_cell = std::max<int64_t>(1, (4 * m.sx) >> 16);
  const GridNoise n_low(k_low, m.tw, m.th, -m.u0, low_cell);
  const GridNoise n_mid(k_mid, m.tw, m.th, -m.u0, mid_cell);
  const GridNoise n_fine(k_fine, m.tw, m.th, -m.u0, fine_cell);
  // The joints' brightness is a column factor times a row factor; the trend
  // and the creases depend on the column only.
  std::vector<int64_t> col_terms(static_cast<size_t>(m.tw), 0);
  std::vector<int64_t> joint_col[2], joint_row[2];
  for (int j = 0; j < 2; ++j) {
    joint_col[j].resize(static_cast<size_t>(m.tw));
    joint_row[j].resize(static_cast<size_t>(m.th));
  }
  for (int c = 0; c < m.tw; ++c) {
    const int64_t u = c - m.u0;
    int64_t t = trend * u * 2 / p.width;
    for (int j = 0; j < 2; ++j) {
      const int64_t du = u * kOne16 - joints[j].u;
      joint_col[j][static_cast<size_t>(c)] = static_cast<int64_t>(joints[j].amp) * bump_at(du, joints[j].w) >> 12;
      // The crease sits just toward the hand from the joint's centre.
      t -= static_cast<int64_t>(joints[j].crease) * bump_at(du + joints[j].w / 3, 12 * m.sx) >> 12;
    }
    col_terms[static_cast<size_t>(c)] = t;
  }
  for (int r = 0; r < m.th; ++r) {
    const int64_t s16 = (r - m.row0) * kOne16 * kOne16 / m.hn;  // s in Q16
    for (int j = 0; j < 2; ++j) joint_row[j][static_cast<size_t>(r)] = bump_at(s16, joints[j].ws);
  }
  for (int r = 0; r < m.th; ++r) {
    const size_t rr = static_cast<size_t>(r);
    for (int c = 0; c < m.tw; ++c) {
      const size_t cc = static_cast<size_t>(c);
      int64_t t = kOne12 + col_terms[cc];
      t += (a_low * static_cast<int64_t>(n_low.at(cc, rr))) >> 12;
      t += (a_mid * static_cast<int64_t>(n_mid.at(cc, rr))) >> 12;
      t += (a_fine * static_cast<int64_t>(n_fine.at(cc, rr))) >> 12;
      for (int j = 0; j < 2; ++j) t += (joint_col[j][cc] * joint_row[j][rr]) >> 12;
      m.tissue[rr * static_cast<size_t>(m.tw) + cc] = static_cast<int32_t>(clamp64(t, kOne12 * 4 / 10, kOne12 * 16 / 10));
    }
  }

  Rng vein_rng(stream_key(p.seed, kTagVeins, static_cast<uint64_t>(finger)));
  plan_veins(m, half_c, vein_rng, vein_scale);
  draw_veins(m);
  // Veins lie under the skin: light scattered in the tissue blurs them.
  const int passes = 3;
  const int radius = static_cast<int>(std::max<int64_t>(1, (2 * m.sy) >> 16));
  for (int k = 0; k < passes; ++k) box_blur(m.dark, m.tw, m.th, radius);
}

Placement capture_placement(const Generator::Model& m, int capture) {
  Rng r(stream_key(m.seed, kTagPlacement, static_cast<uint64_t>(m.finger), static_cast<uint64_t>(capture)));
  Placement pl;
  pl.ox = (r.uniform(-1000, 1000) * kOne16 / 100 * m.sx) >> 16;
  pl.oy = m.centre_dy + ((r.uniform(-1000, 1000) * kOne16 / 100 * m.sy) >> 16);
  pl.angle = decidegrees30(r.uniform(-30, 30));
  pl.thick = pct12(r, 96, 104);
  pl.gain = pct12(r, 92, 108);
  pl.vein = pct12(r, 90, 110);
  pl.noise_key = stream_key(m.seed, kTagNoise, static_cast<uint64_t>(m.finger), static_cast<uint64_t>(capture));
  if (m.kind == Kind::Narrow) pl.thick = pct12(r, 99, 101);
  if (m.kind == Kind::NotParallel) pl.oy = pl.oy / 3;
  if (m.kind == Kind::Touching) pl.oy = m.centre_dy + (pl.oy - m.centre_dy) / 5;
  if (m.kind == Kind::Shifted) {
    Rng s(stream_key(m.seed, kTagPlacement, static_cast<uint64_t>(m.finger), static_cast<uint64_t>(capture),
                     static_cast<uint64_t>(Kind::Shifted)));
    pl.ox = s.uniform(-750, 750) * m.width * kOne16 / 10000;
  }
  return pl;
}

}  // namespace fvsynth
