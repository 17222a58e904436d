// qmfv eval: the accuracy report over folders of captures. Every capture is
// extracted and every unordered pair of templates compared once with
// QMFVVerify (the earlier capture, in path order, as the registered one).
// The work is spread over threads, one engine handle each; every result
// lands in a slot fixed by the capture or pair, so the report is the same
// for any thread count.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "accuracy.h"
#include "commands.h"
#include "common.h"

namespace qmfvcli {

namespace {

using nlohmann::json;

// Filled by the option parser and read-only during the run. `threads` of 0 or less means all
// cores, and an empty `db` switches the 1:N mode off.
struct EvalOptions {
  std::vector<std::string> dirs;
  std::string pattern = "name";
  int threads = 0;
  std::string det = "det";
  std::string title;
  int threshold = kDefaultThreshold;
  bool no_timings = false;
  bool no_picture = false;
  // The 1:N database mode.
  std::string db;
  int enrol = 3;
  int db_threshold = 60;
  int db_accept = 95;
  bool keep_db = false;
};

// Path and finger are set while the folders are scanned; code and template are filled later by
// whichever worker draws this capture. `tmpl` stays empty when the extraction gave none.
struct Capture {
  std::string path;
  std::string finger;
  int code = 0;            // extraction result; 1 for an unreadable image
  std::vector<unsigned char> tmpl;
};

// Image files under `dir`, recursively, as paths relative to it, sorted.
void list_images(const std::string& dir, const std::string& rel, std::vector<std::string>& out, int depth) {
  DIR* d = opendir((rel.empty() ? dir : dir + "/" + rel).c_str());
  // A folder that cannot be opened contributes nothing and does not stop the scan; if it is the
  // top folder, run_eval reports it as having no images.
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  // readdir returns names in no fixed order. Sorting at each level makes the capture order
  // repeatable, and that order decides which template of a pair is the registered one, who wins
  // ties and which captures are enrolled.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string r = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    // stat follows links, so a dangling link is skipped here.
    if (stat((dir + "/" + r).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The depth limit ends the recursion when a link points back to a parent folder.
      if (depth < 16) list_images(dir, r, out, depth + 1);
    } else if (has_image_extension(n)) {
      out.push_back(r);
    }
  }
}

// The finger a capture belongs to, from its path relative to its folder:
// "name" -- the file name without extension up to its last "_";
// "folder" -- the folder the file is in; otherwise a regular expression
// whose first group (searched in the relative path) names the finger.
bool finger_name(const std::string& pattern, const std::regex* re, const std::string& rel, std::string& out) {
  // `re` may be null for "name" and "folder"; any other pattern dereferences it, so the caller
  // must have compiled it first.
  if (pattern == "name") {
    out = qmfveval::finger_of(rel);
    return true;
  }
  if (pattern == "folder") {
    const size_t slash = rel.find_last_of('/');
    // A file directly in the given folder has no folder name below it and is left out. For
    // "a/b/c.png" the finger is "a/b", the whole path of the folder.
    if (slash == std::string::npos) return false;
    out = rel.substr(0, slash);
    return true;
  }
  std::smatch m;
  // An optional group that took no part in the match also names no finger. With p(\d+) the path
  // "p12/3.png" yields "12".
  if (!std::regex_search(rel, m, *re) || m.size() < 2 || !m[1].matched) return false;
  out = m[1].str();
  return true;
}

// Position of pair (i, j) when the rows of the upper triangle are laid end to end; needs i < j <
// n. For n = 4 row 0 fills slots 0 to 2, (1, 2) gives 1 * 6 / 2 + 0 = 3 and (2, 3) gives 2 * 5 / 2
// + 0 = 5, the last of 6. The product is even for any i, so the halving is exact.
size_t pair_index(size_t i, size_t j, size_t n) { return i * (2 * n - i - 1) / 2 + (j - i - 1); }

// Runs fn(k) for k in 0..count-1 on `handles.size()` threads, one handle each.
template <typename Fn>
void parallel(std::vector<Engine>& handles, size_t count, Progress& progress, Fn fn) {
  // `next` hands out each index once and `done` counts finished items, which may complete in
  // another order. Calls of fn overlap, so fn may write only to the slot of its own k. It should
  // record errors there too: an exception on a pool thread would end the process.
  std::atomic<size_t> next{0}, done{0};
  auto worker = [&](QMFVEngine* h) {
    for (size_t k; (k = next.fetch_add(1)) < count;) {
      fn(h, k);
      progress.step(done.fetch_add(1) + 1);
    }
  };
  std::vector<std::thread> pool;
  // The calling thread works with handle 0, so the pool starts at 1 and `handles` must not be
  // empty. No handle is used by two threads at once.
  for (size_t t = 1; t < handles.size(); ++t) pool.emplace_back(worker, handles[t].get());
  worker(handles[0].get());
  // The workers hold references to the counters, fn and progress, so they have to end before this
  // function returns.
  for (std::thread& t : pool) t.join();
  progress.finish();
}

// The 1:N database mode: the first `enrol` templates of each finger (in
// path order) are merged and stored with QMFVDBSet in a fresh database file,
// in one transaction; every other template is identified with
// QMFVDBIdentify. A probe is identified when the result is above 0,
// correctly when the id is its own finger's.
struct DbResult {
  // Enrolled and refused add up to fingers; correct, wrong and none add up to probes. The times
  // are means, per finger and per probe.
  size_t fingers = 0, enrolled = 0, refused = 0, probes = 0, correct = 0, wrong = 0, none = 0;
  double enrol_ms = 0, identify_ms = 0;
};

DbResult run_db_mode(const EvalOptions& o, const std::vector<Capture>& caps) {
  DbResult r;
  // Whatever file had this name is deleted first, so the option must not name a database worth
  // keeping.
  std::remove(o.db.c_str());
  Engine h = make_engine(o.db);
  // make_engine notices only a null handle; a query is what shows that the database can be used.
  if (QMFVDBCountByID(h.get(), "qmfv-open-check") < 0) throw Failure(kExitEngine, "cannot create the database " + o.db);
  // The map's sorted keys give the fingers the same numbers on each run. The pointers refer into
  // `caps`, which must not change while they are in use.
  std::map<std::string, std::vector<const Capture*>> by_finger;
  for (const Capture& c : caps)
    if (!c.tmpl.empty()) by_finger[c.finger].push_back(&c);
  r.fingers = by_finger.size();
  std::vector<std::pair<const Capture*, std::string>> probes;
  auto t0 = std::chrono::steady_clock::now();
  // One transaction for all enrolments avoids a separate commit per finger, which would dominate
  // the enrolment time.
  QMFVDBBegin(h.get());
  int n = 0;
  for (const auto& [finger, list] : by_finger) {
    // Finger names are paths and could be too long for an id or contain '='; a short number always
    // fits.
    const std::string id = "f" + std::to_string(n++);
    // With `enrol` 3, a finger with 5 templates enrols 3 and leaves 2 probes, while one with 2
    // enrols both and leaves none. Values below 1 count as 1.
    const size_t k = std::min(list.size(), static_cast<size_t>(std::max(o.enrol, 1)));
    std::vector<const unsigned char*> t;
    for (size_t i = 0; i < k; ++i) t.push_back(list[i]->tmpl.data());
    if (QMFVDBSet(h.get(), id.c_str(), t.data(), static_cast<int>(k)) >= 0)
      ++r.enrolled;
    else
      ++r.refused;
    // Probes are added even when the finger was refused. Its id is then not stored, so they end up
    // as wrong or not identified.
    for (size_t i = k; i < list.size(); ++i) probes.emplace_back(list[i], id);
  }
  if (QMFVDBCommit(h.get()) != 0) throw Failure(kExitEngine, "cannot commit the enrolments into " + o.db);
  r.enrol_ms = r.fingers ? ms_since(t0) / static_cast<double>(r.fingers) : 0;
  t0 = std::chrono::steady_clock::now();
  Progress progress("identify", probes.size());
  for (const auto& [c, own] : probes) {
    // Room for an id of 39 characters and its terminating zero.
    char out[40] = {};
    const int s = QMFVDBIdentify(h.get(), c->tmpl.data(), out, o.db_threshold, o.db_accept);
    ++r.probes;
    if (s > 0 && own == out)
      ++r.correct;
    else if (s > 0)
      ++r.wrong;
    else
      ++r.none;
    progress.step(r.probes);
  }
  progress.finish();
  r.identify_ms = r.probes ? ms_since(t0) / static_cast<double>(r.probes) : 0;
  // The engine is closed before its file is deleted.
  h.reset();
  if (!o.keep_db) std::remove(o.db.c_str());
  return r;
}

std::string pct(double share) {
  char buf[32];
  // `share` is a fraction: 0.0123 prints as "1.23 %".
  std::snprintf(buf, sizeof buf, "%.4g %%", 100.0 * share);
  return buf;
}

// Runs in phases that depend on each other: collect the captures, extract templates in parallel,
// compare all pairs in parallel, then derive error rates, rank-1 and the DET files from the stored
// scores on one thread. The 1:N mode follows if asked for, and the report comes last, as JSON or
// text. A capture that fails is counted and the run goes on; an unusable pattern or folder ends
// it.
int run_eval(const EvalOptions& o) {
  std::unique_ptr<std::regex> re;
  if (o.pattern != "name" && o.pattern != "folder") {
    try {
      // Compiled before any folder is read, so a bad pattern is reported at once.
      re = std::make_unique<std::regex>(o.pattern);
    } catch (const std::regex_error& e) {
      throw Failure(kExitUsage, "--pattern '" + o.pattern + "' is not a regular expression: " + e.what());
    }
    if (re->mark_count() < 1) throw Failure(kExitUsage, "--pattern needs a group (...) that names the finger");
  }
  std::vector<Capture> caps;
  size_t unnamed = 0;
  for (const std::string& dir : o.dirs) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw Failure(kExitInput, dir + ": not a folder");
    std::vector<std::string> files;
    list_images(dir, "", files, 0);
    if (files.empty()) throw Failure(kExitInput, dir + ": no images (.bmp, .png, .jpg, .jpeg, .pgm) in this folder");
    for (const std::string& rel : files) {
      std::string finger;
      if (!finger_name(o.pattern, re.get(), rel, finger)) {
        ++unnamed;
        continue;
      }
      Capture c;
      c.path = dir + "/" + rel;
      // The folder is part of the finger's identity: p1_1.png in two given folders belongs to two
      // fingers, and their comparison is an impostor pair.
      c.finger = dir + "/" + finger;
      caps.push_back(std::move(c));
    }
  }
  if (unnamed) note(std::to_string(unnamed) + " image(s) left out: --pattern names no finger for them");
  if (caps.empty()) throw Failure(kExitInput, "no captures to evaluate");

