// Synthetic near-infrared finger images for tests, tools, demos and benchmarks.
//
// A finger lies across the sensor image from left to right, lit from behind:
// a bright band with soft, roughly parallel edges, dark space above and below,
// and a branching network of dark veins that belongs to the finger. Every
// finger is derived from (seed, finger number) and every capture of it from
// (seed, finger, capture): a new placement (shift, small rotation, thickness,
// brightness, vein contrast) and new sensor noise. All pixel values come from
// integer arithmetic and a fixed random generator, so the same arguments give
// byte-identical images on every machine and with every compiler.
//
// Besides ordinary captures the generator makes the images a finger detector
// must refuse (Kind), frame sequences of a finger being placed, the finger's
// vein region already cut out level (straightened) and the vein map as drawn.
// See docs/fvsynth.md.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fvsynth {

// Grey image, row-major, top row first, width * height bytes.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// What a capture shows. Ordinary captures are usable fingers; the others are
// the images a detector must refuse (docs/fvsynth.md names the check each one
// is built to trip).
//
// Three further kinds are usable fingers under conditions of other sensors
// (docs/fvsynth.md): Housing (textured grey plates above and below the finger
// with bright edge bars, black level 15 to 20), Shifted (the finger placed up
// to 7.5 % of the image width either way along its length, so that two
// captures differ by up to 15 %), Touching (a thick finger, 155 to 175 rows
// at 240, whose band runs into the top or the bottom border).
enum class Kind {
  Ordinary, NoFinger, TooBright, TooDark, Flat, Harsh, Narrow, Wide, NotParallel, NoEdges,
  Housing, Shifted, Touching
};

struct Params {
  uint64_t seed = 1;
  int width = 320;
  int height = 240;
  Kind kind = Kind::Ordinary;
};

// Image sizes the generator accepts (each side).
constexpr int kMinSide = 32;
constexpr int kMaxSide = 2048;

// All functions below throw std::invalid_argument when a side lies outside
// kMinSide ... kMaxSide, a finger, capture or sequence number is negative, or
// a count is negative; nothing else can fail (apart from std::bad_alloc).

// One sensor capture of finger `finger` (0-based), capture `capture` (0-based).
Image capture(const Params& p, int finger, int capture);

// The finger's vein region already straightened and filling a size x size
// frame, as a normaliser would cut it out (level, centred): the same vein
// network as capture() of the same seed, finger and capture (with that
// capture's shift along the finger, brightness and vein contrast, and its own
// noise), rows spanning the finger from just inside its upper edge to just
// inside its lower edge, columns spanning the detector's search region of a
// 320 x 240 ordinary capture.
Image straightened(uint64_t seed, int finger, int capture, int size);

// A frame sequence: empty sensor, finger being placed (moving), settling, then
// lying still. `sequence` selects the placement (0-based): the still frames
// show the placement of capture(p, finger, sequence), each with new noise.
// `count` frames in all (0 gives none); about a fifth are empty, a quarter
// moving, a fifth settling, the rest still, and at least one is still.
std::vector<Image> frames(const Params& p, int finger, int sequence, int count);

// The vein darkness as drawn into capture(p, finger, capture), in the same
// geometry: 0 where there is no vein (or no finger), up to 255 at the darkest
// vein centre. The ground truth for tests of vein extraction and of how alike
// two captures are.
Image vein_map(const Params& p, int finger, int capture);

// "ordinary", "nofinger", "bright", "dark", "flat", "harsh", "narrow", "wide",
// "notparallel", "noedges", "housing", "shifted", "touching".
const char* kind_name(Kind k);
// Sets `out` and returns true when `name` is one of the names above.
bool kind_from_name(const std::string& name, Kind& out);
// Every kind, Ordinary first.
const std::vector<Kind>& all_kinds();

// A generator that keeps the last finger it built, so that many captures of
// one finger (the command-line tool, benchmarks) do not rebuild its vein
// network each time. The free functions above are this class used once.
// Results are identical either way. Not thread-safe; use one per thread.
class Generator {
 public:
  explicit Generator(const Params& p);
  ~Generator();
  Generator(const Generator&) = delete;
  Generator& operator=(const Generator&) = delete;

  Image capture(int finger, int capture);
  std::vector<Image> frames(int finger, int sequence, int count);
  Image vein_map(int finger, int capture);
  // straightened() for this generator's seed (the size and kind of the
  // parameters do not matter: the cut-out always comes from an ordinary
  // 320 x 240 finger).
  Image straightened(int finger, int capture, int size);

  struct Model;

 private:
  const Model& model(int finger);
  const Model& model_for(const Params& p, int finger);

  Params params_;
  std::unique_ptr<Model> cached_;
  std::unique_ptr<Model> cached_plain_;
};

// A contact sheet: the tiles in a grid of `columns` columns, each reduced by
// the integer factor `reduce` (mean of reduce x reduce blocks), separated and
// framed by `gap` pixels of grey 96. Tiles may differ in size; each cell is as
// large as the largest reduced tile. Throws std::invalid_argument when
// columns, reduce or gap is out of range (columns >= 1, reduce 1 ... 16, gap
// 0 ... 64) or the sheet would exceed kMaxSide * 4 on a side.
Image contact_sheet(const std::vector<Image>& tiles, int columns, int reduce, int gap);

// The command line of the fvsynth program (main.cpp): parses argv (argv[0]
// is skipped), writes the files and returns the exit code; usage errors exit
// the process with code 2. `prog` names the program in messages. Linked from
// the fvsynth_cli library (the qmfv tool's "synth").
int run_cli(int argc, char** argv, const char* prog);

}  // namespace fvsynth
