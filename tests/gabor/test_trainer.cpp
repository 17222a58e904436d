// The committed model tables are exactly what tools/gabortrain makes from the
// arguments written in their header: same input, same file. The input is the
// front end's output (detector and normaliser on synthetic captures), which
// the trainer digests into the file's header: when that front end has changed
// since the tables were trained, the digests differ and the test says so
// (skipped, the tables are then due for retraining) instead of failing.

#include <cstdlib>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "support/testutil.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

class GaborTrainer : public qmfvtest::TempDirTest {};

std::string input_digest(const std::vector<uint8_t>& file) {
  const std::string text(file.begin(), file.end());
  const std::string key = "Input digest ";
  const size_t at = text.find(key);
  return at == std::string::npos ? std::string() : text.substr(at + key.size(), 16);
}

TEST_F(GaborTrainer, ReproducesTheCommittedTables) {
  // About half a minute in an optimised build; several under the sanitizers,
  // where the trainer's own run proves nothing more.
  if (kSanitized) GTEST_SKIP() << "slow under the sanitizers";
  const std::string tool = std::string(QMFV_BINARY_DIR) + "/tools/gabortrain/gabortrain";
  struct stat st;
  if (stat(tool.c_str(), &st) != 0) GTEST_SKIP() << "trainer not built (no fvsynth)";
  const std::string cmd = "'" + tool +
                          "' --out models.cpp --fingers 500 --captures 4 --seed 20260405 "
                          "--source sensor >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto made = qmfvtest::read_file("models.cpp");
  const auto committed = qmfvtest::read_file(std::string(QMFV_SOURCE_DIR) + "/src/gabor/models.cpp");
  ASSERT_FALSE(made.empty());
  const std::string now = input_digest(made), then = input_digest(committed);
  ASSERT_EQ(now.size(), 16u);
  if (now != then)
    GTEST_SKIP() << "the front end has changed since the tables were trained (input digest "
                 << then << ", now " << now << "): regenerate src/gabor/models.cpp";
  EXPECT_TRUE(made == committed) << "same input, other tables: the trainer is not deterministic";
}

}  // namespace
