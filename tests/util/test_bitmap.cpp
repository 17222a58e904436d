#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "qmfv.h"
#include "support/testutil.h"
#include "util/bytes.h"
#include "util/debugio.h"

using qmfvtest::read_file;
using qmfvtest::write_file;

namespace {

class BitmapTest : public qmfvtest::TempDirTest {};

// The step of 7 is odd, so values repeat only after 256 pixels. Swapped rows or shifted columns
// therefore show up in a comparison; at width 5 the rows start with 3 and 38.
std::vector<uint8_t> ramp(unsigned w, unsigned h) {
  std::vector<uint8_t> px(w * h);
  for (unsigned i = 0; i < w * h; ++i) px[i] = static_cast<uint8_t>(i * 7 + 3);
  return px;
}

TEST_F(BitmapTest, FiveByTwoLayoutAndPadding) {
  std::vector<uint8_t> px = ramp(5, 2);
  ASSERT_EQ(WriteBitmap(px.data(), 5, 2, "a.bmp"), 10);
  std::vector<uint8_t> f = read_file("a.bmp");
  // 54 header bytes plus 256 palette entries of 4 bytes put the pixels at 1078. Rows of 5 are
  // padded to 8, so two rows add 16 and give 1094.
  ASSERT_EQ(f.size(), 1094u);
  EXPECT_EQ(qmfv::rd_u16(f.data()), 0x4D42);
  EXPECT_EQ(qmfv::rd_u32(f.data() + 2), 1094u);
  EXPECT_EQ(qmfv::rd_u32(f.data() + 10), 1078u);
  EXPECT_EQ(qmfv::rd_u32(f.data() + 34), 16u);
  EXPECT_EQ(qmfv::rd_u32(f.data() + 46), 0u);
  // Palette entry i is a grey level; its first byte must equal i and its fourth must be 0.
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(f[54 + 4 * i], i);
    EXPECT_EQ(f[54 + 4 * i + 3], 0);
  }
  // Bottom row first; each row followed by its own first three bytes.
  const uint8_t* r0 = f.data() + 1078;
  const uint8_t* r1 = r0 + 8;
  EXPECT_EQ(0, std::memcmp(r0, px.data() + 5, 5));
  EXPECT_EQ(0, std::memcmp(r0 + 5, px.data() + 5, 3));
  EXPECT_EQ(0, std::memcmp(r1, px.data(), 5));
  EXPECT_EQ(0, std::memcmp(r1 + 5, px.data(), 3));
}

TEST_F(BitmapTest, RoundTripOverOddWidths) {
  // The widths cover all four remainders modulo 4, so row padding of 0, 1, 2 and 3 bytes is
  // exercised.
  for (unsigned w : {1u, 2u, 3u, 4u, 5u, 7u, 320u, 321u}) {
    for (unsigned h : {1u, 3u, 240u}) {
      std::vector<uint8_t> px = ramp(w, h);
      ASSERT_EQ(WriteBitmap(px.data(), w, h, "r.bmp"), static_cast<int>(w * h));
      unsigned rw = 0, rh = 0;
      // A null pixel pointer asks only for the size, which lets the caller allocate before the
      // second call.
      ASSERT_EQ(LoadBitmapFile("r.bmp", nullptr, &rw, &rh), static_cast<int>(w * h));
      EXPECT_EQ(rw, w);
      EXPECT_EQ(rh, h);
      std::vector<uint8_t> back(w * h, 0);
      ASSERT_EQ(LoadBitmapFile("r.bmp", back.data(), &rw, &rh), static_cast<int>(w * h));
      EXPECT_EQ(back, px) << w << "x" << h;
      // The in-memory reader must agree with the file reader on the same bytes.
      std::vector<uint8_t> mem = read_file("r.bmp");
      std::vector<uint8_t> back2(w * h, 0);
      EXPECT_EQ(ReadBitmap(mem.data(), back2.data(), &rw, &rh), static_cast<int>(w * h));
      EXPECT_EQ(back2, px);
    }
  }
}