  // hardware_concurrency may return 0 when the count is unknown, hence the minimum of 1.
  unsigned threads = o.threads > 0 ? static_cast<unsigned>(o.threads) : std::max(1u, std::thread::hardware_concurrency());
  threads = std::min<unsigned>(threads, 256);
  // Handles are made before the threads start (creating one rebuilds
  // process-wide tables) and released after they end.
  std::vector<Engine> handles;
  for (unsigned t = 0; t < threads; ++t) handles.push_back(make_engine());

  const auto t_extract = std::chrono::steady_clock::now();
  {
    Progress progress("extract", caps.size());
    // `caps` keeps its size from here on, so workers can fill different elements without a lock.
    parallel(handles, caps.size(), progress, [&](QMFVEngine* h, size_t k) {
      Capture& c = caps[k];
      GreyImage img;
      std::string error;
      if (!load_frame(c.path, img, error)) {
        // 1 marks a picture that never reached the engine, which keeps it apart from extraction
        // results in the tally below.
        c.code = 1;
        note(error);
        return;
      }
      c.code = extract(h, img, c.tmpl);
    });
  }
  const double extract_ms = ms_since(t_extract);

  // Indices of the captures with a template, in capture order, so i < j here also means the
  // earlier capture comes first. The pair slots are numbered by positions in this list, not in
  // `caps`.
  std::vector<size_t> ok;
  std::map<int, size_t> failures;
  size_t unreadable = 0;
  std::map<std::string, size_t> per_finger, templates_per_finger;
  for (size_t k = 0; k < caps.size(); ++k) {
    ++per_finger[caps[k].finger];
    if (caps[k].code == QMFV_TEMPLATE_SIZE) {
      ok.push_back(k);
      ++templates_per_finger[caps[k].finger];
    } else if (caps[k].code == 1) {
      ++unreadable;
    } else {
      ++failures[caps[k].code];
    }
  }
  size_t fingers_without = 0;
  // Looking up a finger without templates inserts a 0 into templates_per_finger; the loop runs
  // over the other map, so its iteration is not disturbed.
  for (const auto& [f, n] : per_finger)
    if (templates_per_finger[f] == 0) ++fingers_without;

