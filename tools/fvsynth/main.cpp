// fvsynth: writes deterministic synthetic near-infrared finger images as 8-bit
// grey bitmaps. See docs/fvsynth.md.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fvsynth.h"
#include "qmfv.h"
#include "toolcommon.h"

namespace {

// These three limits keep finger, capture and frame numbers within the digits that file_name
// prints: counting from 0, the largest are 9999, 99 and 999, so names keep one length and sort in
// numeric order. Raising a limit means widening the matching field there and changing the usage
// text.
constexpr int kMaxFingers = 10000;   // file names carry four digits
constexpr int kMaxCaptures = 100;    // two digits
constexpr int kMaxFrames = 1000;     // three digits
constexpr int kDefaultFrames = 40;
// At the default 320 x 240 a full row is 16 half-size tiles of 160 pixels plus 17 gaps of 4, which
// makes 2628 pixels.
constexpr int kSheetMax = 16;        // rows and columns shown on a contact sheet

// The program name in messages: "fvsynth", or "qmfv synth" when the qmfv tool runs it.
const char* g_prog = "fvsynth";

// Used as a printf format whose single %s takes the program name, so a literal percent sign added
// here must be doubled.
const char kUsage[] =
    "usage: %s --fingers N --captures M --seed S --out DIR [options]\n"
    "\n"
    "Writes synthetic near-infrared finger images as 8-bit grey bitmaps named\n"
    "fNNNN_cMM.bmp (finger and capture, counted from 0). The same arguments always\n"
    "give byte-identical files.\n"
    "\n"
    "  --fingers N       number of fingers, 1 ... 10000\n"
    "  --captures M      captures per finger (sequences with --frames), 1 ... 100\n"
    "  --seed S          seed, 0 ... 2^64 - 1, decimal or 0x hexadecimal\n"
    "  --out DIR         existing folder for the images\n"
    "  --kind KIND       ordinary (default), nofinger, bright, dark, flat, harsh,\n"
    "                    narrow, wide, notparallel, noedges, housing, shifted,\n"
    "                    touching\n"
    "  --width W         image width, 32 ... 2048 (default 320)\n"
    "  --height H        image height, 32 ... 2048 (default 240)\n"
    "  --frames          write frame sequences fNNNN_cMM_tTTT.bmp instead: empty\n"
    "                    sensor, finger being placed, settling, lying still\n"
    "  --frame-count F   frames per sequence, 1 ... 1000 (default 40)\n"
    "  --sheet FILE      also write a contact sheet (BMP) of half-size images, one\n"
    "                    row per finger (per sequence with --frames), at most 16 x 16;\n"
    "                    with --sheet, --out may be left out\n"
    "  --help            show this text\n"
    "  --version         print the version\n";

// Zero fingers or captures means the option was not given, since parse_int accepts nothing below 1
// for them. A seed of 0 is valid, so it needs its own flag.
struct Options {
  int fingers = 0;
  int captures = 0;
  bool have_seed = false;
  uint64_t seed = 0;
  std::string out;
  std::string sheet;
  fvsynth::Params params;
  bool frames = false;
  int frame_count = kDefaultFrames;
};

// Ends the process without unwinding, so it belongs to the parsing stage, before files are
// written. Being noreturn, it lets parse_int and parse_seed end on an error without a return
// value.
[[noreturn]] void usage_error(const std::string& msg) {
  std::fprintf(stderr, "%s: %s\n(run %s --help for the options)\n", g_prog, msg.c_str(), g_prog);
  std::exit(2);
}

// A whole decimal number within [lo, hi], or a usage error naming the option.
int parse_int(const std::string& opt, const std::string& s, int lo, int hi) {
  // Nine digits at most, leading zeros included, keep the value at or below 999999999, so neither
  // strtol nor the cast to int can overflow.
  bool digits = !s.empty() && s.size() <= 9;
  for (char c : s) digits = digits && c >= '0' && c <= '9';
  if (!digits) {
    // A leading minus gets the lower-bound message, which tells the user more than a complaint
    // about the format.
    if (!s.empty() && s[0] == '-')
      usage_error(opt + " must be at least " + std::to_string(lo) + ", not " + s);
    usage_error(opt + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                ", not '" + s + "'");
  }
  const long v = std::strtol(s.c_str(), nullptr, 10);
  if (v < lo) usage_error(opt + " must be at least " + std::to_string(lo) + ", not " + s);
  if (v > hi) usage_error(opt + " must be at most " + std::to_string(hi) + ", not " + s);
  return static_cast<int>(v);
}

// The characters are checked first because strtoull alone would also take leading blanks and a
// sign. A bare "0x" is too short to count as hexadecimal and fails on its 'x'; "010" is read as
// decimal ten.
uint64_t parse_seed(const std::string& s) {
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const std::string body = hex ? s.substr(2) : s;
  bool ok = !body.empty();
  for (char c : body)
    ok = ok && ((c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))));
  if (ok) {
    // On overflow strtoull returns the largest value, which is also a valid seed, so only errno
    // tells the two apart and it must be cleared first. 18446744073709551615 passes, one more is
    // refused.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(body.c_str(), &end, hex ? 16 : 10);
    if (errno == 0 && end != nullptr && *end == '\0') return static_cast<uint64_t>(v);
  }
  usage_error("--seed needs a number from 0 to 18446744073709551615 (or 0x...), not '" + s + "'");
}