TEST_F(BitmapTest, WriteFailuresCreateNothing) {
  std::vector<uint8_t> px = ramp(4, 4);
  EXPECT_EQ(WriteBitmap(px.data(), 4, 4, "no/such/dir/a.bmp"), 0);
  EXPECT_EQ(WriteBitmap(nullptr, 4, 4, "a.bmp"), 0);
  EXPECT_EQ(WriteBitmap(px.data(), 0, 4, "a.bmp"), 0);
  // 4 times 0x7FFFFFFF does not fit in 32 bits, so the writer has to refuse the size before using
  // the product.
  EXPECT_EQ(WriteBitmap(px.data(), 4, 0x7FFFFFFF, "a.bmp"), 0);
  // All the calls with valid paths used this name, so an empty result shows that none of them left
  // a file behind.
  EXPECT_TRUE(read_file("a.bmp").empty());
}

// Header fields that make a file unsupported. Width and height are reported
// before the check.
TEST_F(BitmapTest, UnsupportedHeadersAreRefused) {
  std::vector<uint8_t> px = ramp(6, 3);
  ASSERT_EQ(WriteBitmap(px.data(), 6, 3, "b.bmp"), 18);
  const std::vector<uint8_t> good = read_file("b.bmp");
  // Each case overwrites one little field of a good 6 x 3 file, 2 or 4 bytes wide at the given
  // offset. Its rows take 8 bytes, so the file holds 24 pixel bytes; a height of 4 would need 32
  // and must fail.
  struct Case {
    const char* what;
    size_t offset;
    int bytes;
    uint32_t value;
  } cases[] = {
      {"magic", 0, 2, 0x4D43},         {"compression", 30, 4, 1},
      {"24 bits", 28, 2, 24},          {"16 colours", 46, 4, 16},
      {"zero width", 18, 4, 0},        {"zero height", 22, 4, 0},
      {"negative height", 22, 4, 0xFFFFFFFDu}, {"negative width", 18, 4, 0x80000000u},
      {"huge width", 18, 4, 100000},   {"huge height", 22, 4, 0x7FFFFFFF},
      {"height past file end", 22, 4, 4},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = good;
    if (c.bytes == 2)
      qmfv::wr_u16(f.data() + c.offset, static_cast<uint16_t>(c.value));
    else
      qmfv::wr_u32(f.data() + c.offset, c.value);
    write_file("m.bmp", f);
    // Starting values that no case contains, so the checks below prove that the raw header fields
    // were stored even though the load failed.
    unsigned w = 12345, h = 12345;
    EXPECT_EQ(LoadBitmapFile("m.bmp", nullptr, &w, &h), 0) << c.what;
    EXPECT_EQ(w, qmfv::rd_u32(f.data() + 18)) << c.what;
    EXPECT_EQ(h, qmfv::rd_u32(f.data() + 22)) << c.what;
  }
  // Colours used 0 is accepted and written back as 256.
  std::vector<uint8_t> f = good;
  unsigned w, h;
  // ReadBitmap changes the buffer it is given, hence the copy. The writer left this field at 0.
  EXPECT_EQ(ReadBitmap(f.data(), nullptr, &w, &h), 18);
  EXPECT_EQ(qmfv::rd_u32(f.data() + 46), 256u);
  EXPECT_EQ(ReadBitmap(nullptr, nullptr, &w, &h), 0);
}

// A missing or empty file gives -1, while one with some bytes but not enough gives 0.
TEST_F(BitmapTest, ShortAndMissingFiles) {
  unsigned w, h;
  EXPECT_EQ(LoadBitmapFile("missing.bmp", nullptr, &w, &h), -1);
  write_file("empty.bmp", {});
  EXPECT_EQ(LoadBitmapFile("empty.bmp", nullptr, &w, &h), -1);
  std::vector<uint8_t> px = ramp(8, 8);
  ASSERT_EQ(WriteBitmap(px.data(), 8, 8, "c.bmp"), 64);
  std::vector<uint8_t> f = read_file("c.bmp");
  // The cuts fall on and just before the section ends: 53 and 54 around the header, 1077 and 1078
  // around the palette, and finally one byte short of the full 1142.
  for (size_t cut : {size_t{1}, size_t{20}, size_t{53}, size_t{54}, size_t{1077}, size_t{1078}, f.size() - 1}) {
    std::vector<uint8_t> t(f.begin(), f.begin() + static_cast<long>(cut));
    write_file("t.bmp", t);
    std::vector<uint8_t> out(64);
    EXPECT_EQ(LoadBitmapFile("t.bmp", out.data(), &w, &h), 0) << cut;
  }
}

