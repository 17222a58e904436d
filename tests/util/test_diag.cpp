// The diagnostics sink (where progress lines go) and the result-code texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "qmfv.h"
#include "support/testutil.h"
#include "util/diag.h"

namespace {

// Holds owned copies of what the callback receives, so a test can check the lines after the traced
// call has returned without relying on how long the sink's pointers stay valid.
struct Line {
  int level;
  std::string subsystem;
  std::string text;
};

// ctx is the pointer handed to QMFVSetDiagnostics along with this function. It must point at a
// std::vector<Line>, since the cast is unchecked, and that vector must live as long as lines can
// arrive.
void collect(void* ctx, int level, const char* subsystem, const char* line) {
  static_cast<std::vector<Line>*>(ctx)->push_back({level, subsystem, line});
}

// Restores the default sink whatever a test did.
class DiagTest : public ::testing::Test {
 protected:
  // The mode is set without an engine handle and so outlasts a test. TearDown also runs after a
  // failed ASSERT, which keeps a collector's pointer to a test's local vector from staying
  // installed for the next test.
  void TearDown() override { ASSERT_EQ(QMFVSetDiagnostics(QMFV_DIAGNOSTICS_STDOUT, nullptr, nullptr), 0); }
};

// Runs fn with file descriptor fd (1 or 2) sent into a temporary file; returns what was written.
template <class Fn>
std::string capture_fd(int fd, Fn&& fn) {
  // Text still buffered from before the redirect must leave now, or it would end up in the
  // temporary file and count as output of fn.
  std::fflush(stdout);
  std::fflush(stderr);
  FILE* tmp = std::tmpfile();
  const int saved = dup(fd);
  dup2(fileno(tmp), fd);
  fn();
  // Flush again while fd still points at the temporary file. Bytes left in the buffer would
  // otherwise go to the restored descriptor and be missing from the result.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved, fd);
  close(saved);
  std::string out;
  // The duplicated descriptor shares its file offset with tmp, so after the writes the position is
  // at the end and reading has to start over.
  std::rewind(tmp);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

// Match1 prints a traced comparison with partial lines and "\r\n" endings.
int32_t traced_match() {
  // The inputs differ only in byte 6, 4 against 5, which is a single bit. The trace therefore
  // shows 32 for the first four bytes, 31 for the last four, and count=63.
  const unsigned char a[8] = {1, 0, 2, 0, 3, 0, 4, 0};
  const unsigned char b[8] = {1, 0, 2, 0, 3, 0, 5, 0};
  const uint32_t weights[4] = {1, 1, 1, 1};
  return Match1(a, b, 8, 1, weights, 1, 0);
}

TEST_F(DiagTest, DefaultAndStdoutModeWriteTheBytesUnchanged) {
  const std::string before = capture_fd(1, [] { traced_match(); });
  EXPECT_NE(before.find("\r\n"), std::string::npos);
  EXPECT_NE(before.find("count="), std::string::npos);
  ASSERT_EQ(QMFVSetDiagnostics(QMFV_DIAGNOSTICS_STDOUT, nullptr, nullptr), 0);
  EXPECT_EQ(capture_fd(1, [] { traced_match(); }), before);
}

TEST_F(DiagTest, OffAndStderrModes) {
  const std::string expected = capture_fd(1, [] { traced_match(); });
  ASSERT_EQ(QMFVSetDiagnostics(QMFV_DIAGNOSTICS_OFF, nullptr, nullptr), 0);
  EXPECT_TRUE(qmfv::diag_silent());
  EXPECT_EQ(capture_fd(1, [] { traced_match(); }), "");
  EXPECT_EQ(capture_fd(2, [] { traced_match(); }), "");
  ASSERT_EQ(QMFVSetDiagnostics(QMFV_DIAGNOSTICS_STDERR, nullptr, nullptr), 0);
  EXPECT_FALSE(qmfv::diag_silent());
  std::string err;
  // The captures are nested so that one run yields both streams: the inner one takes descriptor 2,
  // while anything sent to descriptor 1 falls into the outer one.
  const std::string out = capture_fd(1, [&] { err = capture_fd(2, [] { traced_match(); }); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, expected);
}

TEST_F(DiagTest, CallbackGetsWholeLinesWithoutEndings) {
  std::vector<Line> lines;
  ASSERT_EQ(QMFVSetDiagnostics(QMFV_DIAGNOSTICS_CALLBACK, collect, &lines), 0);
  const std::string out = capture_fd(1, [] { traced_match(); });
  EXPECT_EQ(out, "");
  // One "\r\n" after each of the two words, an empty line, then the summary.
  ASSERT_EQ(lines.size(), 4u);
  // Only the line ending is stripped; the two trailing spaces belong to the text and must arrive.
  EXPECT_EQ(lines[0].text, "[0001,0001, 1]32  ");
  EXPECT_EQ(lines[1].text, "[0003,0003, 1]31  ");
  EXPECT_EQ(lines[2].text, "");
  // rfind with position 0 is a prefix test, so the rest of the summary line is left open.
  EXPECT_EQ(lines[3].text.rfind("count=63, length=8", 0), 0u) << lines[3].text;
  for (const Line& l : lines) {
    EXPECT_EQ(l.subsystem, "gabor");
    EXPECT_EQ(l.level, QMFV_DIAG_INFO);
  }
}

TEST_F(DiagTest, CallbackSeesExtractionAndRefusalLines) {
  std::vector<Line> lines;
  ASSERT_EQ(QMFVSetDiagnostics(QMFV_DIAGNOSTICS_CALLBACK, collect, &lines), 0);
  QMFVEngine* h = QMFVInit(320, 240, ":memory:");
  ASSERT_NE(h, nullptr);
  // A uniform picture of value 250 makes the detector refuse it as too bright, which produces the
  // line looked for below.
  std::vector<uint8_t> bright(320 * 240, 250);
  std::vector<uint8_t> tmpl(4096);
  FingerRegion region;
  EXPECT_EQ(QMFVExtract(h, bright.data(), &region, tmpl.data()), QMFV_ERR_DETECT_BRIGHT);
  QMFVFinal(h);
  bool detector_line = false;
  for (const Line& l : lines) {
    EXPECT_EQ(l.text.find('\n'), std::string::npos);
    if (l.subsystem == "detect" && l.text.find("too bright") != std::string::npos) detector_line = true;
  }
  EXPECT_TRUE(detector_line);
}

TEST_F(DiagTest, RefusedSettingsLeaveTheSinkAsItWas) {
  std::vector<Line> lines;
  ASSERT_EQ(QMFVSetDiagnostics(QMFV_DIAGNOSTICS_CALLBACK, collect, &lines), 0);
  EXPECT_EQ(QMFVSetDiagnostics(QMFV_DIAGNOSTICS_CALLBACK, nullptr, nullptr), QMFV_ERR_NULL);
  EXPECT_EQ(QMFVSetDiagnostics(99, nullptr, nullptr), QMFV_ERR_PARAM);
  EXPECT_EQ(QMFVSetDiagnostics(-1, nullptr, nullptr), QMFV_ERR_PARAM);
  traced_match();
  // Exactly the four lines of one traced_match: the collector is still installed, and the refused
  // calls sent no lines of their own to it.
  EXPECT_EQ(lines.size(), 4u);
}

TEST_F(DiagTest, EnvironmentVariableChoosesUntilTheHostDoes) {
  const std::string expected = capture_fd(1, [] { traced_match(); });
  struct Case {
    const char* value;
    bool on_stdout;
    bool on_stderr;
  };
  for (const Case& c : {Case{"off", false, false}, Case{"stderr", false, true},
                        Case{"stdout", true, false}, Case{"anything", true, false}}) {
    // The variable stays set through both the mode call and the captured run, and is restored at
    // the end of each round. The value "anything" shows that an unrecognised word acts like
    // "stdout".
    qmfvtest::ScopedEnv env("QMFV_DIAGNOSTICS", c.value);
    ASSERT_EQ(QMFVSetDiagnostics(QMFV_DIAGNOSTICS_ENVIRONMENT, nullptr, nullptr), 0);
    std::string err;
    const std::string out = capture_fd(1, [&] { err = capture_fd(2, [] { traced_match(); }); });
    EXPECT_EQ(out, c.on_stdout ? expected : "") << c.value;
    EXPECT_EQ(err, c.on_stderr ? expected : "") << c.value;
  }
  // A host's choice wins over the variable.
  qmfvtest::ScopedEnv env("QMFV_DIAGNOSTICS", "off");
  ASSERT_EQ(QMFVSetDiagnostics(QMFV_DIAGNOSTICS_ENVIRONMENT, nullptr, nullptr), 0);
  // The variable still says "off" here, so an empty capture would mean that it had overridden the
  // explicit mode.
  ASSERT_EQ(QMFVSetDiagnostics(QMFV_DIAGNOSTICS_STDOUT, nullptr, nullptr), 0);
  EXPECT_EQ(capture_fd(1, [] { traced_match(); }), expected);
}

TEST(ErrorText, EveryEngineCodeHasItsOwnText) {
  const int codes[] = {QMFV_ERR_FAIL,         QMFV_ERR_QUERY,           QMFV_ERR_NULL,
                       QMFV_ERR_MEMORY,       QMFV_ERR_USER_ID,         QMFV_ERR_TEMPLATE,
                       QMFV_ERR_VIDEO_STATE,  QMFV_ERR_IMAGE_SIZE,      QMFV_ERR_NO_TEMPLATE,
                       QMFV_ERR_PARAM,        QMFV_ERR_USER,            QMFV_ERR_DB_USER,
                       QMFV_ERR_DB_PREPARE,   QMFV_ERR_DB_INSERT,       QMFV_ERR_DB_BUFFER,
                       QMFV_ERR_DAMAGED,      QMFV_ERR_CACHE_FULL,      QMFV_ERR_DB_NOT_LOADED,
                       QMFV_ERR_DB_TXN_LOST,
                       QMFV_ERR_DETECT_EDGES, QMFV_ERR_DETECT_TOO_WIDE, QMFV_ERR_DETECT_TOO_NARROW,
                       QMFV_ERR_DETECT_SLOPES, QMFV_ERR_DETECT_BRIGHT,  QMFV_ERR_DETECT_DARK,
                       QMFV_ERR_DETECT_FLAT,  QMFV_ERR_DETECT_HARSH,    QMFV_ERR_DETECT_NO_FINGER, QMFV_ERR_DETECT_REGION,
                       QMFV_ERR_LOW_QUALITY};
  // Kept as a std::string so that the comparisons below go by content, not by pointer. -9999 must
  // remain a code without a text of its own.
  const std::string unknown = QMFVErrorText(-9999);
  std::set<std::string> seen;
  for (int c : codes) {
    const char* t = QMFVErrorText(c);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(unknown, t) << c;
    // insert reports false in second when an equal text is already in the set, so two codes
    // sharing a wording fail here.
    EXPECT_TRUE(seen.insert(t).second) << "text shared by " << c << ": " << t;
  }
  EXPECT_STREQ(QMFVErrorText(0), "ok");
  EXPECT_NE(std::string(QMFVErrorText(QMFV_ERR_MEMORY)).find("memory"), std::string::npos);
  EXPECT_NE(std::string(QMFVErrorText(QMFV_ERR_BUFFER)).find("buffer"), std::string::npos);
  EXPECT_NE(std::string(QMFVErrorText(87)), unknown);
  EXPECT_EQ(std::string(QMFVErrorText(-404)), unknown);
  // The smallest int, written as a difference because 2147483648 does not fit in an int. Negating
  // it would overflow, so it covers the edge of the range of codes.
  EXPECT_EQ(std::string(QMFVErrorText(-2147483647 - 1)), unknown);
}

}  // namespace