// stat follows symbolic links, so a link to a folder counts as a folder; a missing path gives
// false.
bool is_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "a/b.bmp" gives "a", "b.bmp" gives "." and "/b.bmp" gives "/", where plain cutting would leave
// an empty path.
std::string parent_dir(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Options may come in any order, because checks that involve several of them wait until the loop
// has ended. Errors and --help act as soon as they are reached, so a bad option before --help
// still ends with code 2.
Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> seen;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inline_value = false;
    if (qmfvtool::is_help(arg.c_str())) {
      std::printf(kUsage, g_prog);
      std::exit(0);
    }
    if (qmfvtool::is_version(arg.c_str())) {
      qmfvtool::print_version(g_prog);
      std::exit(0);
    }
    if (arg.rfind("--", 0) != 0) usage_error("unexpected argument '" + arg + "'");
    const size_t eq = arg.find('=');
    // Splits at the first '=' only, so "--out=a=b" names the folder "a=b".
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inline_value = true;
    }
    // Compares names after the value is cut off, so "--seed=1 --seed 2" is caught as well.
    for (const std::string& s : seen)
      if (s == arg) usage_error(arg + " given twice");
    seen.push_back(arg);
    if (arg == "--frames") {
      if (inline_value) usage_error("--frames takes no value");
      o.frames = true;
      continue;
    }
    static const char* const with_value[] = {"--fingers", "--captures", "--seed",  "--out",   "--kind",
                                             "--width",   "--height",   "--sheet", "--frame-count"};
    bool known = false;
    for (const char* k : with_value) known = known || arg == k;
    if (!known) usage_error("unknown option '" + arg + "'");
    // The next argument is taken as the value whatever it looks like; "--fingers -3" thus reaches
    // parse_int and gets its range message.
    if (!inline_value) {
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      value = argv[++i];
    }
    if (arg == "--fingers") {
      o.fingers = parse_int(arg, value, 1, kMaxFingers);
    } else if (arg == "--captures") {
      o.captures = parse_int(arg, value, 1, kMaxCaptures);
    } else if (arg == "--seed") {
      o.seed = parse_seed(value);
      o.have_seed = true;
    } else if (arg == "--out") {
      if (value.empty()) usage_error("--out needs a folder");
      o.out = value;
    } else if (arg == "--sheet") {
      if (value.empty()) usage_error("--sheet needs a file name");
      o.sheet = value;
    } else if (arg == "--kind") {
      if (!fvsynth::kind_from_name(value, o.params.kind)) {
        std::string names;
        for (fvsynth::Kind k : fvsynth::all_kinds()) names += std::string(names.empty() ? "" : ", ") + fvsynth::kind_name(k);
        usage_error("unknown kind '" + value + "' (kinds: " + names + ")");
      }
    } else if (arg == "--width") {
      o.params.width = parse_int(arg, value, fvsynth::kMinSide, fvsynth::kMaxSide);
    } else if (arg == "--height") {
      o.params.height = parse_int(arg, value, fvsynth::kMinSide, fvsynth::kMaxSide);
    } else {  // --frame-count
      o.frame_count = parse_int(arg, value, 1, kMaxFrames);
    }
  }
  if (o.fingers == 0) usage_error("--fingers is required");
  if (o.captures == 0) usage_error("--captures is required");
  if (!o.have_seed) usage_error("--seed is required");
  if (o.out.empty() && o.sheet.empty()) usage_error("--out is required (or --sheet)");
  // Paths are checked before any image is generated, so a mistyped folder does not surface only
  // after a long run.
  if (!o.out.empty() && !is_dir(o.out)) usage_error("output folder '" + o.out + "' does not exist or is not a folder");
  if (!o.sheet.empty()) {
    if (is_dir(o.sheet)) usage_error("contact sheet '" + o.sheet + "' is a folder");
    if (!is_dir(parent_dir(o.sheet))) usage_error("folder of the contact sheet '" + o.sheet + "' does not exist");
  }
  // The frame count has a default, so its value cannot show whether the option was given; the list
  // of seen names can.
  for (const std::string& s : seen)
    if (s == "--frame-count" && !o.frames) usage_error("--frame-count needs --frames");
  o.params.seed = o.seed;
  return o;
}