  const size_t n = ok.size();
  const size_t pairs = n > 1 ? n * (n - 1) / 2 : 0;
  // One byte per pair, growing with the square of the templates: 10,000 of them need about 50 MB.
  std::vector<uint8_t> scores(pairs, 0);
  const auto t_verify = std::chrono::steady_clock::now();
  {
    Progress progress("compare", n);
    // The unit of work is a whole row, and rows shrink from n - 1 comparisons to none. Handing
    // them out one by one keeps the threads evenly busy, where fixed equal blocks would not. Each
    // pair has its own byte, so no lock is needed.
    parallel(handles, n, progress, [&](QMFVEngine* h, size_t i) {
      const unsigned char* a = caps[ok[i]].tmpl.data();
      for (size_t j = i + 1; j < n; ++j) {
        const int s = QMFVVerify(h, a, caps[ok[j]].tmpl.data());
        // Negative engine results become 0, so a comparison that fails counts as the lowest score
        // instead of ending the run. The upper bound keeps the score within the range of the
        // thresholds.
        scores[pair_index(i, j, n)] = static_cast<uint8_t>(std::clamp(s, 0, 100));
      }
    });
  }
  const double verify_ms = ms_since(t_verify);
  // run_db_mode may create another engine later, and by then no worker handle is left.
  handles.clear();

