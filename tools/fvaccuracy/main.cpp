// fvaccuracy -- accuracy report of the engine on folders of captures.
//
// Every bitmap in the given folders is one capture; the file name up to its
// last "_" names the finger (finger001_capture03.bmp -> finger001), within its
// folder. Each capture is extracted with QMFVExtractFromFile; every pair of
// templates is compared with QMFVVerify (genuine pairs: same finger, impostor
// pairs: different fingers). The report gives the failure to enrol, the score
// distributions, the EER and the FNMR at FMR 0.1 % and 0.01 %, and writes the
// DET curve as a data file and a gnuplot picture.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "accuracy.h"
#include "qmfv.h"
#include "toolcommon.h"

namespace {

// A template stays in tmpl only when extraction succeeded. Otherwise the vector is empty, and both
// report modes use that emptiness to leave the capture out.
struct Capture {
  std::string path;
  std::string finger;  // folder-qualified finger name
  int result = 0;      // QMFVExtractFromFile result
  std::vector<unsigned char> tmpl;
};

struct Options {
  bool json = false;
  std::string det = "det";
  std::string log = "fvaccuracy-engine.log";
  // When this stays empty, main titles the picture "DET curve".
  std::string title;
  // Zero is what QMFVInit receives when no size option is given; the usage text gives 320 x 240 as
  // the resulting size.
  int width = 0;
  int height = 0;
  std::vector<std::string> folders;
  // The database mode.
  bool db_mode = false;
  std::string db = "fvaccuracy.db";
  bool keep_db = false;
  // This value and the two below matter only with --db; the pairwise report does not read them.
  int enrol = 3;
  int threshold = 60;
  int accept = 95;
};

void usage(FILE* f) {
  std::fprintf(f,
               "usage: fvaccuracy [options] FOLDER...\n"
               "  --json          print the report as JSON\n"
               "  --det PREFIX    DET curve files PREFIX.dat and PREFIX.png (default: det)\n"
               "  --log FILE      where the engine's own output goes (default: "
               "fvaccuracy-engine.log)\n"
               "  --title TEXT    title of the DET picture\n"
               "  --width W, --height H   sensor size (default 320 x 240)\n"
               "  --db            second mode, 1:N from the database: enrol the first captures\n"
               "                  of each finger with QMFVDBSet, identify the others with\n"
               "                  QMFVDBIdentify, report identification and wrong shares\n"
               "  --db-file PATH  database file of that mode (default fvaccuracy.db, removed\n"
               "                  afterwards unless --keep-db)\n"
               "  --enrol N       captures enrolled per finger (default 3)\n"
               "  --threshold T, --accept A   QMFVDBIdentify arguments (default 60, 95)\n"
               "Every .bmp file of a folder is a capture; its name up to the last '_' names the\n"
               "finger. Progress goes to standard error (rewritten in place on a terminal,\n"
               "final counts only otherwise). --version prints the version.\n");
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--json") {
      o.json = true;
    } else if (a == "--db") {
      o.db_mode = true;
    } else if (a == "--keep-db") {
      o.keep_db = true;
    } else if (a == "--db-file") {
      if (!value(o.db)) return false;
    } else if (a == "--enrol" || a == "--threshold" || a == "--accept") {
      if (!value(v)) return false;
      (a == "--enrol" ? o.enrol : a == "--threshold" ? o.threshold : o.accept) = std::atoi(v.c_str());
    } else if (a == "--det") {
      if (!value(o.det)) return false;
    } else if (a == "--log") {
      if (!value(o.log)) return false;
    } else if (a == "--title") {
      if (!value(o.title)) return false;
    } else if (a == "--width" || a == "--height") {
      if (!value(v)) return false;
      (a == "--width" ? o.width : o.height) = std::atoi(v.c_str());
    } else if (qmfvtool::is_help(a.c_str())) {
      usage(stdout);
      std::exit(0);
    } else if (qmfvtool::is_version(a.c_str())) {
      qmfvtool::print_version("fvaccuracy");
      std::exit(0);
    } else if (!a.empty() && a[0] == '-') {
      return false;
    } else {
      o.folders.push_back(a);
    }
  }
  return !o.folders.empty();
}

