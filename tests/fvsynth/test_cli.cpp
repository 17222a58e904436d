// The fvsynth program: the files it writes, its contact sheet, and its
// refusal of bad arguments; and the contact-sheet layout itself.
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "fvsynth.h"
#include "qmfv.h"
#include "support/testutil.h"

namespace {

namespace fs = std::filesystem;
using fvsynth::Image;

// The tests use relative paths inside a temporary folder, so this path has to resolve whatever the
// working directory is.
const std::string kProgram = std::string(QMFV_BINARY_DIR) + "/tools/fvsynth/fvsynth";

// Each test drives the built program through the shell, then checks exit code, messages and files
// against what the library computes in this process. run() leaves its output in stdout.txt and
// stderr.txt of the working folder, outside the output folders, so files() never counts them.
class FvsynthCli : public qmfvtest::TempDirTest {
 protected:
  // Runs the program with `args` in the test's folder; returns its exit code
  // and keeps its standard error.
  int run(const std::string& args) {
    // The quotes keep a program path with spaces in one piece; args stays unquoted so that the
    // shell splits it into separate arguments. The redirections truncate both files, so each run
    // leaves only its own output.
    const std::string cmd = "'" + kProgram + "' " + args + " >stdout.txt 2>stderr.txt";
    const int status = std::system(cmd.c_str());
    const std::vector<uint8_t> err = qmfvtest::read_file("stderr.txt");
    stderr_.assign(err.begin(), err.end());
    // A program or shell ended by a signal, or a failed std::system (status -1), gives -1, which
    // no test expects as an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Lists subfolders as well as files. Directory iteration has no defined order, so the names are
  // sorted before they are compared with a fixed list.
  std::vector<std::string> files(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Reads in two passes: the first, with a null buffer, yields the pixel count and the size, the
  // second fills the buffer and must report the same count. A file that cannot be read fails the
  // test and gives an image without pixels, so the caller's comparison fails too instead of
  // crashing.
  Image load(const std::string& path) {
    Image img;
    unsigned w = 0, h = 0;
    const int n = LoadBitmapFile(path.c_str(), nullptr, &w, &h);
    EXPECT_GT(n, 0) << path;
    if (n <= 0) return img;
    img.width = static_cast<int>(w);
    img.height = static_cast<int>(h);
    img.pixels.resize(static_cast<size_t>(n));
    EXPECT_EQ(LoadBitmapFile(path.c_str(), img.pixels.data(), &w, &h), n);
    return img;
  }
  // Replaced by every run(), so it describes the latest run only.
  std::string stderr_;
};

// The default size has to equal the one the program uses without --width and --height, because
// most tests compare such runs with captures made from these parameters.
fvsynth::Params params(uint64_t seed, fvsynth::Kind kind = fvsynth::Kind::Ordinary, int w = 320, int h = 240) {
  fvsynth::Params p;
  p.seed = seed;
  p.kind = kind;
  p.width = w;
  p.height = h;
  return p;
}

TEST_F(FvsynthCli, WritesOneBitmapPerCaptureEqualToTheLibrarysCapture) {
  fs::create_directory("out");
  ASSERT_EQ(run("--fingers 2 --captures 3 --seed 5 --out out"), 0) << stderr_;
  // Fingers and captures are numbered from 0, and the list is in sorted order because files()
  // sorts.
  const std::vector<std::string> expect = {"f0000_c00.bmp", "f0000_c01.bmp", "f0000_c02.bmp",
                                           "f0001_c00.bmp", "f0001_c01.bmp", "f0001_c02.bmp"};
  ASSERT_EQ(files("out"), expect);
  for (int f = 0; f < 2; ++f)
    for (int c = 0; c < 3; ++c) {
      // The names run finger by finger, so finger 1, capture 2 is entry 1 * 3 + 2 = 5,
      // f0001_c02.bmp.
      const Image img = load("out/" + expect[static_cast<size_t>(f * 3 + c)]);
      EXPECT_EQ(img.width, 320);
      EXPECT_EQ(img.height, 240);
      // Holds only if writing and loading the bitmap keeps every grey value and the order of the
      // rows.
      EXPECT_EQ(img.pixels, fvsynth::capture(params(5), f, c).pixels);
    }
  // The same arguments, written another way, give the same bytes.
  fs::create_directory("again");
  // Covers the --name=value form, a hexadecimal seed and another order of options.
  ASSERT_EQ(run("--out=again --seed=0x5 --captures=3 --fingers=2"), 0) << stderr_;
  for (const std::string& name : expect)
    EXPECT_EQ(qmfvtest::read_file("again/" + name), qmfvtest::read_file("out/" + name)) << name;
}

TEST_F(FvsynthCli, KindSizeFramesAndSheet) {
  fs::create_directory("out");
  ASSERT_EQ(run("--fingers 1 --captures 1 --seed 3 --kind narrow --width 400 --height 300 --out out"), 0) << stderr_;
  const Image narrow = load("out/f0000_c00.bmp");
  EXPECT_EQ(narrow.width, 400);
  EXPECT_EQ(narrow.height, 300);
  EXPECT_EQ(narrow.pixels, fvsynth::capture(params(3, fvsynth::Kind::Narrow, 400, 300), 0, 0).pixels);

  fs::create_directory("frames");
  ASSERT_EQ(run("--fingers 1 --captures 2 --seed 3 --frames --frame-count 7 --out frames"), 0) << stderr_;
  const std::vector<std::string> names = files("frames");
  // 2 captures of 7 frames each; captures and frames count from 0, so the last name ends in
  // c01_t006.
  ASSERT_EQ(names.size(), 14u);
  EXPECT_EQ(names.front(), "f0000_c00_t000.bmp");
  EXPECT_EQ(names.back(), "f0000_c01_t006.bmp");
  // The capture number in the file name is the sequence number given to frames(), here 1.
  const std::vector<Image> seq = fvsynth::frames(params(3), 0, 1, 7);
  // The fixed "t00" prefix fits one-digit frame numbers only; a frame count above 10 would need
  // real padding.
  for (int t = 0; t < 7; ++t)
    EXPECT_EQ(load("frames/f0000_c01_t00" + std::to_string(t) + ".bmp").pixels, seq[static_cast<size_t>(t)].pixels);

  // A sheet alone: one row per finger, one column per capture, half size,
  // 4 pixels apart.
  ASSERT_EQ(run("--fingers 2 --captures 3 --seed 3 --sheet sheet.bmp"), 0) << stderr_;
  // This run has no --out, which is accepted because a sheet is asked for.
  const Image sheet = load("sheet.bmp");
  // Halving 320 x 240 gives cells of 160 x 120, and there is a gap before the first cell and after
  // each one: 3 * 164 + 4 = 496 wide, 2 * 124 + 4 = 252 high.
  EXPECT_EQ(sheet.width, 3 * (160 + 4) + 4);
  EXPECT_EQ(sheet.height, 2 * (120 + 4) + 4);
  // The tiles must go in finger by finger: with 3 columns, that order puts each finger on its own
  // row.
  std::vector<Image> tiles;
  for (int f = 0; f < 2; ++f)
    for (int c = 0; c < 3; ++c) tiles.push_back(fvsynth::capture(params(3), f, c));
  EXPECT_EQ(sheet.pixels, fvsynth::contact_sheet(tiles, 3, 2, 4).pixels);
}

TEST_F(FvsynthCli, BadArgumentsAreRefusedWithAMessageAndWriteNothing) {
  fs::create_directory("out");
  qmfvtest::write_file("plain.txt", {'x'});
  // Supplies the other required options, so that a case using it has just the fault it is about.
  // The leading space separates it from the text before.
  const std::string ok = " --seed 1 --out out";
  // message is a part of the expected error text, not the whole of it.
  struct Case {
    std::string args;
    const char* message;
  };
  // Numeric cases sit just outside a limit where they can: 10001 against 10000, 101 against 100,
  // 31 against 32. The seed 18446744073709551616 is 2^64, one more than 64 bits hold, and must be
  // refused rather than wrap to 0.
  const Case cases[] = {
      {"", "--fingers is required"},
      {"--captures 2" + ok, "--fingers is required"},
      {"--fingers 2" + ok, "--captures is required"},
      {"--fingers 2 --captures 2 --out out", "--seed is required"},
      {"--fingers 2 --captures 2 --seed 1", "--out is required"},
      {"--fingers 0 --captures 2" + ok, "--fingers must be at least 1, not 0"},
      {"--fingers 2 --captures -3" + ok, "--captures must be at least 1, not -3"},
      {"--fingers 10001 --captures 2" + ok, "--fingers must be at most 10000"},
      {"--fingers 2 --captures 101" + ok, "--captures must be at most 100"},
      {"--fingers two --captures 2" + ok, "--fingers needs a whole number"},
      {"--fingers 2x --captures 2" + ok, "--fingers needs a whole number"},
      {"--fingers 2 --captures 2 --seed -1 --out out", "--seed needs a number"},
      {"--fingers 2 --captures 2 --seed 18446744073709551616 --out out", "--seed needs a number"},
      {"--fingers 2 --captures 2 --seed 0xg --out out", "--seed needs a number"},
      {"--fingers 2 --captures 2 --seed 1 --out missing", "output folder 'missing' does not exist"},
      {"--fingers 2 --captures 2 --seed 1 --out plain.txt", "is not a folder"},
      {"--fingers 2 --captures 2 --kind purple" + ok, "unknown kind 'purple'"},
      {"--fingers 2 --captures 2 --width 31" + ok, "--width must be at least 32"},
      {"--fingers 2 --captures 2 --height 5000" + ok, "--height must be at most 2048"},
      {"--fingers 2 --captures 2 --frame-count 5" + ok, "--frame-count needs --frames"},
      {"--fingers 2 --captures 2 --frames --frame-count 0" + ok, "--frame-count must be at least 1"},
      {"--fingers 2 --captures 2 --frames=yes" + ok, "--frames takes no value"},
      {"--fingers 2 --fingers 3 --captures 2" + ok, "--fingers given twice"},
      {"--fingers 2 --captures 2 --colour red" + ok, "unknown option '--colour'"},
      {"--fingers 2 --captures 2 extra" + ok, "unexpected argument 'extra'"},
      {"--fingers 2 --captures 2 --seed 1 --out", "--out needs a value"},
      {"--fingers 2 --captures 2 --sheet nowhere/s.bmp" + ok, "folder of the contact sheet 'nowhere/s.bmp' does not exist"},
      {"--fingers 2 --captures 2 --sheet out" + ok, "is a folder"},
  };
  for (const Case& c : cases) {
    // Exit code 2 means refused arguments; a run that fails while writing ends with 1.
    EXPECT_EQ(run(c.args), 2) << c.args;
    EXPECT_NE(stderr_.find(c.message), std::string::npos) << c.args << "\n" << stderr_;
    // The folder is shared and never emptied, so a file left by one case also fails the cases
    // after it.
    EXPECT_TRUE(files("out").empty()) << c.args;
  }
  // --help explains the options and succeeds.
  EXPECT_EQ(run("--help"), 0);
  EXPECT_NE(qmfvtest::read_file("stdout.txt").size(), 0u);
}

TEST_F(FvsynthCli, AFileThatCannotBeWrittenStopsTheRunAndLeavesOnlyCompleteFiles) {
  fs::create_directory("out");
  // The second capture's temporary file cannot be created (a folder is in
  // the way).
  fs::create_directory("out/f0000_c01.bmp.part");
  // Capture 0 is finished before the obstacle is met, and capture 2 must not be tried after it.
  EXPECT_EQ(run("--fingers 1 --captures 3 --seed 2 --out out"), 1);
  EXPECT_NE(stderr_.find("cannot write 'out/f0000_c01.bmp'"), std::string::npos) << stderr_;
  EXPECT_NE(stderr_.find("stopped after 1 complete file"), std::string::npos) << stderr_;
  // The .part entry is the obstructing folder itself, which the program must leave in place.
  EXPECT_EQ(files("out"), (std::vector<std::string>{"f0000_c00.bmp", "f0000_c01.bmp.part"}));
  EXPECT_EQ(load("out/f0000_c00.bmp").pixels, fvsynth::capture(params(2), 0, 0).pixels);
}

TEST(FvsynthSheet, TilesAreReducedByTheirMeanAndLaidOutRowByRow) {
  // Three tiles of 4 x 2 in two columns, halved: cells of 2 x 1, one pixel apart.
  std::vector<Image> tiles(3);
  for (int k = 0; k < 3; ++k) {
    tiles[static_cast<size_t>(k)].width = 4;
    tiles[static_cast<size_t>(k)].height = 2;
    tiles[static_cast<size_t>(k)].pixels = {0, 2, 10, 20, 4, 6, 30, 41};
    // Adding 100 * k moves a block's mean by exactly that much, so each tile can be told apart in
    // the sheet. The largest value, 41 + 200 = 241, still fits a byte.
    for (uint8_t& v : tiles[static_cast<size_t>(k)].pixels) v = static_cast<uint8_t>(v + 100 * k);
  }
  // The arguments after the tiles are the columns, the reduction factor and the gap.
  const Image s = fvsynth::contact_sheet(tiles, 2, 2, 1);
  ASSERT_EQ(s.width, 2 * (2 + 1) + 1);
  ASSERT_EQ(s.height, 2 * (1 + 1) + 1);
  // 96 is the grey of the gaps and of cells without a tile.
  const std::vector<uint8_t> g(7, 96);
  auto row = [&](int y) { return std::vector<uint8_t>(s.pixels.begin() + y * 7, s.pixels.begin() + y * 7 + 7); };
  EXPECT_EQ(row(0), g);
  // Block means (0+2+4+6)/4 = 3 and (10+20+30+41)/4 = 25.25, rounded to 25.
  EXPECT_EQ(row(1), (std::vector<uint8_t>{96, 3, 25, 96, 103, 125, 96}));
  EXPECT_EQ(row(2), g);
  // The third tile starts the second row; the cell beside it has no tile and stays background.
  EXPECT_EQ(row(3), (std::vector<uint8_t>{96, 203, 225, 96, 96, 96, 96}));
  EXPECT_EQ(row(4), g);
  // A larger tile makes every cell larger; smaller ones stay top left.
  tiles[1].width = 6;
  tiles[1].height = 4;
  tiles[1].pixels.assign(24, 50);
  // The 6 x 4 tile halves to 3 x 2, which sets the size of all cells: 3 columns without gaps make
  // 9 x 2. The first tile fills only 2 x 1 of its cell.
  const Image t = fvsynth::contact_sheet(tiles, 3, 2, 0);
  EXPECT_EQ(t.width, 9);
  EXPECT_EQ(t.height, 2);
  EXPECT_EQ(t.pixels[static_cast<size_t>(1 * 9 + 0)], 96);  // below the first, smaller tile
  // Column 3 is where the second cell starts, and its tile reaches down to row 1.
  EXPECT_EQ(t.pixels[static_cast<size_t>(1 * 9 + 3)], 50);
  // Zero or negative columns, a factor of 17 and a gap of 65 are each refused while the other
  // arguments are valid.
  for (int bad : {0, -1}) EXPECT_THROW(fvsynth::contact_sheet(tiles, bad, 2, 1), std::invalid_argument);
  EXPECT_THROW(fvsynth::contact_sheet(tiles, 2, 17, 1), std::invalid_argument);
  EXPECT_THROW(fvsynth::contact_sheet(tiles, 2, 2, 65), std::invalid_argument);
}

}  // namespace