  qmfveval::ScoreSet set;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      (caps[ok[i]].finger == caps[ok[j]].finger ? set.genuine : set.impostor).push_back(scores[pair_index(i, j, n)]);
  const qmfveval::Accuracy acc = qmfveval::compute_accuracy(set);

  // Rank-1: each template as a probe against all others; the best other
  // template (the earlier one on equal scores) must be of its finger.
  // Probes whose finger has no other template are not counted.
  size_t probes = 0, rank1 = 0;
  for (size_t i = 0; i < n; ++i) {
    // A finger with two templates guarantees a rival for this probe, so best_j below always names
    // a real other template.
    if (templates_per_finger[caps[ok[i]].finger] < 2) continue;
    ++probes;
    // Starting below 0 lets a score of 0 become the best, and the strict comparison keeps the
    // earlier template on a tie.
    int best = -1;
    size_t best_j = 0;
    for (size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      // Scores are stored with the smaller index first, so the pair is swapped when j comes before
      // i.
      const int s = scores[j < i ? pair_index(j, i, n) : pair_index(i, j, n)];
      if (s > best) {
        best = s;
        best_j = j;
      }
    }
    if (caps[ok[best_j]].finger == caps[ok[i]].finger) ++rank1;
  }
  const double rank1_rate = probes ? static_cast<double>(rank1) / static_cast<double>(probes) : 0.0;

  // Used as an index into acc.det. 101 lies above the highest score, so at that threshold nothing
  // matches.
  const int thr = std::clamp(o.threshold, 0, 101);
  const qmfveval::DetPoint op = acc.det[static_cast<size_t>(thr)];
  const std::string det_data = o.det + ".dat", det_png = o.det + ".png";
  std::string det_error;
  {
    const std::string title = o.title.empty() ? "qmfv eval: DET curve" : o.title;
    // An empty result means success. A failure is only noted and the report continues, because the
    // figures do not depend on the files; an empty picture path asks for the data alone.
    det_error = qmfveval::write_det(acc, det_data, o.no_picture ? std::string() : det_png, title, &op);
    if (!det_error.empty()) note("DET curve: " + det_error);
  }
  const bool have_picture = det_error.empty() && !o.no_picture;
  DbResult dbr;
  if (!o.db.empty()) dbr = run_db_mode(o, caps);
  auto share = [](size_t k, size_t of) { return of ? static_cast<double>(k) / static_cast<double>(of) : 0.0; };
  // Unreadable pictures and failed extractions both count: 97 templates from 100 captures give
  // 0.03. The check for empty `caps` above rules out a division by zero.
  const double fta = static_cast<double>(caps.size() - n) / static_cast<double>(caps.size());

