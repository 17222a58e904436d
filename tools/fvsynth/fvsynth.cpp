// Public entry points of the synthetic finger generator.
#include "fvsynth.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "fixedpoint.h"
#include "model.h"

namespace fvsynth {

namespace {

struct KindName {
  Kind kind;
  const char* name;
};
constexpr KindName kKindNames[] = {
    {Kind::Ordinary, "ordinary"}, {Kind::NoFinger, "nofinger"},       {Kind::TooBright, "bright"},
    {Kind::TooDark, "dark"},      {Kind::Flat, "flat"},               {Kind::Harsh, "harsh"},
    {Kind::Narrow, "narrow"},     {Kind::Wide, "wide"},               {Kind::NotParallel, "notparallel"},
    {Kind::NoEdges, "noedges"},   {Kind::Housing, "housing"},       {Kind::Shifted, "shifted"},
    {Kind::Touching, "touching"},
};

void check_params(const Params& p) {
  if (p.width < kMinSide || p.width > kMaxSide || p.height < kMinSide || p.height > kMaxSide)
    throw std::invalid_argument("fvsynth: image size " + std::to_string(p.width) + " x " +
                                std::to_string(p.height) + " outside " + std::to_string(kMinSide) +
                                " ... " + std::to_string(kMaxSide));
  // An enum class can hold a value without an enumerator after a cast, so the kind is looked up in
  // the table.
  bool known = false;
  for (const KindName& k : kKindNames) known = known || k.kind == p.kind;
  if (!known) throw std::invalid_argument("fvsynth: unknown kind");
}

void check_index(int v, const char* what) {
  if (v < 0) throw std::invalid_argument(std::string("fvsynth: negative ") + what);
}

// Only the seed is taken over; size and kind keep their defaults of 320 x 240 and Ordinary.
Params plain_params(uint64_t seed) {
  Params p;
  p.seed = seed;
  return p;
}

}  // namespace

const char* kind_name(Kind k) {
  for (const KindName& e : kKindNames)
    if (e.kind == k) return e.name;
  return "unknown";
}

// The match is exact, including case, and out is left untouched when it fails.
bool kind_from_name(const std::string& name, Kind& out) {
  for (const KindName& e : kKindNames)
    if (name == e.name) {
      out = e.kind;
      return true;
    }
  return false;
}

const std::vector<Kind>& all_kinds() {
  static const std::vector<Kind> kinds = [] {
    std::vector<Kind> v;
    for (const KindName& e : kKindNames) v.push_back(e.kind);
    return v;
  }();
  return kinds;
}

// Throws on bad parameters, so no Generator exists with an invalid size or kind and the methods
// need not check them again.
Generator::Generator(const Params& p) : params_(p) { check_params(p); }
// Defined here because the header only declares Model, while destroying the unique_ptr members
// needs the complete type.
Generator::~Generator() = default;

// Parameters with the generator's own size and kind use cached_, others cached_plain_, so
// alternating capture() and straightened() does not rebuild the finger each time. The returned
// reference lasts until a later call replaces that slot.
const Generator::Model& Generator::model_for(const Params& p, int finger) {
  std::unique_ptr<Model>& slot =
      (p.width == params_.width && p.height == params_.height && p.kind == params_.kind) ? cached_ : cached_plain_;
  if (!slot || slot->finger != finger || slot->seed != p.seed || slot->width != p.width ||
      slot->height != p.height || slot->kind != p.kind) {
    // The new model is built completely before it replaces the old one, so an exception leaves the
    // slot as it was.
    auto m = std::make_unique<Model>();
    build_model(*m, p, finger);
    slot = std::move(m);
  }
  return *slot;
}

const Generator::Model& Generator::model(int finger) { return model_for(params_, finger); }

Image Generator::capture(int finger, int capture) {
  check_index(finger, "finger");
  check_index(capture, "capture");
  const Model& m = model(finger);
  return render(m, capture_placement(m, capture), false);
}

// Uses the same model and placement as capture(), which is why the map lines up with that image
// pixel by pixel.
Image Generator::vein_map(int finger, int capture) {
  check_index(finger, "finger");
  check_index(capture, "capture");
  const Model& m = model(finger);
  return render(m, capture_placement(m, capture), true);
}

std::vector<Image> Generator::frames(int finger, int sequence, int count) {
  check_index(finger, "finger");
  check_index(sequence, "sequence");
  check_index(count, "frame count");
  return render_frames(model(finger), sequence, count);
}

Image Generator::straightened(int finger, int capture, int size) {
  check_index(finger, "finger");
  check_index(capture, "capture");
  if (size < 8 || size > kMaxSide)
    throw std::invalid_argument("fvsynth: straightened size " + std::to_string(size) + " outside 8 ... " +
                                std::to_string(kMaxSide));
  const Model& m = model_for(plain_params(params_.seed), finger);
  // The first key leaves out the size and so is the same for 128 and 256; the second includes it,
  // so the noise differs between sizes.
  const uint64_t f = static_cast<uint64_t>(finger), c = static_cast<uint64_t>(capture);
  return render_straightened(m, capture_placement(m, capture), size, fx::stream_key(m.seed, kTagStraightCut, f, c),
                             fx::stream_key(m.seed, kTagStraightNoise, f, c, static_cast<uint64_t>(size)));
}

Image capture(const Params& p, int finger, int capture) { return Generator(p).capture(finger, capture); }

Image straightened(uint64_t seed, int finger, int capture, int size) {
  return Generator(plain_params(seed)).straightened(finger, capture, size);
}

std::vector<Image> frames(const Params& p, int finger, int sequence, int count) {
  return Generator(p).frames(finger, sequence, count);
}

Image vein_map(const Params& p, int finger, int capture) { return Generator(p).vein_map(finger, capture); }

Image contact_sheet(const std::vector<Image>& tiles, int columns, int reduce, int gap) {
  if (columns < 1 || reduce < 1 || reduce > 16 || gap < 0 || gap > 64)
    throw std::invalid_argument("fvsynth: contact sheet needs columns >= 1, reduce 1 ... 16, gap 0 ... 64");
  // Starting at 1 keeps the cell size valid for an empty tile list or tiles smaller than reduce.
  int cw = 1, ch = 1;
  for (const Image& t : tiles) {
    cw = std::max(cw, t.width / reduce);
    ch = std::max(ch, t.height / reduce);
  }
  const int n = static_cast<int>(tiles.size());
  // No more columns than tiles, but at least one, since the next line divides by it. Rows round
  // up: 7 tiles in 3 columns give (7 + 2) / 3 = 3.
  const int cols = std::max(1, std::min(columns, n));
  const int rows = std::max(1, (n + cols - 1) / cols);
  // Computed in 64 bits so that the limit is tested before anything is narrowed to int. Three
  // cells of 160 with gap 4 give 3 * 164 + 4 = 496.
  const int64_t sw = int64_t{cols} * (cw + gap) + gap;
  const int64_t sh = int64_t{rows} * (ch + gap) + gap;
  if (sw > 4 * kMaxSide || sh > 4 * kMaxSide)
    throw std::invalid_argument("fvsynth: contact sheet of " + std::to_string(sw) + " x " + std::to_string(sh) +
                                " is too large");
  Image out;
  out.width = static_cast<int>(sw);
  out.height = static_cast<int>(sh);
  out.pixels.assign(static_cast<size_t>(sw * sh), 96);
  for (int k = 0; k < n; ++k) {
    const Image& t = tiles[static_cast<size_t>(k)];
    const int ox = gap + (k % cols) * (cw + gap);
    const int oy = gap + (k / cols) * (ch + gap);
    // Integer division drops incomplete blocks at the right and bottom: a width of 321 reduced by
    // 4 gives 80 columns and ignores the last pixel.
    const int tw = t.width / reduce, th = t.height / reduce;
    const int area = reduce * reduce;
    for (int y = 0; y < th; ++y)
      for (int x = 0; x < tw; ++x) {
        int sum = 0;
        for (int dy = 0; dy < reduce; ++dy)
          for (int dx = 0; dx < reduce; ++dx)
            sum += t.pixels[static_cast<size_t>(y * reduce + dy) * static_cast<size_t>(t.width) +
                            static_cast<size_t>(x * reduce + dx)];
        // Adding half the area rounds the mean to nearest: for reduce 2 a sum of 10 gives (10 + 2)
        // / 4 = 3.
        out.pixels[static_cast<size_t>(oy + y) * static_cast<size_t>(sw) + static_cast<size_t>(ox + x)] =
            static_cast<uint8_t>((sum + area / 2) / area);
      }
  }
  return out;
}

}  // namespace fvsynth
