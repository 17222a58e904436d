// The committed model tables are exactly what tools/gabortrain makes from the
// arguments written in their header: same input, same file.

#include <cstdlib>
#include <string>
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
  EXPECT_TRUE(made == committed) << "src/gabor/models.cpp is not what gabortrain makes now";
}

}  // namespace
