/*
 * Runs the demo program as a separate process and judges it by its exit status, the pictures it
 * leaves and the scores in its CSV file. The test is skipped if the executable is not there.
 * Pictures are checked for existence only, while the scores are split by kind and their means
 * compared.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace {

// The command and the checks use relative paths, so both depend on the fixture's temporary working
// directory.
class VeinDemo : public qmfvtest::TempDirTest {};

// The demo runs the whole vein path: every picture and the score table are
// written, and genuine pairs score clearly higher than impostor pairs.
TEST_F(VeinDemo, WritesPicturesAndSeparatesFingers) {
  const std::string exe = std::string(QMFV_BINARY_DIR) + "/tools/qmfvdemo/qmfvdemo";
  struct stat st;
  if (stat(exe.c_str(), &st) != 0) GTEST_SKIP() << "demo not built";
  const std::string cmd = exe + " --out out --fingers 4 --captures 3 --seed 5 > demo.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (int f = 0; f < 4; ++f)
    for (int c = 0; c < 3; ++c) {
      char name[64];
      std::snprintf(name, sizeof name, "finger%02d_capture%02d.bmp", f, c);
      EXPECT_EQ(stat((std::string("out/fingers/") + name).c_str(), &st), 0) << name;
      EXPECT_EQ(stat((std::string("out/veins/") + name).c_str(), &st), 0) << name;
    }
  std::ifstream csv("out/scores.csv");
  std::string line;
  ASSERT_TRUE(std::getline(csv, line));
  EXPECT_EQ(line, "kind,finger_a,capture_a,finger_b,capture_b,score");
  std::vector<int> genuine, impostor;
  while (std::getline(csv, line)) {
    std::stringstream ss(line);
    std::string kind, field;
    std::getline(ss, kind, ',');
    // Each field overwrites last, so it ends up holding the score, the final column.
    int last = 0;
    while (std::getline(ss, field, ',')) last = std::stoi(field);
    (kind == "genuine" ? genuine : impostor).push_back(last);
  }
  EXPECT_EQ(genuine.size(), 4u * 3u);   // three pairs per finger
  EXPECT_EQ(impostor.size(), 6u * 3u);  // six finger pairs per capture
  double g = 0, i = 0;
  for (int s : genuine) g += s;
  for (int s : impostor) i += s;
  g /= static_cast<double>(genuine.size());
  i /= static_cast<double>(impostor.size());
  // The means must differ by more than 30 points; single scores may overlap.
  EXPECT_GT(g, i + 30) << "genuine mean " << g << ", impostor mean " << i;
}

}  // namespace