// Appends to out, leaving earlier entries in place. False means the folder could not be opened; a
// folder without bitmaps is still a success and adds nothing.
bool list_bitmaps(const std::string& folder, std::vector<std::string>& out) {
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    // The length test keeps the compare offset from wrapping on short names and also drops a file
    // called just ".bmp". Only the all-lower and all-upper spellings match, so "a.Bmp" is skipped.
    if (n.size() > 4 && (n.compare(n.size() - 4, 4, ".bmp") == 0 || n.compare(n.size() - 4, 4, ".BMP") == 0))
      names.push_back(n);
  }
  closedir(d);
  // readdir promises no order. Sorting makes runs repeatable and decides which captures the
  // database mode enrols. The order is by character, so "f_10.bmp" comes before "f_2.bmp".
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) out.push_back(folder + "/" + n);
  return true;
}

using qmfveval::ms_since;


// The second mode, 1:N from the database: the first `enrol` extracted
// captures of each finger (in file name order) are merged and stored with
// QMFVDBSet in a fresh database file, inside one transaction; every other
// capture is identified with QMFVDBIdentify. A probe counts as identified
// when the result is above 0 (the id is then written), correctly when the
// id is its own finger's.
struct DbModeResult {
  // Counts only fingers with at least one usable template, and equals enrolled + refused after a
  // full run.
  size_t fingers = 0;
  size_t enrolled = 0;         // fingers stored
  size_t refused = 0;          // fingers whose merge or store was refused
  // Each probe falls into exactly one of the three counters below, so they add up to this one.
  size_t probes = 0;
  size_t correct = 0;
  size_t wrong = 0;
  size_t none = 0;
  double enrol_ms = 0;         // per finger
  double identify_ms = 0;      // per probe
};

DbModeResult run_db_mode(const Options& opt, const std::vector<Capture>& caps) {
  DbModeResult r;
  std::remove(opt.db.c_str());
  QMFVEngine* h = QMFVInit(opt.width, opt.height, opt.db.c_str());
  if (h == nullptr) return r;
  std::map<std::string, std::vector<const Capture*>> by_finger;
  for (const Capture& c : caps)
    if (!c.tmpl.empty()) by_finger[c.finger].push_back(&c);
  r.fingers = by_finger.size();
  std::map<std::string, std::string> id_of;  // finger -> user id
  std::vector<std::pair<const Capture*, std::string>> probes;
  auto t0 = std::chrono::steady_clock::now();
  QMFVDBBegin(h);
  qmfvtool::Progress progress;
  int n = 0;
  for (const auto& [finger, list] : by_finger) {
    std::string id = "f";
    id += std::to_string(n++);
    const size_t k = std::min(list.size(), static_cast<size_t>(opt.enrol));
    std::vector<const unsigned char*> t;
    for (size_t i = 0; i < k; ++i) t.push_back(list[i]->tmpl.data());
    const int s = k > 0 ? QMFVDBSet(h, id.c_str(), t.data(), static_cast<int>(k)) : -1;
    if (s == 1) {
      ++r.enrolled;
      id_of[finger] = id;
    } else {
      ++r.refused;
    }
    for (size_t i = k; i < list.size(); ++i) probes.emplace_back(list[i], id);
    char line[80];
    std::snprintf(line, sizeof line, "enrolled %d / %zu fingers", n, by_finger.size());
    progress.update(line, static_cast<size_t>(n) == by_finger.size());
  }
  QMFVDBCommit(h);
  r.enrol_ms = r.fingers ? ms_since(t0) / static_cast<double>(r.fingers) : 0;
  t0 = std::chrono::steady_clock::now();
  for (const auto& [c, own] : probes) {
    char out[40] = {};
    const int s = QMFVDBIdentify(h, c->tmpl.data(), out, opt.threshold, opt.accept);
    ++r.probes;
    if (s > 0 && out == own)
      ++r.correct;
    else if (s > 0)
      ++r.wrong;
    else
      ++r.none;
    if (r.probes % 20 == 0 || r.probes == probes.size()) {
      char line[80];
      std::snprintf(line, sizeof line, "identified %zu / %zu probes", r.probes, probes.size());
      progress.update(line, r.probes == probes.size());
    }
  }
  r.identify_ms = r.probes ? ms_since(t0) / static_cast<double>(r.probes) : 0;
  QMFVFinal(h);
  if (!opt.keep_db) std::remove(opt.db.c_str());
  return r;
}

