// Accuracy figures of a biometric comparison: error rates over score
// thresholds, the equal error rate, the DET curve, and the helpers the
// accuracy report and the demo share (finger names, the engine's standard
// output diverted to a log, the DET picture drawn with gnuplot).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qmfveval {

// Scores of genuine pairs (same finger) and impostor pairs (different
// fingers), each 0..100 as QMFVVerify reports them.
struct ScoreSet {
  std::vector<int> genuine;
  std::vector<int> impostor;
};

// One point of the DET curve: a pair is accepted when its score is at least
// `threshold`; fmr = share of impostor pairs accepted, fnmr = share of genuine
// pairs refused.
struct DetPoint {
  int threshold = 0;
  double fmr = 0;
  double fnmr = 0;
};

struct Distribution {
  size_t count = 0;
  int min = 0;
  int max = 0;
  double mean = 0;
  std::vector<size_t> histogram;  // 101 counters, scores 0..100
};

// FNMR at the lowest threshold whose FMR does not exceed a target FMR.
struct OperatingPoint {
  double target_fmr = 0;
  int threshold = 0;
  double fmr = 0;
  double fnmr = 0;
  // False when there are fewer than 1 / target_fmr impostor pairs: the
  // target cannot be resolved and the figure is only an upper bound.
  bool resolved = false;
};

struct Accuracy {
  Distribution genuine;
  Distribution impostor;
  std::vector<DetPoint> det;   // thresholds 0..101
  double eer = 0;              // equal error rate, interpolated between thresholds
  double eer_threshold = 0;    // where FMR and FNMR cross, interpolated
  OperatingPoint at_fmr_1e2;   // FMR 1 %
  OperatingPoint at_fmr_1e3;   // FMR 0.1 %
  OperatingPoint at_fmr_1e4;   // FMR 0.01 %
  // Smallest genuine score minus largest impostor score: positive when every
  // genuine pair scores above every impostor pair.
  int separation = 0;
};

// Computes every figure; scores outside 0..100 are clamped into it.
Accuracy compute_accuracy(const ScoreSet& scores);

// The operating point of an Accuracy at any target FMR (as at_fmr_1e3).
OperatingPoint operating_point(const Accuracy& a, double target);

// The finger a capture belongs to: its file name without folder and
// extension, up to the last "_" ("finger001_capture03.bmp" -> "finger001");
// the whole name when it has no "_".
std::string finger_of(const std::string& path);

// Writes the DET curve as a data file (threshold, FMR, FNMR per line, with a
// comment header) and draws it with gnuplot into a PNG picture on normal
// deviate axes. Returns an empty string on success, else what went wrong
// (the data file may still have been written). An empty picture path writes
// the data file only.
// With `mark` the picture also shows that point of the curve (an operating
// threshold) as a labelled marker.
std::string write_det(const Accuracy& a, const std::string& data_path,
                      const std::string& picture_path, const std::string& title,
                      const DetPoint* mark = nullptr);

// Sends everything written to standard output (file descriptor 1) into a
// log file for the lifetime of the object; `out()` writes to the original
// standard output. Used to keep the engine's progress lines out of reports.
class StdoutToLog {
 public:
  explicit StdoutToLog(const std::string& log_path);
  ~StdoutToLog();
  StdoutToLog(const StdoutToLog&) = delete;
  StdoutToLog& operator=(const StdoutToLog&) = delete;
  bool ok() const { return saved_ >= 0; }
  FILE* out() const { return out_; }

 private:
  int saved_ = -1;
  FILE* out_ = nullptr;
};

// Sends the engine's diagnostics lines (through QMFVSetDiagnostics) into a
// log file for the lifetime of the object, one line each, and restores the
// setting of the QMFV_DIAGNOSTICS variable afterwards. The tool's standard
// output is left to its answers.
class EngineLog {
 public:
  explicit EngineLog(const std::string& log_path);
  ~EngineLog();
  EngineLog(const EngineLog&) = delete;
  EngineLog& operator=(const EngineLog&) = delete;
  bool ok() const { return log_ != nullptr; }
  FILE* out() const { return stdout; }

 private:
  FILE* log_ = nullptr;
};

// Human-readable summary lines of an Accuracy (distributions, EER, FNMR at
// the three FMR targets).
std::string describe(const Accuracy& a);

// JSON object of an Accuracy (without the DET points, which go to the data
// file), indented by `indent` spaces.
std::string to_json(const Accuracy& a, int indent);

// Milliseconds of the steady clock since `t0`, for the timings of the reports.
inline double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Escapes a string for a JSON string literal (quotes included).
std::string json_string(const std::string& s);

}  // namespace qmfveval
