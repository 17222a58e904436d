/*
 * Checks the accuracy figures, the DET output and the two log redirections against small inputs
 * whose results can be worked out by hand. The figure tests build a ScoreSet, pass it to
 * compute_accuracy and compare single points of the curve, where the index into det is the
 * threshold itself. The tests that write files work in a temporary directory named after the
 * process id, so parallel runs don't share files, and read back what was written. Both
 * redirections act for the lifetime of an object, so their logs are read only after an inner scope
 * has closed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "accuracy.h"
#include "qmfv.h"

namespace {

using qmfveval::compute_accuracy;
using qmfveval::ScoreSet;

TEST(Accuracy, SeparatedScoresHaveNoError) {
  ScoreSet s;
  s.genuine = {60, 70, 80, 100};
  s.impostor = {0, 0, 5, 30};
  const auto a = compute_accuracy(s);
  EXPECT_EQ(a.eer, 0.0);
  // The lowest genuine score, 60, minus the highest impostor score, 30.
  EXPECT_EQ(a.separation, 30);
  // At threshold 31 nothing is wrong; at 0 every impostor is accepted.
  EXPECT_EQ(a.det[31].fmr, 0.0);
  EXPECT_EQ(a.det[31].fnmr, 0.0);
  EXPECT_EQ(a.det[0].fmr, 1.0);
  // Scores end at 100, so threshold 101 refuses every genuine pair.
  EXPECT_EQ(a.det[101].fnmr, 1.0);
  EXPECT_EQ(a.at_fmr_1e3.fnmr, 0.0);
  EXPECT_FALSE(a.at_fmr_1e3.resolved);  // four impostor pairs cannot show 0.1 %
}

TEST(Accuracy, CrossingRatesGiveTheInterpolatedEer) {
  // Genuine 10 and 50; impostor 20 and 40. Between thresholds 20 and 21 FMR
  // drops from 1 to 0.5 while FNMR stays 0.5: the curves meet at 0.5.
  ScoreSet s;
  s.genuine = {10, 50};
  s.impostor = {20, 40};
  const auto a = compute_accuracy(s);
  EXPECT_DOUBLE_EQ(a.det[11].fnmr, 0.5);
  EXPECT_DOUBLE_EQ(a.det[21].fmr, 0.5);
  EXPECT_DOUBLE_EQ(a.eer, 0.5);
  // Overlapping sets give a negative separation: 10 - 40.
  EXPECT_EQ(a.separation, -30);
}

TEST(Accuracy, OperatingPointTakesTheLowestThresholdMeetingTheTarget) {
  ScoreSet s;
  for (int i = 0; i < 2000; ++i) s.impostor.push_back(i < 2 ? 50 : 10);  // 0.1 % at 50
  for (int i = 0; i < 100; ++i) s.genuine.push_back(i < 10 ? 40 : 90);
  const auto a = compute_accuracy(s);
  EXPECT_EQ(a.at_fmr_1e2.threshold, 11);  // 0.1 % is also within 1 %
  EXPECT_TRUE(a.at_fmr_1e2.resolved);
  // The target is inclusive: at thresholds 11 to 50 the two impostors scoring 50 give 2 / 2000,
  // exactly 0.1 %.
  EXPECT_EQ(a.at_fmr_1e3.threshold, 11);
  EXPECT_DOUBLE_EQ(a.at_fmr_1e3.fmr, 0.001);
  EXPECT_DOUBLE_EQ(a.at_fmr_1e3.fnmr, 0.0);
  EXPECT_TRUE(a.at_fmr_1e3.resolved);
  // Only a threshold above 50 brings FMR under 0.01 %, here to 0. It also refuses the ten genuine
  // pairs scoring 40, hence FNMR 10 / 100.
  EXPECT_EQ(a.at_fmr_1e4.threshold, 51);
  EXPECT_DOUBLE_EQ(a.at_fmr_1e4.fnmr, 0.1);
  // Resolving 0.01 % takes 10000 impostor pairs and there are 2000; 0.1 % needs just 1000.
  EXPECT_FALSE(a.at_fmr_1e4.resolved);
}

TEST(Accuracy, EmptySetsAndOutOfRangeScores) {
  ScoreSet s;
  auto a = compute_accuracy(s);
  EXPECT_EQ(a.genuine.count, 0u);
  // The curve keeps its full length, thresholds 0 to 101, even without a single pair.
  EXPECT_EQ(a.det.size(), 102u);
  s.genuine = {150, -4};
  a = compute_accuracy(s);
  EXPECT_EQ(a.genuine.max, 100);
  EXPECT_EQ(a.genuine.min, 0);
}

TEST(Accuracy, FingerIsTheNameUpToTheLastUnderscore) {
  // The underscore in the folder name must not count, so the folder is removed before the split.
  EXPECT_EQ(qmfveval::finger_of("/a/b_c/finger001_capture03.bmp"), "finger001");
  EXPECT_EQ(qmfveval::finger_of("left_index_2.bmp"), "left_index");
  EXPECT_EQ(qmfveval::finger_of("plain.bmp"), "plain");
  EXPECT_EQ(qmfveval::finger_of("x_y"), "x");
}

TEST(Accuracy, JsonStringEscapes) {
  EXPECT_EQ(qmfveval::json_string("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

TEST(Accuracy, DetFilesAreWrittenAndDrawn) {
  const auto dir = std::filesystem::temp_directory_path() / ("qmfveval-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  ScoreSet s;
  // Impostors cover 0 to 39 and genuine pairs 30 to 79, so the two sets overlap from 30 to 39 and
  // the curve has points where both rates are above zero.
  for (int i = 0; i < 300; ++i) s.impostor.push_back(i % 40);
  for (int i = 0; i < 50; ++i) s.genuine.push_back(30 + i);
  const auto a = compute_accuracy(s);
  const std::string data = (dir / "det.dat").string();
  const std::string png = (dir / "det.png").string();
  const std::string err = qmfveval::write_det(a, data, png, "test");
  std::ifstream d(data);
  std::string line;
  int points = 0;
  while (std::getline(d, line))
    if (!line.empty() && line[0] != '#') ++points;
  EXPECT_EQ(points, 102);
  // Skips only when the error names gnuplot and the shell can't find it either; a drawing failure
  // with gnuplot installed still fails below. The data file has been checked by now, since it
  // doesn't depend on gnuplot.
  if (err.find("gnuplot") != std::string::npos && std::system("command -v gnuplot >/dev/null") != 0) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "gnuplot is not installed";
  }
  EXPECT_EQ(err, "");
  std::ifstream p(png, std::ios::binary);
  char magic[4] = {};
  p.read(magic, 4);
  // A PNG file starts with a non-ASCII byte followed by these three letters, so the comparison
  // begins at the second byte.
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  std::filesystem::remove_all(dir);
}

TEST(Accuracy, StdoutGoesToTheLog) {
  const auto dir = std::filesystem::temp_directory_path() / ("qmfveval-log-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string log = (dir / "engine.log").string();
  {
    qmfveval::StdoutToLog redirect(log);
    ASSERT_TRUE(redirect.ok());
    std::printf("engine chatter\n");
  }
  std::ifstream in(log);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "engine chatter\n");
  std::filesystem::remove_all(dir);
}

// Rates of 0 are drawn on the plot's lower and left borders, whatever the
// pair counts: the value a zero maps to is the range's lower end.
TEST(Accuracy, ZeroRatesLieOnTheBorders) {
  const auto dir = std::filesystem::temp_directory_path() / ("qmfveval-det0-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const struct {
    size_t genuine, impostor;
  } cases[] = {{1490, 177013}, {60, 60}, {20000, 200000}, {3, 1}};
  for (const auto& c : cases) {
    qmfveval::ScoreSet s;
    // With all genuine pairs at 95 and all impostors at 5, FMR is 0 from threshold 6 up and FNMR
    // is 0 up to 95, so both axes have zeros to place.
    s.genuine.assign(c.genuine, 95);
    s.impostor.assign(c.impostor, 5);
    const qmfveval::Accuracy a = qmfveval::compute_accuracy(s);
    const std::string png = (dir / "det.png").string();
    qmfveval::write_det(a, (dir / "det.dat").string(), png, "t");
    // The gnuplot script lies beside the picture under the same name plus ".gp"; this test reads
    // only that script, not the picture.
    std::ifstream in(png + ".gp");
    std::string gp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* axis : {"x", "y"}) {
      const std::string f = std::string("f") + axis + "(p) = invnorm(p > ";
      const size_t at = gp.find(f);
      ASSERT_NE(at, std::string::npos) << gp;
      const size_t q = gp.find(" ? p : ", at);
      // Cuts out the value that replaces a zero rate: the text after " ? p : ", which is 7
      // characters long, up to the closing bracket.
      const std::string zero_at = gp.substr(q + 7, gp.find(')', q) - q - 7);
      const std::string range = std::string("set ") + axis + "range [invnorm(";
      const size_t r = gp.find(range);
      ASSERT_NE(r, std::string::npos) << gp;
      const std::string lower = gp.substr(r + range.size(), gp.find(')', r) - r - range.size());
      // Compared as text, so the script must print the number identically in both places.
      EXPECT_EQ(zero_at, lower) << axis << " axis, " << c.genuine << " genuine, " << c.impostor
                                << " impostor pairs";
      // The smallest non-zero rate lies above the border.
      const double smallest = 1.0 / static_cast<double>(axis[0] == 'x' ? c.impostor : c.genuine);
      // The x axis carries FMR and depends on the impostor count, the y axis FNMR and the genuine
      // count. One accepted pair among 200000 impostors is a rate of 0.000005, which must still be
      // above the border.
      EXPECT_LT(std::stod(lower), smallest);
    }
  }
  std::filesystem::remove_all(dir);
}

// The engine's lines land in the log, one per line, and nothing reaches the
// tool's standard output; afterwards the environment's setting is back.
TEST(Accuracy, EngineLinesGoToTheLog) {
  const auto dir = std::filesystem::temp_directory_path() / ("qmfveval-elog-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string log = (dir / "engine.log").string();
  const std::string db = (dir / "x.db").string();
  testing::internal::CaptureStdout();
  {
    qmfveval::EngineLog engine_log(log);
    ASSERT_TRUE(engine_log.ok());
    // Unlike StdoutToLog, EngineLog leaves standard output in place, so answers still go to the
    // ordinary stream.
    EXPECT_EQ(engine_log.out(), stdout);
    QMFVEngine* h = QMFVInit(0, 0, db.c_str());
    ASSERT_NE(h, nullptr);
    std::vector<unsigned char> grey(320 * 240, 0), tmpl(701);
    EXPECT_LT(QMFVExtract(h, grey.data(), nullptr, tmpl.data()), 0);  // prints why it refused
    // The engine is closed while the log is still open, so lines it prints on closing would land
    // there too.
    QMFVFinal(h);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::ifstream in(log);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(content, "");
  EXPECT_EQ(content.back(), '\n');
  std::filesystem::remove_all(dir);
}

}  // namespace