// Mutated copies of a valid file never make the reader touch memory outside
// the file or the caller's buffer (checked by the sanitizer build).
TEST_F(BitmapTest, MutatedFilesNeverCrash) {
  std::vector<uint8_t> px = ramp(13, 9);
  ASSERT_EQ(WriteBitmap(px.data(), 13, 9, "d.bmp"), 117);
  const std::vector<uint8_t> good = read_file("d.bmp");
  // The fixed seed makes a failing iteration repeatable.
  qmfvtest::Rng rng(42);
  int accepted = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    std::vector<uint8_t> f = good;
    int edits = 1 + static_cast<int>(rng.below(6));
    for (int e = 0; e < edits; ++e) {
      // Positions 0..59 cover the 54 header bytes and the first six palette bytes.
      size_t pos = rng.below(60);  // header bytes
      f[pos] = static_cast<uint8_t>(rng.next());
    }
    // About one file in four is also cut, to any length from 0 up to its full size.
    if (rng.below(4) == 0) f.resize(rng.below(static_cast<uint32_t>(f.size()) + 1));
    write_file("f.bmp", f);
    unsigned w = 0, h = 0;
    int n = LoadBitmapFile("f.bmp", nullptr, &w, &h);
    if (n > 0) {
      // The count from the size query sizes the buffer, so it must match the reported dimensions
      // and the second call must return it again.
      ASSERT_EQ(static_cast<unsigned>(n), w * h);
      std::vector<uint8_t> out(static_cast<size_t>(n));
      ASSERT_EQ(LoadBitmapFile("f.bmp", out.data(), &w, &h), n);
      ++accepted;
    }
  }
  // Guards against a reader that refuses everything, which would pass the loop without testing the
  // pixel copy.
  EXPECT_GT(accepted, 0);
}

