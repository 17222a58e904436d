// Rendering of sensor images, straightened cut-outs and frame sequences from a
// finger model. Grey levels are Q8 integers until the final rounding.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fixedpoint.h"
#include "model.h"

namespace fvsynth {

using namespace fx;
using Model = Generator::Model;

namespace {

// Bilinear sample of a Q12 texture at Q16 coordinates (clamped to the texture).
int64_t sample(const std::vector<int32_t>& tex, int tw, int th, int64_t x16, int64_t y16) {
  x16 = clamp64(x16, 0, int64_t{tw - 1} * kOne16 - 1);
  y16 = clamp64(y16, 0, int64_t{th - 1} * kOne16 - 1);
  const int64_t xi = x16 >> 16, yi = y16 >> 16;
  const int64_t fx = x16 & 0xFFFF, fy = y16 & 0xFFFF;
  const size_t i = static_cast<size_t>(yi * tw + xi);
  const int64_t a = tex[i], b = tex[i + 1];
  const int64_t c = tex[i + static_cast<size_t>(tw)], d = tex[i + static_cast<size_t>(tw) + 1];
  const int64_t top = a * kOne16 + (b - a) * fx;
  const int64_t bottom = c * kOne16 + (d - c) * fx;
  return (top * kOne16 + (bottom - top) * fy) >> 32;
}

// Smooth bump of a Q16 distance over a Q16 width, Q12.
int32_t bump_at(int64_t d16, int64_t w16) {
  if (w16 <= 0) return 0;
  const int64_t dd = d16 < 0 ? -d16 : d16;
  if (dd >= w16) return 0;
  return bump12((dd * kOne12 / w16) * dd / w16);
}

// Interior grey level (Q8) of the finger at (u, s): brightness, shading across
// the finger, tissue and veins.
struct Interior {
  int64_t level;
  int64_t vein;  // Q12 darkness actually applied
};
Interior interior(const Model& m, const Placement& pl, int64_t cu16, int64_t s16, int32_t extra_shade,
                  int32_t vein_scale) {
  const int64_t ry = m.row0 * kOne16 + ((s16 * m.hn) >> 16);
  const int64_t tissue = sample(m.tissue, m.tw, m.th, cu16, ry);
  const int64_t dark = (sample(m.dark, m.tw, m.th, cu16, ry) * pl.vein >> 12) * vein_scale >> 12;
  const int64_t s12 = s16 >> 4;
  const int64_t shade = kOne12 - ((m.dome * ((s12 * s12) >> 12)) >> 12) + ((m.tilt * s12) >> 12) + extra_shade;
  int64_t level = (int64_t{m.base} * pl.gain) >> 12;
  level = (level * shade) >> 12;
  level = (level * tissue) >> 12;
  level = (level * (kOne12 - std::min<int64_t>(dark, kOne12))) >> 12;
  return {std::max<int64_t>(level, 0), dark};
}

// The detector's central window at this size (rows 90 ... h - 91, columns
// 40 ... w - 41 of a 240-row, 320-column image, scaled), or the whole image
// when that is empty.
struct Window {
  int x0, x1, y0, y1;  // inclusive
};
Window central_window(int w, int h) {
  Window win{w * 40 / 320, w - 1 - w * 40 / 320, h * 90 / 240, h - 1 - h * 90 / 240};
  if (win.x1 < win.x0 || win.y1 < win.y0) win = {0, w - 1, 0, h - 1};
  return win;
}

// Grey-level statistics of the central window as the detector takes them:
// `low` is the first level at which the count from below exceeds a twelfth of
// the pixels, `high` the first level at which the count from above exceeds a
// sixth, `median` the middle level. Levels are Q8 (centre of the grey level);
// only pixels with alpha >= 1/2 count (all when alpha is empty).
struct Spread {
  int64_t low, high, median;
};
Spread window_spread(const std::vector<int64_t>& level, const std::vector<int32_t>& alpha, int w, int h) {
  const Window win = central_window(w, h);
  std::vector<int64_t> hist(1024, 0);
  int64_t n = 0;
  for (int y = win.y0; y <= win.y1; ++y)
    for (int x = win.x0; x <= win.x1; ++x) {
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
      if (!alpha.empty() && alpha[i] < kOne12 / 2) continue;
      ++hist[static_cast<size_t>(clamp64(level[i] >> 8, 0, 1023))];
      ++n;
    }
  Spread sp{128 * 256, 128 * 256, 128 * 256};
  if (n == 0) return sp;
  int64_t acc = 0;
  bool have_low = false, have_median = false;
  for (size_t v = 0; v < hist.size(); ++v) {
    acc += hist[v];
    if (!have_low && acc > n / 12) sp.low = static_cast<int64_t>(v) * 256 + 128, have_low = true;
    if (!have_median && 2 * acc >= n) sp.median = static_cast<int64_t>(v) * 256 + 128, have_median = true;
  }
  acc = 0;
  for (size_t v = hist.size(); v-- > 0;) {
    acc += hist[v];
    if (acc > n / 6) {
      sp.high = static_cast<int64_t>(v) * 256 + 128;
      break;
    }
  }
  return sp;
}

// Multiplies every level by num / den (as a Q16 factor).
void scale(std::vector<int64_t>& level, int64_t num, int64_t den) {
  const int64_t f = num * kOne16 / std::max<int64_t>(den, 1);
  for (int64_t& v : level) v = (v * f) >> 16;
}

// Scales the contrast so that the window spread becomes `target` grey levels
// (Q8), centred on `centre` (Q8), or on its old centre when `centre` < 0.
void set_spread(std::vector<int64_t>& level, const Spread& sp, int64_t target, int64_t centre = -1) {
  const int64_t c = std::max<int64_t>(sp.high - sp.low, 256);
  const int64_t mid = (sp.high + sp.low) / 2;
  const int64_t to = centre < 0 ? mid : centre;
  const int64_t f = target * kOne16 / c;  // Q16 factor
  for (int64_t& v : level) v = to + (((v - mid) * f) >> 16);
}

// Exposure and contrast of the finger's interior: a floor on the contrast for
// every finger, and the reject kinds that are a change of exposure or
// contrast of an ordinary finger.
void tone(const Model& m, Kind kind, std::vector<int64_t>& level, const std::vector<int32_t>& alpha, int w, int h) {
  Spread sp = window_spread(level, alpha, w, h);
  Rng r(stream_key(m.seed, kTagAmbient, static_cast<uint64_t>(m.finger), 2));
  // A finger whose tissue happens to be very even still shows some contrast
  // (real captures spread over 70 to 100 grey levels in the central window).
  const int64_t floor = r.uniform(40, 52) * 256;
  if (sp.high - sp.low < floor) {
    set_spread(level, sp, floor);
    sp = window_spread(level, alpha, w, h);
  }
  // And no finger but an over-exposed one saturates: the brightest sixth of
  // the window stays below grey 232.
  if (kind != Kind::TooBright && sp.high > 231 * 256) {
    scale(level, 231 * 256, sp.high);
    sp = window_spread(level, alpha, w, h);
  }
  switch (kind) {
    case Kind::TooBright:  // over-exposed: the median lands far into saturation
      scale(level, 270 * 256, sp.median);
      break;
    case Kind::TooDark:  // under-exposed: the median lands at grey 8
      scale(level, 8 * 256, sp.median);
      break;
    case Kind::Flat:  // a spread of 6 to 12 grey levels
      set_spread(level, sp, r.uniform(6, 12) * 256);
      break;
    case Kind::Harsh:  // a spread of about 200 grey levels, kept clear of black and white
      set_spread(level, sp, r.uniform(190, 206) * 256, 127 * 256);
      for (int64_t& v : level) v = clamp64(v, 18 * 256, 236 * 256);
      break;
    default:
      break;
  }
}

// Light falling on an empty sensor: a smooth, uneven glow.
void ambient(const Model& m, const Placement& pl, std::vector<int64_t>& out) {
  Rng r(stream_key(m.seed, kTagAmbient, static_cast<uint64_t>(m.finger)));
  const int64_t level = (r.uniform(90, 140) * 256 * pl.gain) >> 12;
  const int64_t gx = r.uniform(-300, 300) * kOne12 / 1000;
  const int64_t gy = r.uniform(-300, 300) * kOne12 / 1000;
  const uint64_t k1 = r.next(), k2 = r.next();
  const int64_t cell1 = std::max<int64_t>(1, (80 * m.sx) >> 16);
  const int64_t cell2 = std::max<int64_t>(1, (6 * m.sx) >> 16);
  const int w = m.width, h = m.height;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int64_t f = kOne12 + gx * (2 * x + 1 - w) / (2 * w) + gy * (2 * y + 1 - h) / (2 * h);
      f += (value_noise(k1, int64_t{x} * kOne16 / cell1, int64_t{y} * kOne16 / cell1) * int64_t{20}) / 100;
      f += (value_noise(k2, int64_t{x} * kOne16 / cell2, int64_t{y} * kOne16 / cell2) * int64_t{1}) / 100;
      out[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = (level * f) >> 12;
    }
  // An uneven glow, never a flat one: a spread of 40 to 90 grey levels, and
  // nowhere darker than grey 30.
  set_spread(out, window_spread(out, {}, w, h), r.uniform(40, 90) * 256);
  for (int64_t& v : out) v = std::max<int64_t>(v, 30 * 256);
}

// Two thin lit rims of the sensor window, a little inside the top and bottom
// borders (the "no clear edges" scene).
void window_rims(const Model& m, const Placement& pl, std::vector<int64_t>& out) {
  const int w = m.width, h = m.height;
  const int64_t level = (int64_t{170} * 256 * pl.gain) >> 12;
  const int64_t y_top = (int64_t{17} * m.sy) >> 16;  // first lit row of the upper rim
  const int64_t depth = std::max<int64_t>(2, (int64_t{5} * m.sy) >> 16);
  const uint64_t key = stream_key(m.seed, kTagAmbient, static_cast<uint64_t>(m.finger), 1);
  const int64_t cell = std::max<int64_t>(1, (40 * m.sx) >> 16);
  for (int x = 0; x < w; ++x) {
    const int64_t f = kOne12 + value_noise(key, int64_t{x} * kOne16 / cell, 0) / 8;
    for (int64_t k = 0; k < depth; ++k) {
      const int64_t v = (level * f) >> 12;
      const int64_t yt = y_top + k;
      const int64_t yb = h - 1 - y_top - k;
      if (yt >= 0 && yt < h) out[static_cast<size_t>(yt * w + x)] += v;
      if (yb >= 0 && yb < h && yb != yt) out[static_cast<size_t>(yb * w + x)] += v;
    }
  }
}

// A sensor housing: the black level (15 to 20) under everything, and two
// textured grey plates in front of the finger along the top and bottom
// borders (14 to 22 rows each; the upper plate grey 8 to 24, the lower one
// 22 to 36, both with a texture of about +-6 grey levels), each ending
// toward the finger in a bright bar of 2 or 3 rows (grey 70 to 120). The same
// for every capture of a finger: it is the device, not the placement.
void housing(const Model& m, std::vector<int64_t>& out) {
  const int w = m.width, h = m.height;
  Rng r(stream_key(m.seed, kTagAmbient, static_cast<uint64_t>(m.finger), 3));
  const int64_t black = r.uniform(15, 20) * 256;
  const int top_rows = static_cast<int>((r.uniform(14, 22) * m.sy) >> 16);
  const int bottom_rows = static_cast<int>((r.uniform(14, 22) * m.sy) >> 16);
  const int64_t grey_top = r.uniform(8, 24) * 256, grey_bottom = r.uniform(22, 36) * 256;
  const int bar_top = static_cast<int>(r.uniform(2, 3)), bar_bottom = static_cast<int>(r.uniform(2, 3));
  const int64_t bar_grey_top = r.uniform(70, 120) * 256, bar_grey_bottom = r.uniform(70, 120) * 256;
  const uint64_t key = r.next();
  const int64_t cell = std::max<int64_t>(1, (5 * m.sx) >> 16);
  for (int64_t& v : out) v = black + v * (255 * 256 - black) / (255 * 256);
  for (int y = 0; y < h; ++y) {
    const bool in_top = y < top_rows, in_bottom = y >= h - bottom_rows;
    if (!in_top && !in_bottom) continue;
    const bool bar = in_top ? y >= top_rows - bar_top : y < h - bottom_rows + bar_bottom;
    const int64_t base = bar ? (in_top ? bar_grey_top : bar_grey_bottom) : (in_top ? grey_top : grey_bottom);
    for (int x = 0; x < w; ++x) {
      const int64_t tex = value_noise(key, int64_t{x} * kOne16 / cell, int64_t{y} * kOne16 / cell);
      out[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
          std::max<int64_t>(0, base + tex * 6 * 256 / 4096);
    }
  }
}

// Horizontal box blur of length n (motion), then the sensor's 3 x 3 binomial
// blur, on Q8 levels; borders repeat the edge pixel.
void blur(std::vector<int64_t>& img, int w, int h, int motion) {
  std::vector<int64_t> tmp(img.size());
  if (motion > 1) {
    for (int y = 0; y < h; ++y) {
      const int64_t* row = &img[static_cast<size_t>(y) * static_cast<size_t>(w)];
      for (int x = 0; x < w; ++x) {
        int64_t s = 0;
        for (int k = 0; k < motion; ++k) s += row[std::clamp(x + k - motion / 2, 0, w - 1)];
        tmp[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = s / motion;
      }
    }
    img.swap(tmp);
  }
  for (int y = 0; y < h; ++y) {
    const int64_t* row = &img[static_cast<size_t>(y) * static_cast<size_t>(w)];
    for (int x = 0; x < w; ++x) {
      const int64_t l = row[std::max(x - 1, 0)], c = row[x], r = row[std::min(x + 1, w - 1)];
      tmp[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = (l + 2 * c + r + 2) >> 2;
    }
  }
  for (int y = 0; y < h; ++y) {
    const size_t up = static_cast<size_t>(std::max(y - 1, 0)) * static_cast<size_t>(w);
    const size_t mid = static_cast<size_t>(y) * static_cast<size_t>(w);
    const size_t dn = static_cast<size_t>(std::min(y + 1, h - 1)) * static_cast<size_t>(w);
    for (int x = 0; x < w; ++x)
      img[mid + static_cast<size_t>(x)] =
          (tmp[up + static_cast<size_t>(x)] + 2 * tmp[mid + static_cast<size_t>(x)] + tmp[dn + static_cast<size_t>(x)] + 2) >> 2;
  }
}

// Sensor noise (growing with the level), rounding and clamping to bytes.
Image finish(const Model& m, std::vector<int64_t>& level, int w, int h, uint64_t noise_key) {
  Image out;
  out.width = w;
  out.height = h;
  out.pixels.resize(level.size());
  Rng r(noise_key);
  for (size_t i = 0; i < level.size(); ++i) {
    const int64_t v = std::max<int64_t>(level[i], 0);
    const int64_t sigma = m.noise0 + ((m.noise1 * v) >> 12);
    const int64_t n = v + r.gauss(sigma);
    out.pixels[i] = static_cast<uint8_t>(clamp64(round_shift(n, 8), 0, 255));
  }
  return out;
}

}  // namespace

Image render(const Model& m, const Placement& pl, bool veins_only) {
  const int w = m.width, h = m.height;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::vector<int64_t> level(n, 0);
  std::vector<int32_t> alpha(n, 0);
  std::vector<int64_t> veins(veins_only ? n : 0, 0);

  const bool finger = pl.present && m.kind != Kind::NoFinger;
  if (finger) {
    const SinCos sc = sincos30(pl.angle);
    const bool glow = m.kind == Kind::NoEdges;
    const int64_t glow_w = m.hn * 6 / 5;
    const int32_t vein_scale = glow ? kOne12 * 4 / 10 : kOne12;
    // Reciprocals (2^40 / half thickness) per texture column, interpolated
    // along u like the thicknesses, save a division per pixel.
    std::vector<int64_t> inv_top(static_cast<size_t>(m.tw)), inv_bottom(static_cast<size_t>(m.tw));
    for (size_t c = 0; c < inv_top.size(); ++c) {
      inv_top[c] = (int64_t{1} << 40) / std::max<int64_t>(1, (m.top[c] * pl.thick) >> 12);
      inv_bottom[c] = (int64_t{1} << 40) / std::max<int64_t>(1, (m.bottom[c] * pl.thick) >> 12);
    }
    const int64_t inv_edge = (int64_t{1} << 32) / m.edge_w;  // Q20 of 4096 / edge_w
    const int64_t tip_start = m.tip_u - m.tip_r;
    for (int y = 0; y < h; ++y) {
      const int64_t Y = (int64_t{2 * y + 1 - h} * kOne16) / 2 - pl.oy;
      for (int x = 0; x < w; ++x) {
        const int64_t X = (int64_t{2 * x + 1 - w} * kOne16) / 2 - pl.ox;
        const int64_t u = (X * sc.cos + Y * sc.sin) >> 30;
        const int64_t v = (Y * sc.cos - X * sc.sin) >> 30;
        if (u >= m.tip_u) continue;
        const int64_t cu = std::max<int64_t>(u + m.u0 * kOne16, 0);
        const int64_t ci = std::min<int64_t>(cu >> 16, m.tw - 2);
        const int64_t fr = cu - ci * kOne16;
        const size_t c0 = static_cast<size_t>(ci);
        int64_t top = m.top[c0] + (((m.top[c0 + 1] - m.top[c0]) * fr) >> 16);
        int64_t bottom = m.bottom[c0] + (((m.bottom[c0 + 1] - m.bottom[c0]) * fr) >> 16);
        top = (top * pl.thick) >> 12;
        bottom = (bottom * pl.thick) >> 12;
        bool tip = false;
        if (u > tip_start) {
          const int64_t d12 = (u - tip_start) * kOne12 / m.tip_r;
          const int64_t f12 = static_cast<int64_t>(isqrt(static_cast<uint64_t>((kOne12 * kOne12) - d12 * d12)));
          top = (top * f12) >> 12;
          bottom = (bottom * f12) >> 12;
          tip = true;
        }
        if (top <= 0 || bottom <= 0) continue;
        const int64_t din = std::min(v + top, bottom - v);
        int32_t a = 0;
        if (glow) {
          a = bump_at(v, glow_w);
        } else if (din >= m.edge_w / 2) {
          a = kOne12;
        } else if (din > -m.edge_w / 2) {
          a = smooth12(((din * inv_edge) >> 20) + kOne12 / 2);
        }
        if (a == 0) continue;
        int64_t s16 = 0;
        if (tip) {
          s16 = v < 0 ? v * kOne16 / top : v * kOne16 / bottom;
        } else {
          const std::vector<int64_t>& inv = v < 0 ? inv_top : inv_bottom;
          const int64_t r = inv[c0] + (((inv[c0 + 1] - inv[c0]) * fr) >> 16);
          s16 = (v * r) >> 24;
        }
        s16 = clamp64(s16, -kOne16 * 5 / 4, kOne16 * 5 / 4);
        const int32_t rim =
            glow ? 0 : static_cast<int32_t>((int64_t{v < 0 ? m.rim_top : m.rim_bottom} * bump_at(din, 2 * m.rim_w)) >> 12);
        const Interior in = interior(m, pl, cu, s16, rim, vein_scale);
        const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
        level[i] = in.level;
        alpha[i] = a;
        if (veins_only) veins[i] = in.vein;
      }
    }
  }

  if (veins_only) {
    Image out;
    out.width = w;
    out.height = h;
    out.pixels.resize(n);
    for (size_t i = 0; i < n; ++i)
      out.pixels[i] = static_cast<uint8_t>(clamp64((((veins[i] * alpha[i]) >> 12) * 255 + 2048) >> 12, 0, 255));
    return out;
  }

  if (finger) {
    tone(m, m.kind, level, alpha, w, h);
    for (size_t i = 0; i < n; ++i) level[i] = (level[i] * alpha[i]) >> 12;
    if (m.kind == Kind::NoEdges) window_rims(m, pl, level);
  } else if (m.kind == Kind::NoFinger) {
    ambient(m, pl, level);
  }
  if (m.kind == Kind::Housing) housing(m, level);  // the device, with or without a finger
  blur(level, w, h, pl.blur_x);
  return finish(m, level, w, h, pl.noise_key);
}

Image render_straightened(const Model& m, const Placement& pl, int size, uint64_t cut_key, uint64_t noise_key) {
  const size_t n = static_cast<size_t>(size) * static_cast<size_t>(size);
  std::vector<int64_t> level(n, 0);
  // Columns span the detector's search region (10 pixels in from each side),
  // rows the finger from s = -0.92 to +0.92.
  const int64_t left = int64_t{10} * kOne16 - int64_t{m.width} * kOne16 / 2;
  const int64_t span = int64_t{m.width - 20} * kOne16;
  // Where a normaliser puts the edges varies a little from capture to
  // capture: up to 3 % of the thickness in position and in scale.
  Rng r(cut_key);
  const int64_t s_edge = kOne16 * 92 / 100 * r.uniform(970, 1030) / 1000;
  const int64_t s_offset = kOne16 * r.uniform(-30, 30) / 1000;
  for (int j = 0; j < size; ++j) {
    const int64_t s16 = s_offset - s_edge + (2 * s_edge * (2 * j + 1)) / (2 * size);
    for (int i = 0; i < size; ++i) {
      const int64_t u = left + span * (2 * i + 1) / (2 * size) - pl.ox;
      const int64_t cu = std::max<int64_t>(u + m.u0 * kOne16, 0);
      level[static_cast<size_t>(j) * static_cast<size_t>(size) + static_cast<size_t>(i)] =
          interior(m, pl, cu, s16, 0, kOne12).level;
    }
  }
  blur(level, size, size, 0);
  return finish(m, level, size, size, noise_key);
}

std::vector<Image> render_frames(const Model& m, int sequence, int count) {
  std::vector<Image> out;
  if (count <= 0) return out;
  const Placement still = capture_placement(m, sequence);
  const int n_empty = count / 5;
  const int n_move = count / 4;
  const int n_settle = count / 5;
  Rng r(stream_key(m.seed, kTagFrameMotion, static_cast<uint64_t>(m.finger), static_cast<uint64_t>(sequence)));
  // The finger comes in from the left, tip first, slightly raised and turned,
  // while the exposure, set for the empty sensor, is still too high.
  const int64_t start_ox = -(int64_t{m.width} * kOne16 / 2) - m.tip_u - 10 * kOne16;
  const int64_t lift = ((r.chance(1, 2) ? 1 : -1) * r.uniform(800, 2000) * kOne16 / 100 * m.sy) >> 16;
  const int64_t turn = decidegrees30(r.uniform(-20, 20));
  const int64_t settle_x = (r.uniform(200, 400) * kOne16 / 100 * m.sx) >> 16;
  const int64_t settle_y = (r.uniform(100, 250) * kOne16 / 100 * m.sy) >> 16;
  int64_t prev_ox = start_ox;
  for (int f = 0; f < count; ++f) {
    Placement pl = still;
    pl.noise_key = stream_key(m.seed, kTagFrameNoise, static_cast<uint64_t>(m.finger), static_cast<uint64_t>(sequence),
                              static_cast<uint64_t>(f));
    if (f < n_empty) {
      pl.present = false;
    } else if (f < n_empty + n_move) {
      const int64_t t = int64_t{f - n_empty + 1} * kOne12 / (n_move + 1);
      const int64_t ease = kOne12 - (((kOne12 - t) * (kOne12 - t)) >> 12);  // fast at first, then slower
      const int64_t rest = kOne12 - ease;
      pl.ox = still.ox + (((start_ox - still.ox) * rest) >> 12);
      pl.oy = still.oy + ((lift * rest) >> 12);
      pl.angle = still.angle + ((turn * rest) >> 12);
      pl.gain = static_cast<int32_t>((int64_t{still.gain} * (kOne12 + rest * 3 / 10)) >> 12);
      const int64_t speed = (pl.ox - prev_ox) >> 16;
      pl.blur_x = static_cast<int>(std::min<int64_t>(16, (speed < 0 ? -speed : speed) / 2));
    } else if (f < n_empty + n_move + n_settle) {
      const int k = f - n_empty - n_move;
      const int64_t decay = int64_t{n_settle - k} * kOne12 / (n_settle + 1);
      const int64_t sign = (k % 2 == 0) ? 1 : -1;
      pl.ox = still.ox + sign * ((settle_x * decay) >> 12);
      pl.oy = still.oy - sign * ((settle_y * decay) >> 12);
      pl.gain = static_cast<int32_t>((int64_t{still.gain} * (kOne12 + decay * 12 / 100)) >> 12);
    }
    prev_ox = pl.ox;
    out.push_back(render(m, pl, false));
  }
  return out;
}

}  // namespace fvsynth
