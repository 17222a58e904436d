// Shared helpers of the test suites.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qmfvtest {

// Runs each test in a fresh temporary working directory (removed afterwards),
// so that files the library writes (log.txt, debug pictures, databases) never
// land in the source tree. QMFV_DEBUG_DIR is cleared for the test.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  std::string old_cwd_;
};

// The folder of the shared real captures, or an empty string when absent:
// $QMFV_REAL_FINGERS when set, else the folder given to CMake as
// QMFV_REAL_FINGERS (default ../shared/data/real-fingers next to the sources).
std::string real_fingers_dir();

// Why a test needing the real captures is skipped.
inline constexpr const char* kNoRealFingers =
    "no real captures in $QMFV_REAL_FINGERS or " QMFV_REAL_FINGERS;

// Path of one real capture: finger 1 or 2, capture 1 to 10.
std::string real_capture_path(int finger, int capture);

// Reads a real capture (320 x 240); false when the folder is absent.
bool load_real_capture(int finger, int capture, std::vector<uint8_t>& pixels, unsigned& width,
                       unsigned& height);

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Sets or clears an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_old_;
};

// Small deterministic generator for test data (splitmix64).
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }

 private:
  uint64_t s_;
};

}  // namespace qmfvtest

#define QMFV_SKIP_WITHOUT_REAL_FINGERS()                                   \
  do {                                                                     \
    if (qmfvtest::real_fingers_dir().empty()) GTEST_SKIP() << qmfvtest::kNoRealFingers; \
  } while (0)