  if (globals().json) {
    json by_code = json::array();
    for (const auto& [code, count] : failures)
      by_code.push_back(json{{"code", code}, {"text", QMFVErrorText(code)}, {"captures", count}});
    // to_json returns text; parsing it again nests the figures as an object instead of a quoted
    // string.
    json j{{"command", "eval"},
           {"captures", caps.size()},
           {"fingers", per_finger.size()},
           {"folders", o.dirs.size()},
           {"templates", n},
           {"failure_to_acquire", {{"rate", fta}, {"captures", caps.size() - n}, {"unreadable", unreadable},
                                   {"by_code", by_code}, {"fingers_without_template", fingers_without}}},
           {"genuine_pairs", set.genuine.size()},
           {"impostor_pairs", set.impostor.size()},
           {"accuracy", json::parse(qmfveval::to_json(acc, 0))},
           {"rank1", {{"probes", probes}, {"correct", rank1}, {"rate", rank1_rate}}},
           {"operating_point", {{"threshold", thr}, {"fmr", op.fmr}, {"fnmr", op.fnmr}}},
           {"det_data", det_data},
           {"det_picture", have_picture ? json(det_png) : json(nullptr)}};
    if (!o.db.empty()) {
      j["database"] = {{"enrol_captures", o.enrol}, {"threshold", o.db_threshold}, {"accept", o.db_accept},
                       {"fingers", dbr.fingers}, {"enrolled", dbr.enrolled}, {"refused", dbr.refused},
                       {"probes", dbr.probes}, {"correct", dbr.correct}, {"wrong", dbr.wrong}, {"none", dbr.none},
                       {"identification_rate", share(dbr.correct, dbr.probes)},
                       {"wrong_share", share(dbr.wrong, dbr.probes)}};
      if (!o.no_timings) {
        j["database"]["enrol_ms_per_finger"] = dbr.enrol_ms;
        j["database"]["identify_ms_per_probe"] = dbr.identify_ms;
      }
    }
    // Elapsed time is multiplied by the threads to estimate the cost on one: 1000 ms on 4 threads
    // over 200 captures is 20 ms per capture. The pair figure is in microseconds, hence the factor
    // 1000.
    if (!o.no_timings)
      j["timings"] = {{"threads", threads},
                      {"extract_ms", extract_ms},
                      {"compare_ms", verify_ms},
                      {"extract_ms_per_capture", extract_ms * threads / static_cast<double>(caps.size())},
                      {"verify_us_per_pair", pairs ? 1000.0 * verify_ms * threads / static_cast<double>(pairs) : 0.0}};
    print_json(j);
    return kExitOk;
  }
  // The text form is built from the same variables as the JSON above, so a figure added to one
  // usually belongs in the other.
  std::printf("Accuracy report\n");
  std::printf("  captures: %zu of %zu fingers (%zu folder%s)\n", caps.size(), per_finger.size(), o.dirs.size(),
              o.dirs.size() == 1 ? "" : "s");
  std::printf("  failure to acquire: %zu of %zu captures (%s); fingers without any template: %zu\n", caps.size() - n,
              caps.size(), pct(fta).c_str(), fingers_without);
  for (const auto& [code, count] : failures)
    std::printf("    code %d (%s): %zu capture%s\n", code, QMFVErrorText(code), count, count == 1 ? "" : "s");
  if (unreadable) std::printf("    unreadable image: %zu capture%s\n", unreadable, unreadable == 1 ? "" : "s");
  std::fputs(qmfveval::describe(acc).c_str(), stdout);
  std::printf("  rank-1 identification: %zu of %zu probes (%s)\n", rank1, probes, pct(rank1_rate).c_str());
  std::printf("  operating point: threshold %d, FMR %s, FNMR %s\n", thr, pct(op.fmr).c_str(), pct(op.fnmr).c_str());
  std::printf("  DET curve: %s%s%s\n", det_data.c_str(), have_picture ? ", picture " : "",
              have_picture ? det_png.c_str() : "");
  if (!o.no_timings)
    std::printf("  time: %u thread%s, extraction %.0f ms (%.3f ms per capture and thread), comparison %.0f ms "
                "(%.2f us per pair and thread)\n",
                threads, threads == 1 ? "" : "s", extract_ms, extract_ms * threads / static_cast<double>(caps.size()),
                verify_ms, pairs ? 1000.0 * verify_ms * threads / static_cast<double>(pairs) : 0.0);
  if (!o.db.empty()) {
    std::printf("Identification (1:N from the database %s)\n", o.db.c_str());
    std::printf("  fingers: %zu; enrolled from their first %d captures: %zu; refused: %zu\n", dbr.fingers, o.enrol,
                dbr.enrolled, dbr.refused);
    std::printf("  probes (the other captures): %zu; QMFVDBIdentify threshold %d, accept %d\n", dbr.probes,
                o.db_threshold, o.db_accept);
    std::printf("  identified correctly: %zu (%s)\n", dbr.correct, pct(share(dbr.correct, dbr.probes)).c_str());
    std::printf("  identified wrongly:   %zu (%s)\n", dbr.wrong, pct(share(dbr.wrong, dbr.probes)).c_str());
    std::printf("  not identified:       %zu (%s)\n", dbr.none, pct(share(dbr.none, dbr.probes)).c_str());
    if (!o.no_timings)
      std::printf("  time: enrolment %.2f ms per finger, identification %.3f ms per probe\n", dbr.enrol_ms,
                  dbr.identify_ms);
  }
  return kExitOk;
}

}  // namespace