TEST_F(BitmapTest, LoadAndSaveWholeFiles) {
  // The zero byte in the middle would shorten the data if it were handled as a string.
  const uint8_t data[] = {1, 2, 3, 0, 255};
  EXPECT_EQ(SaveToFile("x.bin", data, 5), 1);
  unsigned size = 0;
  unsigned char* back = LoadFile("x.bin", &size);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(0, std::memcmp(back, data, 5));
  // The buffer from LoadFile belongs to the caller and is released with free.
  std::free(back);
  write_file("e.bin", {});
  // A non-zero start shows that an empty file sets the size to 0 as well as returning null.
  size = 99;
  EXPECT_EQ(LoadFile("e.bin", &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(LoadFile("nope.bin", nullptr), nullptr);
  EXPECT_EQ(SaveToFile("no/dir/x.bin", data, 5), 0);
  // The log is closed before it is read back, so that the message has reached the disk.
  logClose();
  std::vector<uint8_t> log = read_file("log.txt");
  std::string text(log.begin(), log.end());
  EXPECT_NE(text.find("Open file no/dir/x.bin to write fail.\n"), std::string::npos);
}

class LogTest : public qmfvtest::TempDirTest {};

std::string read_text(const char* p) {
  std::vector<uint8_t> b = read_file(p);
  return std::string(b.begin(), b.end());
}

// The log state lives for the process, and earlier tests of this program
// may have logged already. Each case therefore logs in a new run of this
// program for that one test (a process that never logged), in the folder
// the variable below names; the outer run then reads what it wrote.
constexpr const char* kFreshLogDir = "QMFV_TEST_FRESH_LOG_DIR";

::testing::AssertionResult logged_in_fresh_process(const std::string& dir) {
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return ::testing::AssertionFailure() << "fork failed";
  if (pid == 0) {
    setenv(kFreshLogDir, dir.c_str(), 1);
    execl("/proc/self/exe", "test_util", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return ::testing::AssertionFailure() << "waitpid failed";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return ::testing::AssertionFailure() << "the fresh run failed, status " << status;
  return ::testing::AssertionSuccess();
}

// The folder to log in when this is the fresh run, else null.
const char* fresh_log_dir() { return std::getenv(kFreshLogDir); }

TEST_F(LogTest, StartLineContinuationAndEnd) {
  if (const char* d = fresh_log_dir()) {
    ASSERT_EQ(chdir(d), 0);
    ASSERT_EQ(logMsg("first %d", 1), 1);
    ASSERT_EQ(logMsg(" second %s\n", "x"), 1);
    ASSERT_EQ(logMsg("third\n"), 1);
    logClose();
    return;
  }
  ASSERT_TRUE(logged_in_fresh_process(dir()));
  std::string t = read_text("log.txt");
  // "<abs tick>:\tStart Log.\n0:\tfirst 1 second x\n<ms>:\tthird\n<ms>:\tEnd Log.\n"
  size_t p = t.find(":\tStart Log.\n");
  ASSERT_NE(p, std::string::npos);
  std::string rest = t.substr(p + 13);
  EXPECT_EQ(rest.rfind("0:\tfirst 1 second x\n", 0), 0u) << rest;
  EXPECT_NE(rest.find(":\tthird\n"), std::string::npos);
  EXPECT_NE(rest.find(":\tEnd Log.\n"), std::string::npos);
  // Exactly one time stamp before "first ... second".
  EXPECT_EQ(rest.find("second"), rest.find("first 1") + 8);
}

// After logClose the next message truncates "log.txt" and goes on with time
// stamps from the first start, without a new "Start Log." line.
TEST_F(LogTest, MessageAfterCloseReopensWithoutANewStart) {
  if (const char* d = fresh_log_dir()) {
    ASSERT_EQ(chdir(d), 0);
    ASSERT_EQ(logMsg("before\n"), 1);
    logClose();
    ASSERT_EQ(logMsg("after\n"), 1);
    logClose();
    return;
  }
  ASSERT_TRUE(logged_in_fresh_process(dir()));
  const std::string t = read_text("log.txt");
  EXPECT_EQ(t.find("Start Log."), std::string::npos) << t;
  EXPECT_EQ(t.find("before"), std::string::npos) << t;
  const size_t tab = t.find(":\tafter\n");
  ASSERT_NE(tab, std::string::npos) << t;
  EXPECT_EQ(t.find_first_not_of("0123456789"), tab) << t;  // a plain number of milliseconds
  EXPECT_NE(t.find(":\tEnd Log.\n"), std::string::npos) << t;
}

TEST_F(LogTest, DumpDataLayout) {
  uint8_t data[20];
  for (int i = 0; i < 20; ++i) data[i] = static_cast<uint8_t>(0x41 + i);
  // Two unprintable bytes, one in each output row; both must show as a dot in the text column.
  data[3] = 0x0A;
  data[19] = 0xFF;
  EXPECT_EQ(DumpData("blk", data, 20), 0);
  logClose();
  std::string t = read_text("log.txt");
  EXPECT_NE(t.find("Dump blk[20]:\n"), std::string::npos);
  EXPECT_NE(t.find("  41 42 43 0A 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50   ABC.EFGHIJKLMNOP\n"),
            std::string::npos)
      << t;
  // 20 bytes make a full row of 16 and a row of 4. The 12 absent bytes take three spaces each,
  // which keeps the text column aligned.
  std::string pad;
  for (int i = 0; i < 12; ++i) pad += "   ";
  EXPECT_NE(t.find("  51 52 53 FF " + pad + "  QRS.\n"), std::string::npos) << t;
}

TEST_F(BitmapTest, DebugPicturesOnlyUnderTheSetting) {
  std::vector<uint8_t> px = ramp(4, 4);
  {
    qmfvtest::ScopedEnv env("QMFV_DEBUG_DIR", nullptr);
    EXPECT_FALSE(qmfv::debug_enabled());
    qmfv::debug_write_bitmap(px.data(), 4, 4, "det.bmp");
    EXPECT_TRUE(read_file("det.bmp").empty());
  }
  {
    qmfvtest::ScopedEnv env("QMFV_DEBUG_DIR", ".");
    qmfv::debug_write_bitmap(px.data(), 4, 4, "det.bmp");
    EXPECT_EQ(read_file("det.bmp").size(), 1078u + 16u);
    // A missing sub-folder is created, for the owner only.
    qmfv::debug_write_bitmap(px.data(), 4, 4, "template/det.bmp");
    EXPECT_EQ(read_file("template/det.bmp").size(), 1078u + 16u);
    struct stat st;
    ASSERT_EQ(stat("template", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat("template/det.bmp", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  {
    qmfvtest::ScopedEnv env("QMFV_DEBUG_DIR", dir().c_str());
    EXPECT_EQ(qmfv::debug_path("template/x.bmp"), dir() + "/template/x.bmp");
  }
}

}  // namespace

namespace {

// /dev/full accepts the open and refuses every write: the writer must report
// the failure instead of the pixel count.
TEST(BitmapWrite, FullDiskIsAFailure) {
  std::vector<uint8_t> px(64, 7);
  // Opening first separates a system without this device, where the test is skipped, from a real
  // write failure.
  if (FILE* f = std::fopen("/dev/full", "wb")) {
    std::fclose(f);
    // The whole picture is only 1142 bytes and may fit in a stream buffer, in which case the error
    // appears no earlier than the flush or close.
    EXPECT_EQ(WriteBitmap(px.data(), 8, 8, "/dev/full"), 0);
  } else {
    GTEST_SKIP() << "/dev/full not available";
  }
}

}  // namespace

namespace {

class DebugPictures : public qmfvtest::TempDirTest {};

// Nothing below the debug folder is reached through a symlink or a planted
// file: a link at the file, a linked template/ folder, a hard link and a pipe
// are all skipped, and what they point at stays as it was.
TEST_F(DebugPictures, PlantedLinksAreNotFollowed) {
  std::vector<uint8_t> px(16, 9);
  qmfvtest::ScopedEnv env("QMFV_DEBUG_DIR", ".");
  write_file("victim", {'k', 'e', 'e', 'p'});
  ASSERT_EQ(chmod("victim", 0644), 0);
  ASSERT_EQ(mkdir("template", 0755), 0);
  ASSERT_EQ(symlink("../victim", "template/det.bmp"), 0);
  ASSERT_EQ(link("victim", "template/det1.bmp"), 0);
  ASSERT_EQ(mkfifo("template/det2.bmp", 0600), 0);
  qmfv::debug_write_bitmap(px.data(), 4, 4, "template/det.bmp");
  qmfv::debug_write_bitmap(px.data(), 4, 4, "template/det1.bmp");
  qmfv::debug_write_bitmap(px.data(), 4, 4, "template/det2.bmp");  // must not block
  // A name that leaves the folder (unique to this test's folder).
  const std::string escape = "../" + dir().substr(dir().rfind('/') + 1) + "-escape.bmp";
  qmfv::debug_write_bitmap(px.data(), 4, 4, escape.c_str());
  EXPECT_EQ(read_file("victim"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  struct stat st;
  ASSERT_EQ(lstat("template/det.bmp", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat("victim", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_NE(stat(escape.c_str(), &st), 0);
  // An existing picture of the engine is replaced, and made owner-only.
  write_file("template/det4.bmp", {'o', 'l', 'd'});
  ASSERT_EQ(chmod("template/det4.bmp", 0644), 0);
  qmfv::debug_write_bitmap(px.data(), 4, 4, "template/det4.bmp");
  EXPECT_EQ(read_file("template/det4.bmp").size(), 1078u + 16u);
  ASSERT_EQ(stat("template/det4.bmp", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A template/ folder that is a symlink redirects nothing.
  ASSERT_EQ(mkdir("other", 0755), 0);
  ASSERT_EQ(mkdir("elsewhere", 0755), 0);
  ASSERT_EQ(symlink("../elsewhere", "other/template"), 0);
  qmfvtest::ScopedEnv env2("QMFV_DEBUG_DIR", "other");
  qmfv::debug_write_bitmap(px.data(), 4, 4, "template/det.bmp");
  EXPECT_NE(stat("elsewhere/det.bmp", &st), 0);
  qmfv::debug_write_bitmap(px.data(), 4, 4, "lbp.bmp");
  EXPECT_EQ(read_file("other/lbp.bmp").size(), 1078u + 16u);
}

// A host's bitmap is replaced as a whole: when the disk fills (a file size
// limit in a child), the old picture stays and no temporary file is left.
TEST_F(DebugPictures, WriteBitmapKeepsTheOldFileOnAFullDisk) {
  std::vector<uint8_t> small(16, 1), big(400 * 400, 2);
  ASSERT_EQ(WriteBitmap(small.data(), 4, 4, "pic.bmp"), 16);
  const std::vector<uint8_t> old = read_file("pic.bmp");
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit rl{50000, 50000};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(100);
    const bool ok = WriteBitmap(big.data(), 400, 400, "pic.bmp") == 0 &&
                    SaveToFile("pic.bmp", big.data(), static_cast<int>(big.size())) == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file("pic.bmp"), old);
  std::vector<std::string> others;
  DIR* d = opendir(".");
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != ".." && n != "pic.bmp" && n != "log.txt") others.push_back(n);
  }
  closedir(d);
  EXPECT_EQ(others, std::vector<std::string>{});
}

}  // namespace
