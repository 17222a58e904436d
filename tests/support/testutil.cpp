/*
 * Gives each test a temporary working directory, finds and loads shared real captures, and handles
 * whole files and scoped environment variables. SetUp records its progress in old_cwd_ and dir_,
 * which TearDown reads to undo only the steps that were reached. The working directory and the
 * environment belong to the whole process, so tests in parallel threads would disturb each other.
 */
#include "testutil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "qmfv.h"

namespace qmfvtest {

void TempDirTest::SetUp() {
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  old_cwd_ = buf;
  std::string tmpl = (std::filesystem::temp_directory_path() / "qmfvtest-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it needs a writable, null-terminated copy.
  std::vector<char> t(tmpl.begin(), tmpl.end());
  t.push_back('\0');
  ASSERT_NE(mkdtemp(t.data()), nullptr);
  dir_ = t.data();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  unsetenv("QMFV_DEBUG_DIR");
}

void TempDirTest::TearDown() {
  logClose();
  if (!old_cwd_.empty()) (void)!chdir(old_cwd_.c_str());
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, so cleanup cannot abort the
  // test run.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string real_fingers_dir() {
  // The environment variable wins over the folder chosen at configure time.
  const char* env = std::getenv("QMFV_REAL_FINGERS");
  // A variable set to the empty string counts as unset.
  std::string d = env != nullptr && *env != '\0' ? env : QMFV_REAL_FINGERS;
  struct stat st;
  if (stat((d + "/finger001_capture01.bmp").c_str(), &st) != 0) return std::string();
  return d;
}

std::string real_capture_path(int finger, int capture) {
  char name[64];
  std::snprintf(name, sizeof name, "/finger%03d_capture%02d.bmp", finger, capture);
  return real_fingers_dir() + name;
}

bool load_real_capture(int finger, int capture, std::vector<uint8_t>& pixels, unsigned& width,
                       unsigned& height) {
  if (real_fingers_dir().empty()) return false;
  std::string p = real_capture_path(finger, capture);
  // The first call, without a buffer, yields the byte count that sizes pixels; the second must
  // return the same count.
  int n = LoadBitmapFile(p.c_str(), nullptr, &width, &height);
  if (n <= 0) return false;
  pixels.assign(static_cast<size_t>(n), 0);
  return LoadBitmapFile(p.c_str(), pixels.data(), &width, &height) == n;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  had_old_ = old != nullptr;
  // Copied, because a later setenv or unsetenv may invalidate the pointer from getenv.
  if (had_old_) old_ = old;
  if (value != nullptr)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_old_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace qmfvtest