void register_eval(CLI::App& app, Runner& run) {
  // Parsing happens after this function has returned, so the options live in a shared object that
  // the callback and the runner keep alive.
  auto o = std::make_shared<EvalOptions>();
  CLI::App* ev = app.add_subcommand("eval", "Accuracy report over folders of captures (EER, FNMR at FMR, rank-1, DET)");
  ev->add_option("dirs", o->dirs, "Folders of captures (searched recursively)")->required();
  ev->add_option("--pattern", o->pattern,
                 "How a capture's finger is named: 'name' (file name up to its last '_'), 'folder' (the folder "
                 "it is in), or a regular expression whose first group, searched in the path below the folder, "
                 "names the finger")
      ->capture_default_str();
  ev->add_option("--threads", o->threads, "Threads (default: all cores)");
  ev->add_option("--det", o->det, "DET curve files PREFIX.dat and PREFIX.png")->capture_default_str();
  ev->add_option("--title", o->title, "Title of the DET picture");
  ev->add_option("--threshold", o->threshold, "Operating threshold marked on the DET picture")->capture_default_str();
  ev->add_flag("--no-timings", o->no_timings, "Leave the timings out (reports that compare equal run to run)");
  ev->add_flag("--no-picture", o->no_picture, "Write the DET data only, without running gnuplot");
  ev->add_option("--db", o->db,
                 "Also measure 1:N from a database: this file is made afresh, the first --enrol captures of each "
                 "finger enrolled, the others identified with the engine's database search (removed afterwards)");
  ev->add_option("--enrol", o->enrol, "Captures enrolled per finger in the database mode")->capture_default_str();
  ev->add_option("--db-threshold", o->db_threshold, "QMFVDBIdentify threshold")->capture_default_str();
  ev->add_option("--db-accept", o->db_accept, "QMFVDBIdentify accept score")->capture_default_str();
  ev->add_flag("--keep-db", o->keep_db, "Keep the database of the database mode");
  // The callback only stores the work; the caller runs it after parsing. `run` is held by
  // reference and must outlive the application's parse.
  ev->callback([o, &run] { run = [o] { return run_eval(*o); }; });
}

}  // namespace qmfvcli
