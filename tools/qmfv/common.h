// Shared pieces of the qmfv subcommands: global options, errors and exit
// codes, diagnostics routing, the progress bar, engine creation, image to
// sensor frame, and the user stores (database file or cache file).
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image.h"
#include "qmfv.h"

namespace qmfvcli {

// Exit codes, as grep uses them.
enum Exit : int {
  kExitOk = 0,         // success, or a match
  kExitNoMatch = 1,    // verify / identify: no match
  kExitUsage = 2,      // bad arguments
  kExitInput = 3,      // unreadable image, no finger, empty folder
  kExitEngine = 4,     // engine or database error
};

// The default decision threshold of verify, identify and enrol's agreement
// check: a score (QMFVVerify, 0..100) of at least this is a match. On the
// generated test fingers it gives the FMR documented in docs/cli.md.
constexpr int kDefaultThreshold = 75;

// An error that ends the command: one line on standard error and the exit
// code. `engine_code` is the engine's result code when the engine reported
// it (printed with its QMFVErrorText), or 1 (none).
struct Failure : std::runtime_error {
  Failure(int exit_code, std::string message, int engine_code = 1)
      : std::runtime_error(std::move(message)), exit(exit_code), code(engine_code) {}
  int exit;
  int code;
};

// The one line of an error: "qmfv: MESSAGE (engine code N: TEXT)".
std::string error_line(const std::string& message, int engine_code);

// Options every subcommand shares.
struct Globals {
  bool json = false;
  bool verbose = false;
  bool quiet = false;         // no progress bar, no notes on standard error
  std::string log;            // engine diagnostics to this file
  std::string sensor;         // "WxH"
  bool fit = false;           // scale images to the sensor size
  int width = 320;            // parsed sensor size
  int height = 240;
  std::string sensor_profile;
};

Globals& globals();

// Parses "--sensor WxH" into globals().width/height (throws a usage Failure).
void parse_sensor();

// Routes the engine's diagnostics: silent by default, standard error with
// --verbose, the --log file. Called once before any engine exists.
void setup_diagnostics();

// A note for the person at the terminal (standard error, not with --quiet).
void note(const std::string& line);

// Prints a JSON document (one line) on standard output.
void print_json(const nlohmann::json& j);

// Progress on standard error: drawn only when standard error is a terminal
// and the run has lasted more than a second; cleared at the end.
class Progress {
 public:
  Progress(std::string label, size_t total);
  ~Progress();
  void step(size_t done);  // thread-safe
  void finish();

 private:
  std::string label_;
  size_t total_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

// An engine handle (closed by the destructor).
struct EngineDeleter {
  void operator()(QMFVEngine* h) const { QMFVFinal(h); }
};
using Engine = std::unique_ptr<QMFVEngine, EngineDeleter>;

// An engine for the sensor size, with `db` as its database (":memory:" when
// none is needed). Throws an engine Failure when it cannot be made.
Engine make_engine(const std::string& db = ":memory:");

// Reads an image and makes it a sensor frame of the engine's size: a size
// that differs is an input Failure naming both sizes, or with --fit scaled
// by area averaging (with a note). Throws an input Failure on read errors.
GreyImage load_frame(const std::string& path);
// The same without throwing: false with `error` set.
bool load_frame(const std::string& path, GreyImage& out, std::string& error);

// Extracts a template from a sensor frame (a copy: the detector may stretch
// it). Returns the engine's result (701 on success); `tmpl` gets 701 bytes.
int extract(QMFVEngine* h, const GreyImage& frame, std::vector<unsigned char>& tmpl,
            FingerRegion* region = nullptr);

// A text for an extraction result that is not a template.
std::string extraction_failure(int code);

// Checks a user id as the engine stores ids (1 to 39 characters, no "=").
// Throws a usage Failure with the engine's code -5.
void check_user_id(const std::string& id);

// Milliseconds since t0.
double ms_since(std::chrono::steady_clock::time_point t0);

// The user store: a database file (--db) or a cache file (--cache).
struct Store {
  std::string db;
  std::string cache;
  bool is_cache() const { return !cache.empty(); }
  std::string name() const { return is_cache() ? cache : db; }
};

// Checks the store option pair (exactly one given) and, for reading
// commands, that the file exists and is of the right kind. Throws.
void check_store(const Store& s, bool must_exist);

// Opens an engine on the store: the database, or a fresh engine with the
// cache file loaded (when it exists). Throws on a damaged or unreadable file.
Engine open_store(const Store& s, bool must_exist);

// Writes the engine's cache to the cache file atomically (temporary file,
// then rename). Throws an engine Failure.
void save_cache(QMFVEngine* h, const std::string& path);

// The users of the store: ids with their (class) template.
struct UserEntry {
  std::string id;
  std::vector<unsigned char> tmpl;
};
std::vector<UserEntry> list_users(QMFVEngine* h, const Store& s);

}  // namespace qmfvcli