void print_db_mode(FILE* out, const Options& opt, const DbModeResult& r) {
  // Percent that one probe stands for, or 0 without probes, which avoids a division by zero. With
  // 40 probes it is 2.5, so 38 correct ones print as 95.00 %; the JSON branch divides by 100 again
  // and gives the fraction 0.95.
  const double p = r.probes ? 100.0 / static_cast<double>(r.probes) : 0.0;
  if (opt.json) {
    std::fprintf(out,
                 "{\n  \"mode\": \"database\",\n  \"enrol_captures\": %d,\n  \"threshold\": %d,\n"
                 "  \"accept\": %d,\n  \"fingers\": %zu,\n  \"enrolled\": %zu,\n  \"refused\": %zu,\n"
                 "  \"probes\": %zu,\n  \"correct\": %zu,\n  \"wrong\": %zu,\n  \"none\": %zu,\n"
                 "  \"identification_rate\": %.6g,\n  \"wrong_share\": %.6g,\n"
                 "  \"enrol_ms_per_finger\": %.4g,\n  \"identify_ms_per_probe\": %.4g\n}\n",
                 opt.enrol, opt.threshold, opt.accept, r.fingers, r.enrolled, r.refused, r.probes,
                 r.correct, r.wrong, r.none, p * static_cast<double>(r.correct) / 100.0,
                 p * static_cast<double>(r.wrong) / 100.0, r.enrol_ms, r.identify_ms);
    return;
  }
  std::fprintf(out, "Identification report (1:N from the database)\n");
  std::fprintf(out, "  fingers: %zu; enrolled from their first %d captures: %zu; refused: %zu\n",
               r.fingers, opt.enrol, r.enrolled, r.refused);
  std::fprintf(out, "  probes (the other captures): %zu; QMFVDBIdentify threshold %d, accept %d\n",
               r.probes, opt.threshold, opt.accept);
  std::fprintf(out, "  identified correctly: %zu (%.2f %%)\n", r.correct, p * r.correct);
  std::fprintf(out, "  identified wrongly:   %zu (%.2f %%)\n", r.wrong, p * r.wrong);
  std::fprintf(out, "  not identified:       %zu (%.2f %%)\n", r.none, p * r.none);
  std::fprintf(out, "  enrolment: %.2f ms per finger; identification: %.3f ms per probe\n",
               r.enrol_ms, r.identify_ms);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, opt)) {
    usage(stderr);
    return 2;
  }
  std::vector<Capture> caps;
  for (const std::string& folder : opt.folders) {
    std::vector<std::string> files;
    if (!list_bitmaps(folder, files)) {
      std::fprintf(stderr, "fvaccuracy: cannot read folder %s\n", folder.c_str());
      return 1;
    }
    for (const std::string& f : files) {
      Capture c;
      c.path = f;
      c.finger = folder + "/" + qmfveval::finger_of(f);
      caps.push_back(std::move(c));
    }
  }
  if (caps.empty()) {
    std::fprintf(stderr, "fvaccuracy: no .bmp files found\n");
    return 1;
  }

  qmfveval::EngineLog redirect(opt.log);
  if (!redirect.ok()) {
    std::fprintf(stderr, "fvaccuracy: cannot create log %s\n", opt.log.c_str());
    return 1;
  }
  FILE* out = redirect.out();

  // The report needs no database: an in-memory one leaves no file behind.
  QMFVEngine* h = QMFVInit(opt.width, opt.height, ":memory:");
  if (h == nullptr) {
    std::fprintf(stderr, "fvaccuracy: cannot create the engine\n");
    return 1;
  }
  const int size = QMFVGetTemplateSize(h, nullptr);

  // Extraction.
  qmfvtool::Progress progress;
  std::map<int, int> failures;
  double extract_ms = 0;
  size_t enrolled = 0;
  for (size_t i = 0; i < caps.size(); ++i) {
    Capture& c = caps[i];
    c.tmpl.assign(static_cast<size_t>(size), 0);
    const auto t0 = std::chrono::steady_clock::now();
    c.result = QMFVExtractFromFile(h, c.path.c_str(), nullptr, c.tmpl.data());
    extract_ms += ms_since(t0);
    if (c.result == size) {
      ++enrolled;
    } else {
      ++failures[c.result];
      c.tmpl.clear();
    }
    if ((i + 1) % 50 == 0 || i + 1 == caps.size()) {
      char line[80];
      std::snprintf(line, sizeof line, "extracted %zu / %zu", i + 1, caps.size());
      progress.update(line, i + 1 == caps.size());
    }
  }

  std::map<std::string, int> per_finger;
  std::map<std::string, int> enrolled_per_finger;
  for (const Capture& c : caps) {
    ++per_finger[c.finger];
    if (!c.tmpl.empty()) ++enrolled_per_finger[c.finger];
  }
  size_t fingers_without_template = 0;
  for (const auto& [f, n] : per_finger)
    if (enrolled_per_finger[f] == 0) ++fingers_without_template;

  if (opt.db_mode) {
    QMFVFinal(h);
    print_db_mode(out, opt, run_db_mode(opt, caps));
    std::fflush(out);
    return 0;
  }

  // All pairs.
  qmfveval::ScoreSet scores;
  std::vector<const Capture*> ok;
  for (const Capture& c : caps)
    if (!c.tmpl.empty()) ok.push_back(&c);
  const size_t pairs = ok.size() * (ok.size() > 0 ? ok.size() - 1 : 0) / 2;
  size_t done = 0;
  const auto tv = std::chrono::steady_clock::now();
  for (size_t i = 0; i < ok.size(); ++i) {
    for (size_t j = i + 1; j < ok.size(); ++j) {
      const int s = QMFVVerify(h, ok[i]->tmpl.data(), ok[j]->tmpl.data());
      (ok[i]->finger == ok[j]->finger ? scores.genuine : scores.impostor).push_back(s);
      ++done;
    }
    char line[80];
    std::snprintf(line, sizeof line, "compared %zu / %zu pairs", done, pairs);
    progress.update(line, i + 1 == ok.size());
  }
  const double verify_ms = ms_since(tv);
  QMFVFinal(h);

  const qmfveval::Accuracy acc = qmfveval::compute_accuracy(scores);
  const std::string det_data = opt.det + ".dat";
  const std::string det_png = opt.det + ".png";
  const std::string title = opt.title.empty() ? "DET curve" : opt.title;
  const std::string det_error = qmfveval::write_det(acc, det_data, det_png, title);
  if (!det_error.empty()) std::fprintf(stderr, "fvaccuracy: %s\n", det_error.c_str());

  const double fte = static_cast<double>(caps.size() - enrolled) / static_cast<double>(caps.size());
  const double per_extract = extract_ms / static_cast<double>(caps.size());
  const double per_verify_us = pairs ? 1000.0 * verify_ms / static_cast<double>(pairs) : 0.0;
  if (opt.json) {
    std::fprintf(out, "{\n  \"captures\": %zu,\n  \"fingers\": %zu,\n", caps.size(), per_finger.size());
    std::fprintf(out, "  \"enrolled\": %zu,\n  \"failure_to_enrol\": %.6g,\n", enrolled, fte);
    std::fprintf(out, "  \"fingers_without_template\": %zu,\n", fingers_without_template);
    std::fprintf(out, "  \"failures\": {");
    bool first = true;
    for (const auto& [code, n] : failures) {
      std::fprintf(out, "%s\"%d\": %d", first ? "" : ", ", code, n);
      first = false;
    }
    std::fprintf(out, "},\n");
    std::fprintf(out, "  \"extract_ms_mean\": %.4g,\n  \"verify_us_mean\": %.4g,\n", per_extract,
                 per_verify_us);
    std::fprintf(out, "  \"det_data\": %s,\n  \"det_picture\": %s,\n",
                 qmfveval::json_string(det_data).c_str(),
                 det_error.empty() ? qmfveval::json_string(det_png).c_str() : "null");
    std::fprintf(out, "  \"accuracy\": %s\n}\n", qmfveval::to_json(acc, 2).c_str());
  } else {
    std::fprintf(out, "Accuracy report\n");
    std::fprintf(out, "  captures: %zu of %zu fingers (%zu folder%s)\n", caps.size(), per_finger.size(),
                 opt.folders.size(), opt.folders.size() == 1 ? "" : "s");
    std::fprintf(out, "  failure to enrol: %zu of %zu captures (%.3f %%); fingers without any template: %zu\n",
                 caps.size() - enrolled, caps.size(), 100.0 * fte, fingers_without_template);
    for (const auto& [code, n] : failures) std::fprintf(out, "    result %d: %d captures\n", code, n);
    std::fprintf(out, "  extraction: %.3f ms per capture; verification: %.2f us per pair\n", per_extract,
                 per_verify_us);
    std::fputs(qmfveval::describe(acc).c_str(), out);
    std::fprintf(out, "  DET curve: %s", det_data.c_str());
    if (det_error.empty()) std::fprintf(out, ", picture %s", det_png.c_str());
    std::fprintf(out, "\n");
  }
  std::fflush(out);
  return 0;
}
