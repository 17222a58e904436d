// The committed model tables are exactly what tools/gabortrain makes from the
// arguments written in their header (QMFV_GABORTRAIN_ARGS of the build): same
// input, same file. The input is the front end's output (detector and
// normaliser on synthetic captures), which the trainer digests into the file's
// header: when that front end has changed since the tables were trained, the
// digests differ and the test fails, naming the build target gabor-models that
// regenerates the file.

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

std::string trainer() { return std::string(QMFV_BINARY_DIR) + "/tools/gabortrain/gabortrain"; }

bool trainer_built() {
  struct stat st;
  return stat(trainer().c_str(), &st) == 0;
}

// Runs the trainer into `out` with `args`; true when it succeeded.
bool train(const std::string& out, const std::string& args) {
  const std::string cmd = "'" + trainer() + "' --out " + out + " " + args + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST_F(GaborTrainer, ReproducesTheCommittedTables) {
  // About 25 s in an optimised build and several minutes under the
  // sanitizers, where the small run below covers the trainer's code instead.
  if (kSanitized) GTEST_SKIP() << "full training is left to the optimised build";
  if (!trainer_built()) GTEST_SKIP() << "trainer not built (no fvsynth)";
  ASSERT_TRUE(train("models.cpp", QMFV_GABORTRAIN_ARGS));
  const auto made = qmfvtest::read_file("models.cpp");
  const auto committed = qmfvtest::read_file(std::string(QMFV_SOURCE_DIR) + "/src/gabor/models.cpp");
  ASSERT_FALSE(made.empty());
  const std::string now = input_digest(made), then = input_digest(committed);
  ASSERT_EQ(now.size(), 16u);
  ASSERT_EQ(now, then) << "the front end has changed since the tables were trained: regenerate "
                          "src/gabor/models.cpp with the build target gabor-models";
  EXPECT_TRUE(made == committed)
      << "same input, other tables: the trainer's output changed or it is not deterministic; "
         "regenerate src/gabor/models.cpp with the build target gabor-models";
}

// A small training run, fast enough for every build (the sanitizers watch the
// trainer's whole path here): two runs make the same file, with its digest.
TEST_F(GaborTrainer, SmallRunIsDeterministic) {
  if (!trainer_built()) GTEST_SKIP() << "trainer not built (no fvsynth)";
  const std::string args = "--fingers 6 --captures 2 --seed 7 --source sensor";
  ASSERT_TRUE(train("a.cpp", args));
  ASSERT_TRUE(train("b.cpp", args));
  const auto a = qmfvtest::read_file("a.cpp"), b = qmfvtest::read_file("b.cpp");
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(input_digest(a).size(), 16u);
  EXPECT_TRUE(a == b) << "two runs on the same input wrote different tables";
}

}  // namespace
