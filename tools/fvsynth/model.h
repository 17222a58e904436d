// Internal model of one synthetic finger and of one placement of it on the
// sensor. Shared by the renderer (render.cpp), the public functions
// (fvsynth.cpp) and the tests.
#pragma once

#include <cstdint>
#include <vector>

#include "fvsynth.h"

namespace fvsynth {

// Purpose tags of the random streams (see fx::stream_key).
enum StreamTag : uint64_t {
  kTagShape = 1,
  kTagVeins = 2,
  kTagTissue = 3,
  kTagPlacement = 4,
  kTagNoise = 5,
  kTagFrameMotion = 6,
  kTagFrameNoise = 7,
  kTagStraightNoise = 8,
  kTagAmbient = 9,
  kTagStraightCut = 10,
};

// One straight piece of a vein, in texture pixels (Q16), with radius (Q16
// pixels) and darkness (Q12) at both ends.
struct VeinSegment {
  int64_t x0, y0, x1, y1;
  int64_t r0, r1;
  int32_t c0, c1;
};

// A finger in its own coordinates: u along the axis (pixels of the sensor,
// 0 at the finger's centre, growing toward the fingertip on the right) and s
// across it (-1 at the upper edge, +1 at the lower edge). Textures are stored
// with one column per pixel of u and `hn` Q16 rows per unit of s.
struct Generator::Model {
  uint64_t seed = 0;
  int finger = 0;
  int width = 0, height = 0;
  Kind kind = Kind::Ordinary;

  int64_t sx = 0, sy = 0;  // Q16 scale of this image size against 320 x 240

  int tw = 0, th = 0;       // texture size
  int64_t u0 = 0;           // texture column of u = 0
  int64_t row0 = 0;         // texture row of s = 0
  int64_t hn = 0;           // Q16 texture rows per unit of s (nominal half thickness)
  std::vector<int32_t> tissue;  // Q12 light transmission of the tissue, 4096 = nominal
  std::vector<int32_t> dark;    // Q12 vein darkness, 0 = no vein
  std::vector<int64_t> top;     // Q16 pixels: half thickness above the axis, per column
  std::vector<int64_t> bottom;  // Q16 pixels: half thickness below the axis, per column
  std::vector<VeinSegment> veins;

  int64_t tip_u = 0;   // Q16 pixels: u of the fingertip (no finger beyond)
  int64_t tip_r = 0;   // Q16 pixels: length of the rounded tip
  int64_t centre_dy = 0;  // Q16 pixels: usual offset of the axis below the image centre

  int32_t base = 0;     // Q8 grey level of the interior at gain 1
  int64_t edge_w = 0;   // Q16 pixels: width of the soft edge ramp
  int32_t dome = 0;     // Q12: darkening toward the edges (times s^2)
  int32_t tilt = 0;     // Q12: brightness slope across the finger (times s)
  int32_t rim_top = 0;     // Q12: bright rim just inside the upper edge
  int32_t rim_bottom = 0;  // Q12: and inside the lower edge
  int64_t rim_w = 0;    // Q16 pixels
  int32_t noise0 = 0;   // Q8 grey: sensor noise floor (standard deviation)
  int32_t noise1 = 0;   // Q12: noise growing with the level
};

// Where and how a finger lies in one image.
struct Placement {
  bool present = true;      // false: empty sensor
  int64_t ox = 0, oy = 0;   // Q16 pixels: finger centre relative to the image centre
  int64_t angle = 0;        // Q30 radians, positive turns the fingertip downward
  int32_t thick = 4096;     // Q12 thickness factor
  int32_t gain = 4096;      // Q12 brightness factor
  int32_t vein = 4096;      // Q12 vein contrast factor
  int blur_x = 0;           // horizontal motion blur length in pixels (0: none)
  uint64_t noise_key = 0;
};

// Builds the finger (vein network, tissue, outline) for the size and kind of p.
void build_model(Generator::Model& m, const Params& p, int finger);

// The placement of capture `capture` of the finger.
Placement capture_placement(const Generator::Model& m, int capture);

// Renders a sensor image. When `veins_only` is set, the result is the vein
// map (darkness 0 ... 255 where the finger is) instead of the grey image.
Image render(const Generator::Model& m, const Placement& pl, bool veins_only);

// Renders the straightened cut-out of the (ordinary, 320 x 240) model;
// `cut_key` draws where the cut-out's edges fall, `noise_key` the noise.
Image render_straightened(const Generator::Model& m, const Placement& pl, int size, uint64_t cut_key,
                          uint64_t noise_key);

// The frame sequence.
std::vector<Image> render_frames(const Generator::Model& m, int sequence, int count);

}  // namespace fvsynth
