/*
 * Turns lists of match scores into error rates and presents them as text, JSON, a data file and a
 * gnuplot picture. compute_accuracy() counts the scores into histograms, sums these from the top
 * into the share accepted at each threshold, and derives the DET curve, the EER and the operating
 * points from that. The report functions only read the finished Accuracy. Two further classes keep
 * engine messages out of a tool's report, one by redirecting descriptor 1, the other by a
 * callback. Both change state of the whole process and put it back in their destructors.
 */
#include "accuracy.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "qmfv.h"

// POSIX leaves this declaration to the program. It is handed to gnuplot so that it runs with the
// same environment as the tool.
extern char** environ;

namespace qmfveval {

namespace {

// Scores run from 0 to this value and thresholds one further, to 101, which no score reaches. The
// curve therefore ends at an FMR of 0. describe() has the 100 written out in its score bands and
// must be changed along with it.
constexpr int kMaxScore = 100;

// Scores outside 0..100 are counted at the nearer end, so -3 counts as 0 in the histogram, the
// minimum and the mean alike. For an empty list the histogram still has its 101 bins, all zero, so
// callers can index it without a test.
Distribution distribution(const std::vector<int>& scores) {
  Distribution d;
  d.histogram.assign(kMaxScore + 1, 0);
  d.count = scores.size();
  if (scores.empty()) return d;
  d.min = kMaxScore;
  d.max = 0;
  double sum = 0;
  for (int s : scores) {
    const int c = std::clamp(s, 0, kMaxScore);
    ++d.histogram[static_cast<size_t>(c)];
    d.min = std::min(d.min, c);
    d.max = std::max(d.max, c);
    sum += c;
  }
  d.mean = sum / static_cast<double>(scores.size());
  return d;
}

// Share of scores at least t (from the top of the histogram).
std::vector<double> share_at_least(const Distribution& d) {
  std::vector<double> out(kMaxScore + 2, 0.0);
  if (d.count == 0) return out;
  size_t above = 0;
  // Walking down adds one bin per step. For the scores 40, 60, 60 and 90 the share is 0.25 at
  // threshold 61, 0.75 at 60 and 1 from 40 down. Threshold 101 has no bin and stays at 0.
  for (int t = kMaxScore + 1; t >= 0; --t) {
    if (t <= kMaxScore) above += d.histogram[static_cast<size_t>(t)];
    out[static_cast<size_t>(t)] = static_cast<double>(above) / static_cast<double>(d.count);
  }
  return out;
}

std::string percent(double share) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g %%", 100.0 * share);
  return buf;
}

// Small values may come out in exponent form, such as 1e-05, which both JSON and gnuplot read as a
// number.
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string histogram_json(const Distribution& d) {
  std::string s = "[";
  for (size_t i = 0; i < d.histogram.size(); ++i) {
    if (i) s += ",";
    s += std::to_string(d.histogram[i]);
  }
  return s + "]";
}

// Waits for gnuplot and returns its exit status, or -1 if it could not be started, could not be
// waited for or was ended by a signal. No shell is involved, so a script path with spaces needs no
// quoting. A missing gnuplot can show up as -1 or as status 127, depending on the system.
int run_gnuplot(const std::string& script) {
  pid_t pid = 0;
  std::string prog = "gnuplot";
  char* argv[] = {prog.data(), const_cast<char*>(script.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // gnuplot's own messages must not land in a report on standard output.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid, "gnuplot", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Needs a.det filled in order of rising threshold. As FMR never rises with the threshold, the
// first point that meets the target has the lowest usable threshold and so the lowest FNMR.
OperatingPoint operating_point(const Accuracy& a, double target) {
  OperatingPoint p;
  p.target_fmr = target;
  // The target can be resolved if it amounts to at least one impostor pair: at 1e-4, 44100 pairs
  // give 4.41 and are enough, 5000 give 0.5 and are not.
  p.resolved = static_cast<double>(a.impostor.count) * target >= 1.0;
  for (const DetPoint& d : a.det) {
    if (d.fmr <= target) {
      p.threshold = d.threshold;
      p.fmr = d.fmr;
      p.fnmr = d.fnmr;
      return p;
    }
  }
  return p;
}

Accuracy compute_accuracy(const ScoreSet& scores) {
  Accuracy a;
  a.genuine = distribution(scores.genuine);
  a.impostor = distribution(scores.impostor);
  const std::vector<double> imp = share_at_least(a.impostor);
  const std::vector<double> gen = share_at_least(a.genuine);
  for (int t = 0; t <= kMaxScore + 1; ++t) {
    DetPoint p;
    p.threshold = t;
    p.fmr = imp[static_cast<size_t>(t)];
    // A genuine pair is rejected when its score is below t, so FNMR is what remains of the
    // accepted share. Without genuine pairs it is set to 0, as the empty share would otherwise
    // read as 100 % rejected.
    p.fnmr = a.genuine.count ? 1.0 - gen[static_cast<size_t>(t)] : 0.0;
    a.det.push_back(p);
  }
  // FMR falls and FNMR rises with the threshold; the EER lies where they
  // cross, interpolated linearly between the two thresholds around it.
  for (size_t t = 1; t < a.det.size(); ++t) {
    const double d0 = a.det[t - 1].fmr - a.det[t - 1].fnmr;
    const double d1 = a.det[t].fmr - a.det[t].fnmr;
    if (d1 <= 0) {
      // Example: FMR 0.04 and FNMR 0.01 at one threshold, 0.02 and 0.03 at the next, give d0 =
      // 0.03 and d1 = -0.01. Then alpha is 0.75 and the EER 0.04 - 0.75 * 0.02 = 0.025. The test
      // avoids 0 / 0 when both differences are equal, as with no pairs at all.
      const double alpha = d0 > d1 ? d0 / (d0 - d1) : 1.0;
      a.eer = a.det[t - 1].fmr + alpha * (a.det[t].fmr - a.det[t - 1].fmr);
      a.eer_threshold = static_cast<double>(t - 1) + alpha;
      break;
    }
  }
  // These calls search a.det, so they have to come after the loop that fills it.
  a.at_fmr_1e2 = operating_point(a, 1e-2);
  a.at_fmr_1e3 = operating_point(a, 1e-3);
  a.at_fmr_1e4 = operating_point(a, 1e-4);
  // A positive value means that some threshold separates the two sets without error: a lowest
  // genuine score of 62 and a highest impostor score of 35 give 27.
  a.separation = (a.genuine.count && a.impostor.count) ? a.genuine.min - a.impostor.max : 0;
  return a;
}

// Drops the folder, the extension and the part after the last underscore: "set/a_03_2.png" gives
// "a_03". A name without an underscore stands for a finger of its own. A leading dot is not taken
// as the start of an extension.
std::string finger_of(const std::string& path) {
  std::string name = path;
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  const size_t us = name.find_last_of('_');
  if (us != std::string::npos) name = name.substr(0, us);
  return name;
}

// Returns an empty string on success and otherwise a message for the user. The data file is
// written first, so it remains available when only the picture fails. mark may be null, which
// leaves the operating point out.
std::string write_det(const Accuracy& a, const std::string& data_path,
                      const std::string& picture_path, const std::string& title,
                      const DetPoint* mark) {
  {
    // The enclosing block closes the file before gnuplot reads it; the script below is handled the
    // same way.
    std::ofstream out(data_path, std::ios::trunc);
    if (!out) return "cannot create " + data_path;
    out << "# DET curve: a pair is accepted when its score is at least the threshold\n";
    out << "# genuine pairs " << a.genuine.count << ", impostor pairs " << a.impostor.count
        << ", EER " << num(a.eer) << "\n";
    out << "# threshold FMR FNMR\n";
    for (const DetPoint& p : a.det) out << p.threshold << " " << num(p.fmr) << " " << num(p.fnmr) << "\n";
    if (!out) return "cannot write " + data_path;
  }
  if (picture_path.empty()) return std::string();
  // Rates of 0 have no normal deviate; they are drawn on the lower and left
  // borders of the plot, as its label says. The borders lie at 0.001 % FMR
  // and 0.01 % FNMR, or lower when the pair counts can show smaller rates
  // (below half of the smallest non-zero rate), so that every non-zero rate
  // lies inside the plot.
  const double xlo = std::min(1e-5, 0.5 / static_cast<double>(std::max<size_t>(a.impostor.count, 1)));
  // With 20000 genuine pairs the smallest non-zero rate is 5e-5, so the border moves down to
  // 2.5e-5; with 750 it stays at 1e-4. The inner max prevents a division by zero when there are no
  // pairs.
  const double ylo = std::min(1e-4, 0.5 / static_cast<double>(std::max<size_t>(a.genuine.count, 1)));
  const double fmr_floor = xlo;
  const double fnmr_floor = ylo;
  const std::string script_path = picture_path + ".gp";
  {
    std::ofstream gp(script_path, std::ios::trunc);
    if (!gp) return "cannot create " + script_path;
    gp << "set terminal pngcairo size 900,800 font ',11'\n";
    gp << "set output " << json_string(picture_path) << "\n";
    gp << "set title " << json_string(title) << "\n";
    gp << "set xlabel 'False match rate (FMR)'\n";
    gp << "set ylabel 'False non-match rate (FNMR)'\n";
    gp << "fx(p) = invnorm(p > " << num(fmr_floor) << " ? p : " << num(fmr_floor) << ")\n";
    gp << "fy(p) = invnorm(p > " << num(fnmr_floor) << " ? p : " << num(fnmr_floor) << ")\n";
    gp << "set xrange [invnorm(" << num(xlo) << "):invnorm(0.5)]\n";
    gp << "set yrange [invnorm(" << num(ylo) << "):invnorm(0.5)]\n";
    gp << "set xtics ('0.001%%' invnorm(1e-5), '0.01%%' invnorm(1e-4), '0.1%%' invnorm(1e-3), "
          "'1%%' invnorm(0.01), '5%%' invnorm(0.05), '20%%' invnorm(0.2), '50%%' invnorm(0.5))\n";
    gp << "set ytics ('0.01%%' invnorm(1e-4), '0.1%%' invnorm(1e-3), '1%%' invnorm(0.01), "
          "'5%%' invnorm(0.05), '20%%' invnorm(0.2), '50%%' invnorm(0.5))\n";
    gp << "set grid\n";  // (tic labels are formats: "%%" is a percent sign)
    gp << "set key top right box opaque\n";
    // Below the key, which spans most of the top edge with an operating point.
    gp << "set label 'rates of 0 are drawn on the lower and left borders' at graph 0.02, graph 0.85 left font ',9'\n";
    // Columns 2 and 3 of the data file are FMR and FNMR, so their order there must match. The EER
    // is where the curve meets the dashed line.
    gp << "plot " << json_string(data_path)
       << " using (fx($2)):(fy($3)) with linespoints pt 7 ps 0.6 lw 2 title 'DET (EER "
       << percent(a.eer) << ")', x with lines dt 2 lc 'gray' title 'FMR = FNMR'";
    // The '-' makes gnuplot read points from the script itself, so the row of numbers has to
    // follow the plot command directly and end with a line holding "e".
    if (mark != nullptr) {
      // The operating point: one marker from an inline data block.
      gp << ", '-' using (fx($1)):(fy($2)) with points pt 9 ps 2.5 lc 'red' title "
         << json_string("operating point: threshold " + std::to_string(mark->threshold) + ", FMR " +
                        percent(mark->fmr) + ", FNMR " + percent(mark->fnmr))
         << "\n" << num(mark->fmr) << " " << num(mark->fnmr) << "\ne";
    }
    gp << "\n";
    if (!gp) return "cannot write " + script_path;
  }
  const int rc = run_gnuplot(script_path);
  if (rc != 0) return "gnuplot failed (exit " + std::to_string(rc) + ")";
  return std::string();
}

// Works on the file descriptor, so it also catches output that does not go through this program's
// stdio. The flush comes first, or text already buffered would end up in the log.
StdoutToLog::StdoutToLog(const std::string& log_path) {
  std::fflush(stdout);
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  saved_ = ::dup(1);
  if (saved_ < 0) {
    ::close(fd);
    return;
  }
  ::dup2(fd, 1);
  ::close(fd);
  // out_ gets its own duplicate of the original output. Closing it then leaves saved_ open for the
  // destructor to restore.
  out_ = ::fdopen(::dup(saved_), "w");
}

StdoutToLog::~StdoutToLog() {
  if (saved_ < 0) return;
  // Text still buffered belongs to the log, so it is flushed while descriptor 1 points there.
  std::fflush(stdout);
  if (out_ != nullptr) std::fclose(out_);
  ::dup2(saved_, 1);
  ::close(saved_);
}

namespace {
void log_line(void* context, int /*level*/, const char* /*subsystem*/, const char* line) {
  std::fprintf(static_cast<FILE*>(context), "%s\n", line);
}
}  // namespace

// If the log cannot be opened, the diagnostics setting is left alone, and the destructor then does
// nothing.
EngineLog::EngineLog(const std::string& log_path) {
  log_ = std::fopen(log_path.c_str(), "w");
  if (log_ != nullptr) QMFVSetDiagnostics(QMFV_DIAGNOSTICS_CALLBACK, log_line, log_);
}

EngineLog::~EngineLog() {
  if (log_ == nullptr) return;
  // The callback is removed before the file is closed, or a later message would be written to a
  // closed FILE. The setting goes to the environment mode, whatever was in force before.
  QMFVSetDiagnostics(QMFV_DIAGNOSTICS_ENVIRONMENT, nullptr, nullptr);
  std::fclose(log_);
}

std::string describe(const Accuracy& a) {
  std::ostringstream o;
  auto dist = [&](const char* name, const Distribution& d) {
    o << "  " << name << " pairs: " << d.count;
    if (d.count) o << ", scores " << d.min << ".." << d.max << ", mean " << num(d.mean);
    o << "\n";
    if (!d.count) return;
    char buf[32];
    o << "    score ";
    for (int b = 0; b < 10; ++b) {
      char label[16];
      std::snprintf(label, sizeof label, "%d-%d", b * 10, b == 9 ? 100 : b * 10 + 9);
      std::snprintf(buf, sizeof buf, " %7s", label);
      o << buf;
    }
    o << "\n    pairs ";
    for (int b = 0; b < 10; ++b) {
      size_t n = 0;
      // Nine bands hold ten scores each; the last runs from 90 to 100 and holds eleven, so that a
      // full score is counted.
      for (int s = b * 10; s <= (b == 9 ? 100 : b * 10 + 9); ++s) n += d.histogram[static_cast<size_t>(s)];
      std::snprintf(buf, sizeof buf, " %7zu", n);
      o << buf;
    }
    o << "\n";
  };
  dist("genuine", a.genuine);
  dist("impostor", a.impostor);
  o << "  EER: " << percent(a.eer) << " (threshold " << num(a.eer_threshold) << ")\n";
  for (const OperatingPoint* p : {&a.at_fmr_1e2, &a.at_fmr_1e3, &a.at_fmr_1e4}) {
    o << "  FNMR at FMR " << percent(p->target_fmr) << ": " << percent(p->fnmr) << " (threshold "
      << p->threshold << ", FMR " << percent(p->fmr) << ")";
    if (!p->resolved) o << " -- too few impostor pairs to resolve this FMR";
    o << "\n";
  }
  o << "  lowest genuine minus highest impostor score: " << a.separation << "\n";
  return o.str();
}

// The indent applies to the lines after the first, and no newline ends the text, so the object can
// be placed right after a key in a larger document.
std::string to_json(const Accuracy& a, int indent) {
  const std::string in(static_cast<size_t>(indent), ' ');
  const std::string in2 = in + "  ";
  std::ostringstream o;
  auto dist = [&](const Distribution& d) {
    std::ostringstream s;
    s << "{\"pairs\": " << d.count << ", \"min\": " << d.min << ", \"max\": " << d.max
      << ", \"mean\": " << num(d.mean) << ", \"histogram\": " << histogram_json(d) << "}";
    return s.str();
  };
  auto op = [&](const OperatingPoint& p) {
    std::ostringstream s;
    s << "{\"target_fmr\": " << num(p.target_fmr) << ", \"threshold\": " << p.threshold
      << ", \"fmr\": " << num(p.fmr) << ", \"fnmr\": " << num(p.fnmr)
      << ", \"resolved\": " << (p.resolved ? "true" : "false") << "}";
    return s.str();
  };
  o << "{\n";
  o << in2 << "\"genuine\": " << dist(a.genuine) << ",\n";
  o << in2 << "\"impostor\": " << dist(a.impostor) << ",\n";
  o << in2 << "\"eer\": " << num(a.eer) << ",\n";
  o << in2 << "\"eer_threshold\": " << num(a.eer_threshold) << ",\n";
  o << in2 << "\"fnmr_at_fmr_1%\": " << op(a.at_fmr_1e2) << ",\n";
  o << in2 << "\"fnmr_at_fmr_0.1%\": " << op(a.at_fmr_1e3) << ",\n";
  o << in2 << "\"fnmr_at_fmr_0.01%\": " << op(a.at_fmr_1e4) << ",\n";
  o << in2 << "\"separation\": " << a.separation << "\n";
  o << in << "}";
  return o.str();
}

// Adds the surrounding quotes itself. write_det() also uses it for gnuplot strings, which take the
// same backslash escapes for quotes and backslashes.
std::string json_string(const std::string& s) {
  std::string o = "\"";
  // Unsigned, so that the bytes of UTF-8 characters, 0x80 and up, are copied unchanged. As
  // negative values they would pass the test for control characters below.
  for (unsigned char c : s) {
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\t': o += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          o += buf;
        } else {
          o += static_cast<char>(c);
        }
    }
  }
  return o + "\"";
}

}  // namespace qmfveval