// Writes the image under a temporary name, checks the file's size and renames
// it into place, so that a file with the final name is always complete.
bool write_image(const fvsynth::Image& img, const std::string& path) {
  // The temporary file lies in the same folder as the target, which keeps the rename within one
  // file system.
  const std::string tmp = path + ".part";
  // Each pixel row is padded to a multiple of four bytes. A 322 x 240 image has rows of 324 bytes,
  // so 1078 + 324 * 240 = 78838 is expected.
  const long long expect = 1078LL + ((img.width + 3) / 4 * 4LL) * img.height;
  bool ok = WriteBitmap(img.pixels.data(), static_cast<unsigned>(img.width), static_cast<unsigned>(img.height),
                        tmp.c_str()) == img.width * img.height;
  struct stat st;
  ok = ok && stat(tmp.c_str(), &st) == 0 && st.st_size == expect;
  ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    // Saved at once, because unlink may overwrite errno before the message is printed.
    const int err = errno;
    // unlink, not remove: whatever stood in the way (a folder) is not ours.
    unlink(tmp.c_str());
    std::fprintf(stderr, "%s: cannot write '%s'%s%s\n", g_prog, path.c_str(), err != 0 ? ": " : "",
                 err != 0 ? std::strerror(err) : "");
  }
  return ok;
}

// A negative frame number selects the capture name without the _t part.
std::string file_name(const Options& o, int finger, int capture, int frame) {
  char name[64];
  if (frame < 0)
    std::snprintf(name, sizeof name, "f%04d_c%02d.bmp", finger, capture);
  else
    std::snprintf(name, sizeof name, "f%04d_c%02d_t%03d.bmp", finger, capture, frame);
  return o.out + "/" + name;
}

}  // namespace

int fvsynth::run_cli(int argc, char** argv, const char* prog) {
  // Only the pointer is kept, so the string must outlive the messages. It is set before parse,
  // whose errors already print it.
  g_prog = prog;
  const Options o = parse(argc, argv);
  try {
    // One generator serves the whole run, and fingers form the outer loop so that its cached
    // finger is reused for all captures.
    fvsynth::Generator gen(o.params);
    std::vector<fvsynth::Image> tiles;
    int sheet_columns = 0;
    long written = 0;
    auto fail = [&]() {
      std::fprintf(stderr, "%s: stopped after %ld complete file%s\n", g_prog, written, written == 1 ? "" : "s");
      return 1;
    };
    for (int f = 0; f < o.fingers; ++f) {
      for (int c = 0; c < o.captures; ++c) {
        std::vector<fvsynth::Image> images;
        if (o.frames)
          images = gen.frames(f, c, o.frame_count);
        else
          images.push_back(gen.capture(f, c));
        // Without an output folder the loop body is skipped and the images serve the contact sheet
        // alone.
        for (size_t t = 0; t < images.size() && !o.out.empty(); ++t) {
          if (!write_image(images[t], file_name(o, f, c, o.frames ? static_cast<int>(t) : -1))) return fail();
          ++written;
        }
        if (o.sheet.empty()) continue;
        // One row per finger (per sequence with frames).
        const int row = o.frames ? f * o.captures + c : f;
        // Leaves out only the sheet tile; images of later rows are still written. With --frames
        // and two captures, finger 3, sequence 1 is row 7.
        if (row >= kSheetMax) continue;
        if (o.frames) {
          const int n = static_cast<int>(images.size());
          const int cols = std::min(n, kSheetMax);
          sheet_columns = cols;
          // Picks frames evenly from first to last: 40 frames in 16 columns give 0, 2, 5, 7 and so
          // on up to 39. A single column takes frame 0 and avoids dividing by zero.
          for (int k = 0; k < cols; ++k) tiles.push_back(images[static_cast<size_t>(cols > 1 ? k * (n - 1) / (cols - 1) : 0)]);
        } else if (c < kSheetMax) {
          sheet_columns = std::min(o.captures, kSheetMax);
          // The image can be moved because it has already been written above. Each row adds
          // exactly sheet_columns tiles, which keeps the grid aligned.
          tiles.push_back(std::move(images[0]));
        }
      }
    }
    if (!o.sheet.empty()) {
      // A sheet beyond contact_sheet's size limit throws here, after the single images are on
      // disk; the handler below then returns 1 and those files stay.
      const fvsynth::Image sheet = fvsynth::contact_sheet(tiles, sheet_columns, 2, 4);
      if (!write_image(sheet, o.sheet)) return fail();
      ++written;
    }
    std::printf("%s: wrote %ld file%s\n", g_prog, written, written == 1 ? "" : "s");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", g_prog, e.what());
    return 1;
  }
  return 0;
}

#ifndef FVSYNTH_CLI_LIBRARY
// Defining FVSYNTH_CLI_LIBRARY leaves this function out, so a program with its own main can link
// run_cli.
int main(int argc, char** argv) {
  qmfvtool::diagnostics_to_stderr();
  return fvsynth::run_cli(argc, argv, "fvsynth");
}
#endif
