/*
 * Turns the shared options into engine settings and supplies the steps the subcommands have in
 * common. The sensor size and profile in globals() feed make_engine and load_frame, so
 * parse_sensor has to run before either. A picture goes through load_frame to become a frame and
 * through extract to become a template; a user store goes through check_store before open_store
 * builds an engine on it. Errors that end a command leave as Failure with an exit code. Notes,
 * JSON, the progress bar and engine diagnostics share one mutex, so lines from several threads do
 * not mix.
 */
#include "common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

namespace qmfvcli {

namespace {

// Not recursive: code holding it must not call note() or anything in the engine that may emit a
// diagnostic, because the sink takes the same lock.
std::mutex g_out_mutex;
// Null unless setup_diagnostics opened a log. Nothing here closes it, which is why the sink
// flushes after each line.
FILE* g_log = nullptr;

void diagnostics_sink(void*, int level, const char* subsystem, const char* line) {
  static const char* const kLevel[] = {"info", "warning", "error"};
  // A level outside 0..2 is labelled "info" instead of indexing past the table.
  const char* lv = (level >= 0 && level <= 2) ? kLevel[level] : "info";
  std::lock_guard<std::mutex> lock(g_out_mutex);
  if (g_log != nullptr) {
    std::fprintf(g_log, "%s %s: %s\n", lv, subsystem, line);
    std::fflush(g_log);
  }
  if (globals().verbose) std::fprintf(stderr, "qmfv[%s] %s\n", subsystem, line);
}

// Also false when stat fails for another reason, such as a folder that may not be searched; `st`
// is meaningful only after true.
bool file_exists(const std::string& p, struct stat& st) { return stat(p.c_str(), &st) == 0; }

}  // namespace

std::string error_line(const std::string& message, int engine_code) {
  std::string s = "qmfv: " + message;
  // Engine codes of 0 and below are appended; Failure's default of 1 therefore prints the message
  // alone.
  if (engine_code <= 0) s += " (engine code " + std::to_string(engine_code) + ": " + QMFVErrorText(engine_code) + ")";
  return s;
}

Globals& globals() {
  // Built on the first call. Access is not locked, so options should be settled before worker
  // threads start reading them.
  static Globals g;
  return g;
}

void parse_sensor() {
  Globals& g = globals();
  if (g.sensor.empty()) return;
  int w = 0, h = 0;
  char tail = 0;
  // The trailing %c detects leftovers: "320x240" converts two items and passes, "320x240px"
  // converts three and "320" one, and both are refused. The stored size changes only after the
  // whole check.
  if (std::sscanf(g.sensor.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || h < 1 || w > 32768 || h > 32768)
    throw Failure(kExitUsage, "--sensor needs WIDTHxHEIGHT (for example 320x240), not '" + g.sensor + "'");
  g.width = w;
  g.height = h;
}

void setup_diagnostics() {
  Globals& g = globals();
  if (!g.log.empty()) {
    // Opened before the callback is installed below, since the sink reads g_log; appending keeps
    // the lines of earlier runs.
    g_log = std::fopen(g.log.c_str(), "a");
    if (g_log == nullptr)
      throw Failure(kExitUsage, "cannot open the log file " + g.log + ": " + std::strerror(errno));
  }
  if (g_log != nullptr || g.verbose)
    QMFVSetDiagnostics(QMFV_DIAGNOSTICS_CALLBACK, diagnostics_sink, nullptr);
  else
    QMFVSetDiagnostics(QMFV_DIAGNOSTICS_OFF, nullptr, nullptr);
}

void note(const std::string& line) {
  if (globals().quiet) return;
  std::lock_guard<std::mutex> lock(g_out_mutex);
  std::fprintf(stderr, "qmfv: %s\n", line.c_str());
}

void print_json(const nlohmann::json& j) {
  // Paths are raw bytes and may not be valid UTF-8; with the replace handler such bytes become a
  // replacement character instead of making dump() throw.
  const std::string s = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard<std::mutex> lock(g_out_mutex);
  std::fputs(s.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Progress::Progress(std::string label, size_t total)
    : label_(std::move(label)),
      total_(total),
      enabled_(!globals().quiet && isatty(2) == 1),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() { finish(); }

void Progress::step(size_t done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(g_out_mutex);
  if (now - start_ < std::chrono::seconds(1)) return;
  // At most one redraw per 100 ms, except for the last step, so the bar can reach its end.
  if (drawn_ && now - last_ < std::chrono::milliseconds(100) && done < total_) return;
  last_ = now;
  drawn_ = true;
  const int width = 30;
  // 50 of 200 gives 7.5, cut to 7 '#' and padded with 23 dots. A total of 0 shows a full bar and
  // avoids the division.
  const int fill = total_ ? static_cast<int>(static_cast<double>(done) * width / static_cast<double>(total_)) : width;
  std::string bar(static_cast<size_t>(std::min(fill, width)), '#');
  bar.resize(width, '.');
  std::fprintf(stderr, "\r%s [%s] %zu / %zu", label_.c_str(), bar.c_str(), done, total_);
  std::fflush(stderr);
}

// May run twice, as the destructor calls it again: the line is erased only if a bar is still
// drawn, and clearing enabled_ makes later steps do nothing.
void Progress::finish() {
  std::lock_guard<std::mutex> lock(g_out_mutex);
  if (drawn_) std::fprintf(stderr, "\r\033[K");
  drawn_ = false;
  enabled_ = false;
}

Engine make_engine(const std::string& db) {
  Engine h(QMFVInit(globals().width, globals().height, db.c_str()));
  if (!h) throw Failure(kExitEngine, "cannot create the engine (out of memory)", QMFV_ERR_MEMORY);
  const std::string& profile = globals().sensor_profile;
  // Throwing here still closes the engine, because `h` already owns it.
  if (!profile.empty() && QMFVSetSensorProfile(h.get(), profile.c_str()) < 0)
    throw Failure(kExitUsage, "--sensor-profile needs default or auto, not '" + profile + "'");
  return h;
}

// `out` is written only on success. Worker threads need this form: an exception leaving a
// std::thread would end the process.
bool load_frame(const std::string& path, GreyImage& out, std::string& error) {
  GreyImage img;
  if (!read_image(path, img, error)) return false;
  const Globals& g = globals();
  if (img.width != g.width || img.height != g.height) {
    if (!g.fit) {
      error = path + ": image is " + std::to_string(img.width) + "x" + std::to_string(img.height) +
              " but the sensor is " + std::to_string(g.width) + "x" + std::to_string(g.height) +
              " (use --sensor " + std::to_string(img.width) + "x" + std::to_string(img.height) +
              " or --fit to scale)";
      return false;
    }
    note(path + ": scaled " + std::to_string(img.width) + "x" + std::to_string(img.height) + " to " +
         std::to_string(g.width) + "x" + std::to_string(g.height) + " (--fit, area averaging)");
    img = fit_image(img, g.width, g.height);
  }
  out = std::move(img);
  return true;
}

GreyImage load_frame(const std::string& path) {
  GreyImage img;
  std::string error;
  if (!load_frame(path, img, error)) throw Failure(kExitInput, error);
  return img;
}

int extract(QMFVEngine* h, const GreyImage& frame, std::vector<unsigned char>& tmpl, FingerRegion* region) {
  std::vector<unsigned char> work(frame.pixels);
  tmpl.assign(QMFV_TEMPLATE_SIZE, 0);
  const int r = QMFVExtract(h, work.data(), region, tmpl.data());
  // An empty `tmpl` thus means "no template", a test callers can use without keeping the result
  // code.
  if (r != QMFV_TEMPLATE_SIZE) tmpl.clear();
  return r;
}

std::string extraction_failure(int code) {
  if ((code >= QMFV_ERR_DETECT_FIRST && code <= QMFV_ERR_DETECT_LAST) ||
      code == QMFV_ERR_DETECT_REGION)
    return "no finger found";
  if (code == QMFV_ERR_LOW_QUALITY) return "vein quality too low";
  if (code == QMFV_ERR_IMAGE_SIZE) return "sensor size not supported by the detector";
  return "no template";
}

void check_user_id(const std::string& id) {
  // The length is counted in bytes, so an id with multi-byte characters reaches the limit sooner.
  if (id.empty() || id.size() > QMFV_MAX_USER_ID || id.find('=') != std::string::npos)
    throw Failure(kExitUsage,
                  "user id '" + id + "' refused: ids have 1 to " + std::to_string(QMFV_MAX_USER_ID) +
                      " characters and no '='",
                  QMFV_ERR_USER_ID);
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void check_store(const Store& s, bool must_exist) {
  // True when both options are missing and also when both are given.
  if (s.db.empty() == s.cache.empty())
    throw Failure(kExitUsage, "give either --db FILE or --cache FILE");
  struct stat st;
  const std::string& p = s.name();
  if (!file_exists(p, st)) {
    if (must_exist) throw Failure(kExitEngine, (s.is_cache() ? "cache file " : "database ") + p + " does not exist");
    return;
  }
  if (S_ISDIR(st.st_mode)) throw Failure(kExitEngine, p + " is a folder, not a " + (s.is_cache() ? "cache file" : "database"));
  // An empty file passes, because SQLite treats it as a new database.
  if (!s.is_cache() && st.st_size > 0) {
    // SQLite files start with this 16-byte header; anything else would be
    // reported by the engine only as failed queries.
    char head[16] = {};
    std::ifstream f(p, std::ios::binary);
    if (!f) throw Failure(kExitEngine, "cannot read the database " + p + ": " + std::strerror(errno));
    f.read(head, 16);
    // The text has 15 characters; comparing 16 bytes includes the terminating zero that belongs to
    // the header.
    if (f.gcount() != 16 || std::memcmp(head, "SQLite format 3", 16) != 0)
      throw Failure(kExitEngine, p + " is not a database");
  }
}

Engine open_store(const Store& s, bool must_exist) {
  check_store(s, must_exist);
  if (!s.is_cache()) {
    Engine h = make_engine(s.db);
    // A count of users proves the connection (a file that cannot be opened
    // or read gives -3 / -2).
    const int n = QMFVDBCount(h.get());
    if (n < 0) throw Failure(kExitEngine, "cannot open the database " + s.db, n);
    // A file whose users cannot be read (locked or damaged) makes the count
    // fail (-305); reading a row also tells a lock taken since (-2).
    const int r = QMFVDBCountByID(h.get(), "qmfv-open-check");
    if (r < 0) throw Failure(kExitEngine, "cannot read the database " + s.db + " (locked or damaged)", r);
    return h;
  }
  Engine h = make_engine();
  struct stat st;
  // A missing or empty cache file counts as a store without users, which matches the empty file
  // save_cache leaves for an empty cache.
  if (stat(s.cache.c_str(), &st) == 0 && st.st_size > 0) {
    const int n = QMFVCacheLoadFromFile(h.get(), s.cache.c_str());
    if (n < 0) throw Failure(kExitEngine, "cannot read the cache file " + s.cache, n);
  }
  return h;
}

void save_cache(QMFVEngine* h, const std::string& path) {
  // The temporary file sits beside the target, so the rename stays within one folder and a failed
  // write leaves the previous cache untouched.
  const std::string tmp = path + ".tmp";
  if (QMFVCacheCount(h) == 0) {
    // The engine writes nothing for an empty cache: leave an empty file.
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr || std::fclose(f) != 0)
      throw Failure(kExitEngine, "cannot write the cache file " + path + ": " + std::strerror(errno));
  } else {
    const int r = QMFVCacheSaveToFile(h, tmp.c_str());
    // A result of 0 is a failure too, reported as QMFV_ERR_FAIL.
    if (r <= 0) {
      unlink(tmp.c_str());
      throw Failure(kExitEngine, "cannot write the cache file " + path, r == 0 ? QMFV_ERR_FAIL : r);
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    // Kept before unlink, which may overwrite errno.
    const int err = errno;
    unlink(tmp.c_str());
    throw Failure(kExitEngine, "cannot write the cache file " + path + ": " + std::strerror(err));
  }
}

std::vector<UserEntry> list_users(QMFVEngine* h, const Store& s) {
  std::vector<UserEntry> users;
  // Captures nothing, so it converts to the plain function pointer the engine takes; the list
  // arrives through `ctx`. Id and template are copied, so the entries stay usable after the engine
  // is closed. A size of 0 or less gives an empty template.
  auto cb = [](QMFVEngine* eh, int, const char* id, const unsigned char* t, int, void* ctx) -> int {
    auto* v = static_cast<std::vector<UserEntry>*>(ctx);
    const int size = QMFVGetTemplateSize(eh, t);
    v->push_back({id, std::vector<unsigned char>(t, t + (size > 0 ? size : 0))});
    return 0;
  };
  const int r = s.is_cache() ? QMFVCacheForAll(h, cb, &users) : QMFVDBForAll(h, cb, &users);
  if (r < 0) throw Failure(kExitEngine, "cannot list the users of " + s.name(), r);
  return users;
}

}  // namespace qmfvcli
