// qmfv.hpp -- the C++ interface of the finger-vein engine.
//
// A header-only layer over the C interface of qmfv.h. It owns what the C
// functions hand out (engine handles, detectors) through RAII types, turns
// result codes into exceptions, and takes std::span / std::string_view and
// gives std::vector / std::string. Nothing here changes a result: every
// score, template and decision is the C function's.
//
//   qmfv::Engine engine(320, 240, "users.db");
//   qmfv::Template t = engine.extract(pixels);           // throws DetectionError
//   int score = engine.verify(enrolled, t);               // 0..100
//   engine.cache().set("alice", t);
//   for (const qmfv::Match& m : engine.cache().identify(t, 5)) ...
//
// Types
//   Error (code(), what() = context + the engine's text) and its subclasses
//   Template   the bytes of one engine template, with capture count and quality
//   Region     the finger region record of a detection, with the edge lines
//   Detection  code, region and the normalised images of one sensor image
//   Engine     owns a QMFVEngine handle (move-only)
//   Cache, Database   views of an engine's cache and database
//   VideoSession      one enrolment, verification or identification sequence
//   score_matrix()    the batch scorer: every probe against every gallery
//                     template over N threads with one engine per thread
//   score_pairs()     every unordered pair of one set (an evaluation)
//
// Threads: an Engine (and its views and sessions) is used by one thread at a
// time; separate engines run in parallel. Engines are created and released
// under one process-wide lock, because the library (re)builds process-wide
// tables while it creates and releases handles.
#pragma once

#include <qmfv.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qmfv {

// ---- Errors ---------------------------------------------------------------

// An engine result code as an exception. what() is "<context>: <text>
// (<code>)" with the text of QMFVErrorText.
class Error : public std::runtime_error {
 public:
  Error(int code, std::string_view context)
      : std::runtime_error(describe(code, context)), code_(code) {}
  int code() const noexcept { return code_; }
  // The engine's text for the code, without the context.
  std::string_view text() const noexcept { return QMFVErrorText(code_); }

 private:
  static std::string describe(int code, std::string_view context) {
    std::string s(context);
    if (!s.empty()) s += ": ";
    s += QMFVErrorText(code);
    s += " (" + std::to_string(code) + ")";
    return s;
  }
  int code_;
};

// The sensor image was refused: a detection code -401 ... -414, or -415 (a
// finger region the normaliser cannot cut out).
class DetectionError : public Error {
 public:
  using Error::Error;
};
// The capture's vein quality is below the engine's threshold (-440).
class QualityError : public Error {
 public:
  using Error::Error;
};
// A template that the engine cannot use: wrong size, a header that differs
// from the engine's, a capture count it does not produce (-1, -6).
class TemplateError : public Error {
 public:
  using Error::Error;
};
// A user id that cannot be stored (-5), or a user that is absent or already
// present where the call needs the opposite (-200, -300).
class UserError : public Error {
 public:
  using Error::Error;
};
// The template database failed: no connection, a query or write that did not
// complete, users that could not be read, a transaction SQLite rolled back
// (-2, -3 without database, -301, -302, -304, -305, -306).
class DatabaseError : public Error {
 public:
  using Error::Error;
};
// A video call that does not fit the prepared sequence (-7).
class VideoStateError : public Error {
 public:
  using Error::Error;
};
// The engine was made for a sensor size the detector does not support (-8).
class ImageSizeError : public Error {
 public:
  using Error::Error;
};

// Where a code came from: the same number means different things in
// different families (-1 is a header mismatch in verification, a refused
// merge in the database, a file that cannot be read in the cache).
enum class Family { general, cache, database, video };

// Throws the exception class that fits `code` in `family`.
[[noreturn]] inline void raise(int code, std::string_view context, Family family = Family::general) {
  if ((code >= QMFV_ERR_DETECT_FIRST && code <= QMFV_ERR_DETECT_LAST) || code == QMFV_ERR_DETECT_REGION)
    throw DetectionError(code, context);
  switch (code) {
    case QMFV_ERR_LOW_QUALITY: throw QualityError(code, context);
    case QMFV_ERR_TEMPLATE: throw TemplateError(code, context);
    case QMFV_ERR_USER_ID:
    case QMFV_ERR_USER:
    case QMFV_ERR_DB_USER: throw UserError(code, context);
    case QMFV_ERR_VIDEO_STATE: throw VideoStateError(code, context);
    case QMFV_ERR_IMAGE_SIZE: throw ImageSizeError(code, context);
    case QMFV_ERR_QUERY:
    case QMFV_ERR_DB_PREPARE:
    case QMFV_ERR_DB_INSERT:
    case QMFV_ERR_DB_BUFFER:
    case QMFV_ERR_DB_NOT_LOADED:
    case QMFV_ERR_DB_TXN_LOST: throw DatabaseError(code, context);
    default: break;
  }
  if (family == Family::database) throw DatabaseError(code, context);
  if (code == QMFV_ERR_FAIL && family == Family::general) throw TemplateError(code, context);
  throw Error(code, context);
}

// Returns `r` when it is not negative, else throws.
inline int check(int r, std::string_view context, Family family = Family::general) {
  if (r < 0) raise(r, context, family);
  return r;
}

// ---- Diagnostics and version -----------------------------------------------

// Where the engine's progress and error lines go (QMFVSetDiagnostics).
enum class Diagnostics {
  stdout_ = QMFV_DIAGNOSTICS_STDOUT,
  off = QMFV_DIAGNOSTICS_OFF,
  stderr_ = QMFV_DIAGNOSTICS_STDERR,
  environment = QMFV_DIAGNOSTICS_ENVIRONMENT,
};
inline void set_diagnostics(Diagnostics mode) {
  check(QMFVSetDiagnostics(static_cast<int>(mode), nullptr, nullptr), "set_diagnostics");
}
// Routes every line to `callback` (see QMFVSetDiagnostics for the rules).
inline void set_diagnostics(QMFVDiagnosticsCallback callback, void* context) {
  check(QMFVSetDiagnostics(QMFV_DIAGNOSTICS_CALLBACK, callback, context), "set_diagnostics");
}

// The engine's version string ("2.1.16.Apr 19 2018").
inline std::string version() { return QMFVVersion(nullptr, nullptr, nullptr); }

// The engine's text for a result code.
inline std::string_view error_text(int code) { return QMFVErrorText(code); }

// ---- Templates ---------------------------------------------------------------

// Layout of the engine template record with the engine's settings.
inline constexpr size_t kHeaderSize = QMFV_TEMPLATE_HEADER_SIZE;
inline constexpr size_t kTemplateSize = QMFV_TEMPLATE_SIZE;
inline constexpr size_t kCaptureSize = QMFV_TEMPLATE_SIZE - QMFV_TEMPLATE_HEADER_SIZE;
inline constexpr size_t kGaborSectionSize = 288;
inline constexpr int kMaxCaptures = 15;  // a video enrolment gathers at most this many

// The bytes of one engine template: a single-capture template (701 bytes) as
// extraction makes it, or a registration template of up to 15 captures as a
// video enrolment stores it. A Template always holds a whole record: a
// header and as many captures as its byte 15 says.
class Template {
 public:
  Template() = default;

  // Checks that `bytes` hold one whole template: at least the header, a
  // capture count of 1 to 15 and exactly 20 + n x 681 bytes; throws
  // TemplateError (-6) otherwise. The header itself is not compared with an
  // engine's (verification does that).
  static Template from_bytes(std::span<const uint8_t> bytes) {
    if (bytes.size() < kHeaderSize) throw TemplateError(QMFV_ERR_TEMPLATE, "template shorter than its header");
    const int n = bytes[15];
    if (n < 1 || n > kMaxCaptures)
      throw TemplateError(QMFV_ERR_TEMPLATE, "template capture count " + std::to_string(n) + " not 1 to 15");
    if (bytes.size() != kHeaderSize + static_cast<size_t>(n) * kCaptureSize)
      throw TemplateError(QMFV_ERR_TEMPLATE, "template of " + std::to_string(bytes.size()) +
                                                 " bytes for " + std::to_string(n) + " captures");
    Template t;
    t.bytes_.assign(bytes.begin(), bytes.end());
    return t;
  }
  static Template from_bytes(std::vector<uint8_t>&& bytes) {
    Template t = from_bytes(std::span<const uint8_t>(bytes));
    t.bytes_ = std::move(bytes);
    return t;
  }

  // Reads a template file (the bytes of one template, nothing else).
  static Template read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(QMFV_ERR_FAIL, "cannot open " + path);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Error(QMFV_ERR_FAIL, "cannot read " + path);
    return from_bytes(std::move(b));
  }
  // Writes the template's bytes to a file (replacing it).
  void write(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    if (!out || !out.flush()) throw Error(QMFV_ERR_FAIL, "cannot write " + path);
  }

  bool empty() const noexcept { return bytes_.empty(); }
  size_t size() const noexcept { return bytes_.size(); }
  const uint8_t* data() const noexcept { return bytes_.data(); }
  std::span<const uint8_t> bytes() const noexcept { return bytes_; }
  const std::vector<uint8_t>& vector() const noexcept { return bytes_; }

  // Number of captures (header byte 15); 0 for an empty Template.
  int captures() const noexcept { return empty() ? 0 : bytes_[15]; }
  // Vein quality of capture `i` (byte 2 of its vein section), 0..255; the
  // first capture's is QMFVTemplateQlt's value.
  int quality(int i = 0) const {
    if (i < 0 || i >= captures()) throw std::out_of_range("capture index");
    return bytes_[kHeaderSize + static_cast<size_t>(i) * kCaptureSize + kGaborSectionSize + 2];
  }
  // Capture `i` as a single-capture template (the header with count 1).
  Template capture(int i) const {
    if (i < 0 || i >= captures()) throw std::out_of_range("capture index");
    Template t;
    t.bytes_.reserve(kTemplateSize);
    t.bytes_.assign(bytes_.begin(), bytes_.begin() + kHeaderSize);
    t.bytes_[15] = 1;
    const auto first = bytes_.begin() + static_cast<ptrdiff_t>(kHeaderSize + static_cast<size_t>(i) * kCaptureSize);
    t.bytes_.insert(t.bytes_.end(), first, first + static_cast<ptrdiff_t>(kCaptureSize));
    return t;
  }

  friend bool operator==(const Template& a, const Template& b) { return a.bytes_ == b.bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// ---- Detection -----------------------------------------------------------------

// The finger region of a detection: the fitted upper and lower edges
// y = intercept + slope * x over the columns left .. left + width - 1.
struct Region {
  FingerRegion record{};

  int edge_score() const noexcept { return record.edge_score; }
  int left() const noexcept { return record.region_left; }
  int width() const noexcept { return record.region_width; }
  float top_intercept() const noexcept { return record.top_intercept; }
  float top_slope() const noexcept { return record.top_slope; }
  float bottom_intercept() const noexcept { return record.bottom_intercept; }
  float bottom_slope() const noexcept { return record.bottom_slope; }
  // Row of the upper (lower) edge at column x.
  double top_at(double x) const noexcept { return record.top_intercept + record.top_slope * x; }
  double bottom_at(double x) const noexcept { return record.bottom_intercept + record.bottom_slope * x; }
};

// A grey image, row-major, top row first.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// What the detector made of one sensor image. `code` is 0 when the finger
// was accepted, else the detection code (-401 ... -415); ok() tells which.
// When accepted, `normalised` is the level finger cut-out the Gabor stage
// reads (128 x 128) and `vein_input` the locally normalised cut-out the vein
// extractor reads (128 x 128); `image` is the sensor image as the detector
// left it (dark images are stretched).
struct Detection {
  int code = 0;
  Region region;
  Image image;
  Image normalised;
  Image vein_input;

  bool ok() const noexcept { return code == 0; }
  std::string_view text() const noexcept { return QMFVErrorText(code); }
};

// ---- Engine ----------------------------------------------------------------------

namespace detail {
// Serialises handle creation and release across the process.
inline std::mutex& lifecycle_mutex() {
  static std::mutex m;
  return m;
}
struct EngineFree {
  void operator()(QMFVEngine* e) const noexcept {
    std::lock_guard<std::mutex> lock(lifecycle_mutex());
    QMFVFinal(e);
  }
};
struct DetectorFree {
  void operator()(FingerDetector* d) const noexcept { DFinal(d); }
};
// Zero-terminated copy of a user id; ids holding a zero byte cannot be
// stored, so they are refused as the engine refuses ids with "=".
inline std::string user_id(std::string_view id) {
  if (id.find('\0') != std::string_view::npos) throw UserError(QMFV_ERR_USER_ID, "user id holds a zero byte");
  return std::string(id);
}
inline void require_single(const Template& t, std::string_view what) {
  if (t.captures() != 1) throw TemplateError(QMFV_ERR_TEMPLATE, std::string(what) + " must be a single-capture template");
}
}  // namespace detail

class Cache;
class Database;
class VideoSession;

// A (user, score) pair of an identification.
struct Match {
  std::string user;
  int score = 0;
  friend bool operator==(const Match&, const Match&) = default;
};

// The engine's parameters (QMFVSetParam codes): the three matching
// parameters, the sensor profile's settings, the database's busy timeout and
// the threads of the engine's identification walks (extensions; the walks
// are those of identify_best(), not of the ranked identify()).
enum class Param {
  verify_threshold = QMFV_PARAM_VERIFY_THRESHOLD,
  identify_accept = QMFV_PARAM_IDENTIFY_ACCEPT,
  identify_threshold = QMFV_PARAM_IDENTIFY_THRESHOLD,
  sensor_profile = QMFV_PARAM_SENSOR_PROFILE,
  housing_top = QMFV_PARAM_HOUSING_TOP,
  housing_bottom = QMFV_PARAM_HOUSING_BOTTOM,
  housing_columns = QMFV_PARAM_HOUSING_COLUMNS,
  black_level = QMFV_PARAM_BLACK_LEVEL,
  axial_shift = QMFV_PARAM_AXIAL_SHIFT,
  db_busy_timeout_ms = QMFV_PARAM_DB_BUSY_TIMEOUT_MS,
  identify_threads = QMFV_PARAM_IDENTIFY_THREADS,
};
// Housing rows or black level estimated from each image.
inline constexpr int kEstimate = QMFV_ESTIMATE;

// An engine handle for one sensor size and one database file. Move-only.
class Engine {
 public:
  // width, height: the sensor image size. db: the database file; an empty
  // path gives an engine without database (its database calls throw
  // DatabaseError), std::nullopt the engine's default (FACE_DB_PATH, else
  // "qmfv.db"). A width or height below 1 means 320 or 240, as QMFVInit
  // takes them. Throws std::bad_alloc when the engine cannot be created.
  // Views (cache(), database(), video()) refer to this object: do not move
  // or destroy it while they are in use.
  explicit Engine(int width = 320, int height = 240, std::optional<std::string> db = std::string())
      : width_(width >= 1 ? width : 320), height_(height >= 1 ? height : 240), db_path_(db.value_or(std::string())) {
    // The engine refuses empty paths and paths of 256 bytes or more: it then
    // has no database.
    has_database_ = !db || (!db->empty() && db->size() < 256);
    std::lock_guard<std::mutex> lock(detail::lifecycle_mutex());
    handle_.reset(QMFVInit(width, height, db ? db->c_str() : nullptr));
    if (!handle_) throw std::bad_alloc();
  }
  Engine(Engine&&) noexcept = default;
  Engine& operator=(Engine&&) noexcept = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  QMFVEngine* handle() const noexcept { return handle_.get(); }
  // False when the engine was made without a database path.
  bool has_database() const noexcept { return has_database_; }
  // The database path given (empty for none or for the engine's default).
  const std::string& db_path() const noexcept { return db_path_; }
  int width() const noexcept { return width_; }
  int height() const noexcept { return height_; }
  size_t image_size() const noexcept { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }

  // A parameter's value (kEstimate, -1, for an estimated housing or black
  // level). Throws Error for an unknown code.
  int param(Param p) const { return param_result(QMFVGetParam(h(), static_cast<int>(p)), "param"); }
  // Sets a parameter; Error (-100) for a value out of its range, nothing
  // changed. Setting a sensor profile setting makes the profile custom.
  void set_param(Param p, int value) {
    param_result(QMFVSetParam(h(), static_cast<int>(p), value), "set_param " + std::to_string(value));
  }
  // Chooses the sensor profile by name ("default" or "auto"); Error (-100)
  // for another name. Returns the profile code now in force.
  int set_sensor_profile(std::string_view name) {
    const std::string n(name);
    const int r = QMFVSetSensorProfile(h(), n.c_str());
    if (r == QMFV_ERR_PARAM) throw Error(r, "unknown sensor profile \"" + n + "\"");
    return check(r, "set_sensor_profile");
  }
  // The profile in force: "default", "auto" or "custom".
  std::string sensor_profile() const {
    switch (param(Param::sensor_profile)) {
      case QMFV_PROFILE_DEFAULT: return "default";
      case QMFV_PROFILE_AUTO: return "auto";
      default: return "custom";
    }
  }

  // A template from one sensor image of width x height bytes (copied: the
  // detector may stretch its input). Throws DetectionError, QualityError,
  // ImageSizeError, std::invalid_argument for a wrong image size.
  Template extract(std::span<const uint8_t> image, Region* region = nullptr) {
    std::vector<uint8_t> copy = checked_image(image);
    return extract_in_place(copy, region);
  }
  // As extract(), on the caller's buffer, which the detector may stretch.
  Template extract_in_place(std::span<uint8_t> image, Region* region = nullptr) {
    checked_size(image.size());
    std::vector<uint8_t> out(kTemplateSize);
    FingerRegion r{};
    const int n = QMFVExtract(h(), image.data(), &r, out.data());
    if (region != nullptr) region->record = r;
    check(n, "extract");
    out.resize(static_cast<size_t>(n));
    return Template::from_bytes(std::move(out));
  }
  // A template from an 8-bit grey bitmap file of the sensor size.
  Template extract_file(const std::string& path, Region* region = nullptr) {
    std::vector<uint8_t> out(kTemplateSize);
    FingerRegion r{};
    const int n = QMFVExtractFromFile(h(), path.c_str(), &r, out.data());
    if (region != nullptr) region->record = r;
    if (n == QMFV_ERR_FAIL) throw Error(n, "cannot read bitmap " + path);
    if (n == 0) throw Error(QMFV_ERR_FAIL, path + " is not an 8-bit grey bitmap");
    check(n, "extract " + path);
    if (n != static_cast<int>(kTemplateSize))
      throw ImageSizeError(QMFV_ERR_IMAGE_SIZE, path + ": image size differs from the sensor size");
    return Template::from_bytes(std::move(out));
  }

  // Vein quality of a template's first capture, as the engine reads it.
  int quality(const Template& t) const {
    if (t.empty()) throw TemplateError(QMFV_ERR_TEMPLATE, "empty template");
    return check(QMFVTemplateQlt(h(), t.data()), "quality");
  }

  // Verification score 0..100 of a registered template against a probe
  // (the order matters). Throws TemplateError when either is not a
  // single-capture template of this engine's kind.
  int verify(const Template& enrolled, const Template& probe) const {
    detail::require_single(enrolled, "verify: first template");
    detail::require_single(probe, "verify: second template");
    return check(QMFVVerify(h(), enrolled.data(), probe.data()), "verify");
  }
  // The same on raw bytes of 701 bytes each (no copy).
  int verify(std::span<const uint8_t> enrolled, std::span<const uint8_t> probe) const {
    if (enrolled.size() != kTemplateSize || probe.size() != kTemplateSize)
      throw TemplateError(QMFV_ERR_TEMPLATE, "verify: templates must be 701 bytes");
    return check(QMFVVerify(h(), enrolled.data(), probe.data()), "verify");
  }

  // Runs the engine's detection on a copy of the sensor image (QMFVExtract
  // without a template stops after it, so that a sensor profile's housing
  // is hidden as in every extraction) and, when it accepts, cuts out the
  // normalised images the extraction would read. Refusals are results
  // (code), not exceptions. Under the default profile the cut-outs are
  // exactly the extraction's; under a profile with a housing or a black
  // level they are cut from the sensor image as given, not from the
  // engine's copy with the housing blacked out, so they differ from the
  // extraction's only where the cut reaches housing pixels.
  Detection detect(std::span<const uint8_t> image) const {
    Detection d;
    d.image.width = width_;
    d.image.height = height_;
    d.image.pixels = checked_image(image);
    d.code = QMFVExtract(h(), d.image.pixels.data(), &d.region.record, nullptr);
    if (d.code == QMFV_ERR_IMAGE_SIZE || d.code == QMFV_ERR_MEMORY || d.code == QMFV_ERR_NULL) raise(d.code, "detect");
    if (d.code != 0) return d;
    constexpr int kSide = 128;
    FingerDetector* det = detector();
    // A region the normaliser cannot cut out is the refusal the extraction
    // reports for it (-415); only a failed allocation is an exception.
    auto cut = [&](uint8_t* out, int side) {
      const int r = DNormImage2(det, d.image.pixels.data(), &d.region.record, out, side, side);
      if (r == QMFV_ERR_MEMORY) throw std::bad_alloc();
      return r == 0;
    };
    d.normalised = {kSide, kSide, std::vector<uint8_t>(kSide * kSide)};
    std::vector<uint8_t> big(4 * kSide * kSide), local(4 * kSide * kSide);
    if (!cut(d.normalised.pixels.data(), kSide) || !cut(big.data(), 2 * kSide)) {
      d.code = QMFV_ERR_DETECT_REGION;
      d.normalised = Image{};
      return d;
    }
    NormalizeForEachPixel0(big.data(), local.data(), 2 * kSide, 2 * kSide, 34);
    d.vein_input = {kSide, kSide, std::vector<uint8_t>(kSide * kSide)};
    ScaleImageHalf(local.data(), 2 * kSide, 2 * kSide, d.vein_input.pixels.data());
    return d;
  }

  // Watches a stream of frames (QMFVDetect): true when a placed finger has
  // settled.
  bool settled(std::span<const uint8_t> frame, bool restart = false) {
    checked_size(frame.size());
    return check(QMFVDetect(h(), frame.data(), restart ? 1 : 0), "settled") == 1;
  }

  // The class template of several captures of one finger (QMFVMerge).
  // Throws TemplateError (-1) when they do not agree well enough.
  Template merge(std::span<const Template> captures) const {
    std::vector<const unsigned char*> p = pointers(captures);
    std::vector<uint8_t> out(kTemplateSize);
    const int n = QMFVMerge(h(), p.data(), static_cast<int>(p.size()), out.data());
    if (n == QMFV_ERR_FAIL) throw TemplateError(n, "merge: captures do not agree well enough");
    check(n, "merge");
    out.resize(static_cast<size_t>(n));
    return Template::from_bytes(std::move(out));
  }

  inline Cache cache();
  inline Database database();
  inline VideoSession video();

 private:
  friend class Cache;
  friend class Database;
  friend class VideoSession;

  QMFVEngine* h() const noexcept { return handle_.get(); }
  // The parameter calls return stored values, -1 among them (kEstimate):
  // only their two codes are failures.
  static int param_result(int r, std::string_view context) {
    if (r == QMFV_ERR_PARAM || r == QMFV_ERR_NULL) raise(r, context);
    return r;
  }
  void checked_size(size_t n) const {
    if (n != image_size())
      throw std::invalid_argument("image of " + std::to_string(n) + " bytes for a " + std::to_string(width_) +
                                  " x " + std::to_string(height_) + " sensor");
  }
  std::vector<uint8_t> checked_image(std::span<const uint8_t> image) const {
    checked_size(image.size());
    return std::vector<uint8_t>(image.begin(), image.end());
  }
  FingerDetector* detector() const {
    if (!detector_) {
      detector_.reset(DInit(width_, height_, 128, 128));
      if (!detector_) throw ImageSizeError(QMFV_ERR_IMAGE_SIZE, "detect");
    }
    return detector_.get();
  }
  static std::vector<const unsigned char*> pointers(std::span<const Template> ts) {
    if (ts.empty()) throw TemplateError(QMFV_ERR_PARAM, "no templates");
    std::vector<const unsigned char*> p;
    p.reserve(ts.size());
    for (const Template& t : ts) {
      detail::require_single(t, "captures");
      p.push_back(t.data());
    }
    return p;
  }

  int width_ = 0;
  int height_ = 0;
  bool has_database_ = false;
  std::string db_path_;
  std::unique_ptr<QMFVEngine, detail::EngineFree> handle_;
  mutable std::unique_ptr<FingerDetector, detail::DetectorFree> detector_;
};

namespace detail {
// Score of a probe against a stored template as the ranked identifications
// of Cache and Database give it: QMFVVerify of the stored template against
// the probe; for a registration template the best of its captures.
inline int stored_score(QMFVEngine* h, std::span<const uint8_t> stored, const Template& probe) {
  const int n = stored[15];
  if (n == 1) return QMFVVerify(h, stored.data(), probe.data());
  std::vector<uint8_t> one(stored.begin(), stored.begin() + kTemplateSize);
  one[15] = 1;
  int best = -1;
  for (int i = 0; i < n; ++i) {
    std::copy_n(stored.begin() + static_cast<ptrdiff_t>(kHeaderSize + static_cast<size_t>(i) * kCaptureSize),
                kCaptureSize, one.begin() + kHeaderSize);
    best = std::max(best, QMFVVerify(h, one.data(), probe.data()));
  }
  return best;
}
// What a cache or database walk hands its callback: the caller's function
// and the first exception it threw (which stops the walk).
template <class F>
struct WalkContext {
  F* f;
  std::exception_ptr error;
};
// Best `top` of (user, score) pairs, scores above 0, best first, equal
// scores in walk order.
inline std::vector<Match> best_of(std::vector<Match> all, size_t top) {
  std::stable_sort(all.begin(), all.end(), [](const Match& a, const Match& b) { return a.score > b.score; });
  auto end = std::find_if(all.begin(), all.end(), [](const Match& m) { return m.score <= 0; });
  all.erase(end, all.end());
  if (all.size() > top) all.resize(top);
  return all;
}
}  // namespace detail

// ---- Cache -------------------------------------------------------------------------

// The engine's in-memory register of users (a view; the engine owns it).
class Cache {
 public:
  explicit Cache(Engine& e) : e_(&e) {}

  size_t size() const { return static_cast<size_t>(check(QMFVCacheCount(h()), "cache size", Family::cache)); }
  bool contains(std::string_view user) const { return get(user).has_value(); }

  // Stores (replaces) a user's template; returns the number of users.
  size_t set(std::string_view user, const Template& t) {
    if (t.empty()) throw TemplateError(QMFV_ERR_TEMPLATE, "cache set: empty template");
    const std::string id = detail::user_id(user);
    return static_cast<size_t>(check(QMFVCacheSet(h(), id.c_str(), t.data()), "cache set " + id, Family::cache));
  }
  // Merges captures of one finger into a class template and stores it.
  size_t enrol(std::string_view user, std::span<const Template> captures) {
    return set(user, e_->merge(captures));
  }
  // The user's template, or nothing when the user is absent.
  std::optional<Template> get(std::string_view user) const {
    const std::string id = detail::user_id(user);
    std::vector<uint8_t> out(kHeaderSize + kMaxCaptures * kCaptureSize);
    const int n = QMFVCacheGet(h(), id.c_str(), out.data(), static_cast<int>(out.size()));
    if (n == 0) return std::nullopt;
    check(n, "cache get " + id, Family::cache);
    out.resize(static_cast<size_t>(n));
    return Template::from_bytes(std::move(out));
  }
  // Removes a user; false when the user was absent.
  bool remove(std::string_view user) {
    const std::string id = detail::user_id(user);
    if (check(QMFVCacheCount(h()), "cache delete", Family::cache) == 0) return false;
    const int r = QMFVCacheDel(h(), id.c_str());
    if (r == QMFV_ERR_FAIL) return false;
    check(r, "cache delete " + id, Family::cache);
    return true;
  }
  void clear() { check(QMFVCacheReset(h()), "cache clear", Family::cache); }

  // The user ids in cache order (ids of 80 characters or more are not
  // listed, as QMFVCacheForAll skips them).
  std::vector<std::string> users() const {
    std::vector<std::string> ids;
    for_all([&](std::string_view id, std::span<const uint8_t>) { ids.emplace_back(id); });
    return ids;
  }

  // Verification score of a user's template against a probe: QMFVCacheVerify
  // for a single-capture template, the best capture for a registration
  // template. Throws UserError when the user is absent.
  int verify(std::string_view user, const Template& probe) const {
    detail::require_single(probe, "cache verify: probe");
    const std::optional<Template> t = get(user);
    if (!t) throw UserError(QMFV_ERR_USER, "cache verify " + std::string(user));
    return check(detail::stored_score(h(), t->bytes(), probe), "cache verify", Family::cache);
  }

  // The engine's own identification (QMFVCacheIdentify, with its early stop
  // at identify_accept and its score of the best minus 20): the best user,
  // or nothing when no user qualifies.
  std::optional<Match> identify_best(const Template& probe) const {
    detail::require_single(probe, "cache identify: probe");
    char id[QMFV_MAX_USER_ID + 1] = {};
    const int s = check(QMFVCacheIdentify(h(), probe.data(), id, sizeof id), "cache identify", Family::cache);
    if (s == 0 && id[0] == '\0') return std::nullopt;
    return Match{id, s};
  }

  // Ranked identification: every user scored against the probe (see
  // Cache::verify), the best `top` with a score above 0, best first, equal
  // scores in cache order. Scores are verification scores, comparable
  // across caches, so rankings of several partitions can be merged.
  std::vector<Match> identify(const Template& probe, size_t top = 5) const {
    detail::require_single(probe, "cache identify: probe");
    std::vector<Match> all;
    for_all([&](std::string_view id, std::span<const uint8_t> t) {
      all.push_back({std::string(id), detail::stored_score(h(), t, probe)});
    });
    return detail::best_of(std::move(all), top);
  }

  // Writes the cache file; loads one (replacing the users; returns the
  // number loaded).
  void save(const std::string& path) const {
    if (QMFVCacheCount(h()) == 0) {
      // An empty cache writes nothing in the engine; make sure a file of no
      // users exists so that load() of it gives an empty cache.
      if (QMFVCacheSort(h(), 0) < 0) throw std::bad_alloc();
    }
    check(QMFVCacheSaveToFile(h(), path.c_str()), "cache save " + path, Family::cache);
  }
  size_t load(const std::string& path) {
    return static_cast<size_t>(check(QMFVCacheLoadFromFile(h(), path.c_str()), "cache load " + path, Family::cache));
  }

  // Calls f(id, template bytes) for every user in cache order.
  template <class F>
  void for_all(F&& f) const {
    detail::WalkContext<F> ctx{&f, nullptr};
    check(QMFVCacheForAll(h(), &Cache::trampoline<F>, &ctx), "cache walk", Family::cache);
    if (ctx.error) std::rethrow_exception(ctx.error);
  }

 private:
  template <class F>
  static int trampoline(QMFVEngine*, int, const char* id, const unsigned char* t, int, void* context) {
    auto* c = static_cast<detail::WalkContext<F>*>(context);
    try {
      const size_t n = kHeaderSize + static_cast<size_t>(t[15]) * kCaptureSize;
      (*c->f)(std::string_view(id), std::span<const uint8_t>(t, n));
      return 0;
    } catch (...) {
      c->error = std::current_exception();
      return -1;
    }
  }
  QMFVEngine* h() const noexcept { return e_->h(); }
  Engine* e_;
};

// ---- Database ----------------------------------------------------------------------

// The engine's template database (a view; the engine owns the connection).
class Database {
 public:
  explicit Database(Engine& e) : e_(&e) {}

  size_t size() const { return static_cast<size_t>(check(QMFVDBCount(h()), "database size", Family::database)); }
  bool contains(std::string_view user) const {
    const std::string id = detail::user_id(user);
    return check(QMFVDBCountByID(h(), id.c_str()), "database count " + id, Family::database) > 0;
  }

  // Registers a user from captures of one finger (class merged from all,
  // the first twenty stored). Returns true for a new user, false when an
  // existing one was replaced. Throws TemplateError when the captures do not
  // agree well enough or a header differs from the engine's.
  bool enrol(std::string_view user, std::span<const Template> captures) {
    const std::string id = detail::user_id(user);
    std::vector<const unsigned char*> p = Engine::pointers(captures);
    const int r = QMFVDBSet(h(), id.c_str(), p.data(), static_cast<int>(p.size()));
    if (r == QMFV_ERR_FAIL) throw TemplateError(r, "database enrol " + id + ": captures refused");
    if (r == QMFV_ERR_NULL) throw DatabaseError(r, "database enrol " + id + ": no connection or an id that cannot be stored");
    return check(r, "database enrol " + id, Family::database) == 1;
  }
  // The user's stored captures in column order (empty when absent).
  std::vector<Template> get(std::string_view user) const {
    const std::string id = detail::user_id(user);
    std::vector<uint8_t> out(20 * kTemplateSize);
    const int n = check(QMFVDBGet(h(), id.c_str(), out.data(), static_cast<int>(out.size())),
                        "database get " + id, Family::database);
    std::vector<Template> ts;
    for (int i = 0; i < n; ++i)
      ts.push_back(Template::from_bytes(std::span<const uint8_t>(out).subspan(static_cast<size_t>(i) * kTemplateSize, kTemplateSize)));
    return ts;
  }
  // Removes a user; false when the user was not registered.
  bool remove(std::string_view user) {
    const std::string id = detail::user_id(user);
    return check(QMFVDBDel(h(), id.c_str()), "database delete " + id, Family::database) == 1;
  }
  void clear() { check(QMFVDBReset(h()), "database clear", Family::database); }

  // The registered user ids in index order.
  std::vector<std::string> users() const {
    std::vector<std::string> ids;
    for_all([&](std::string_view id, const Template&) { ids.emplace_back(id); });
    return ids;
  }
  // The class template of a user (nothing when absent).
  std::optional<Template> class_template(std::string_view user) const {
    std::optional<Template> found;
    for_all([&](std::string_view id, const Template& t) {
      if (!found && id == user) found = t;
    });
    return found;
  }

  // QMFVDBVerify: 0..100. Throws UserError (-300) when the user is absent.
  int verify(std::string_view user, const Template& probe) const {
    detail::require_single(probe, "database verify: probe");
    const std::string id = detail::user_id(user);
    const int r = QMFVDBVerify(h(), probe.data(), id.c_str());
    if (r == QMFV_ERR_FAIL) throw TemplateError(r, "database verify: probe header differs from the engine's");
    return check(r, "database verify " + id, Family::database);
  }

  // The engine's own identification (QMFVDBIdentify with the engine's
  // identify_threshold and identify_accept): the best user or nothing.
  std::optional<Match> identify_best(const Template& probe) const {
    detail::require_single(probe, "database identify: probe");
    char id[QMFV_MAX_USER_ID + 1] = {};
    const int s = check(QMFVDBIdentify(h(), probe.data(), id, e_->param(Param::identify_threshold),
                                       e_->param(Param::identify_accept)),
                        "database identify", Family::database);
    if (id[0] == '\0') return std::nullopt;
    return Match{id, s};
  }

  // Ranked identification: users ordered by the score of the probe against
  // their class; the best max(top, 39) of them have their stored captures
  // read and are ranked by QMFVDBVerify, best first, equal scores in index
  // order, the best `top` above 0 returned.
  std::vector<Match> identify(const Template& probe, size_t top = 5) const {
    detail::require_single(probe, "database identify: probe");
    std::vector<Match> by_class;
    for_all([&](std::string_view id, const Template& c) {
      by_class.push_back({std::string(id), check(QMFVVerify(h(), probe.data(), c.data()), "database identify")});
    });
    by_class = detail::best_of(std::move(by_class), std::max<size_t>(top, 39));
    std::vector<Match> all;
    for (const Match& m : by_class) all.push_back({m.user, verify(m.user, probe)});
    return detail::best_of(std::move(all), top);
  }

  // Updates a registered user with a new capture (QMFVDBLearning); returns
  // the number of templates the update considered.
  int learn(std::string_view user, const Template& capture) {
    detail::require_single(capture, "database learn: capture");
    const std::string id = detail::user_id(user);
    return check(QMFVDBLearning(h(), id.c_str(), capture.data()), "database learn " + id, Family::database);
  }

  // A transaction: everything between construction and commit() is one
  // step; destroyed without commit() it rolls back.
  class Transaction {
   public:
    explicit Transaction(Database& db) : h_(db.h()) {
      const int r = QMFVDBBegin(h_);
      if (r != 0) throw DatabaseError(r < 0 ? r : QMFV_ERR_QUERY, "begin transaction");
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
      if (h_ != nullptr) QMFVDBRollback(h_);
    }
    void commit() {
      const int r = QMFVDBCommit(h_);
      h_ = nullptr;
      if (r != 0) throw DatabaseError(r < 0 ? r : QMFV_ERR_QUERY, "commit");
    }
    void rollback() {
      const int r = QMFVDBRollback(h_);
      h_ = nullptr;
      if (r != 0) throw DatabaseError(r < 0 ? r : QMFV_ERR_QUERY, "rollback");
    }

   private:
    QMFVEngine* h_;
  };
  Transaction transaction() { return Transaction(*this); }

  // Calls f(id, class template) for every user in index order.
  template <class F>
  void for_all(F&& f) const {
    detail::WalkContext<F> ctx{&f, nullptr};
    check(QMFVDBForAll(h(), &Database::trampoline<F>, &ctx), "database walk", Family::database);
    if (ctx.error) std::rethrow_exception(ctx.error);
  }

 private:
  template <class F>
  static int trampoline(QMFVEngine*, int, const char* id, const unsigned char* t, int size, void* context) {
    auto* c = static_cast<detail::WalkContext<F>*>(context);
    try {
      (*c->f)(std::string_view(id), Template::from_bytes(std::span<const uint8_t>(t, static_cast<size_t>(size))));
      return 0;
    } catch (...) {
      c->error = std::current_exception();
      return -1;
    }
  }
  QMFVEngine* h() const {
    if (!e_->has_database()) throw DatabaseError(QMFV_ERR_NULL, "the engine has no database");
    return e_->h();
  }
  Engine* e_;
};

// ---- Video -------------------------------------------------------------------------

// What a frame did to a video sequence (QMFVVideoOnImage's results 0 .. 3).
enum class Frame { unused = 0, taken = 1, sure = 2, full = 3 };

// Video sequences of an engine: prepare one with enrol / verify / identify,
// hand frames to on_frame() until it says sure or full, then call the final
// function of its kind. Frames the detector refuses are results, not
// exceptions: on_frame() returns Frame::unused for them and keeps the code
// in last_code().
class VideoSession {
 public:
  explicit VideoSession(Engine& e) : e_(&e) {}

  void enrol(std::string_view user) {
    const std::string id = detail::user_id(user);
    check(QMFVVideoPrepareForEnroll(h(), id.c_str()), "video enrol " + id, Family::video);
  }
  void verify(std::string_view user) {
    const std::string id = detail::user_id(user);
    check(QMFVVideoPrepareForVerify(h(), id.c_str()), "video verify " + id, Family::video);
  }
  void identify() { check(QMFVVideoPrepareForIdentify(h()), "video identify", Family::video); }

  // One frame of the sensor size (copied). Throws VideoStateError without a
  // prepared sequence and Error for an out-of-memory or size failure.
  Frame on_frame(std::span<const uint8_t> frame, Region* region = nullptr) {
    std::vector<uint8_t> copy = e_->checked_image(frame);
    FingerRegion r{};
    last_code_ = QMFVVideoOnImage(h(), copy.data(), &r);
    if (region != nullptr) region->record = r;
    if (last_code_ >= 0) return static_cast<Frame>(last_code_);
    if ((last_code_ >= QMFV_ERR_DETECT_FIRST && last_code_ <= QMFV_ERR_DETECT_LAST) ||
        last_code_ == QMFV_ERR_DETECT_REGION || last_code_ == QMFV_ERR_LOW_QUALITY)
      return Frame::unused;
    raise(last_code_, "video frame", Family::video);
  }
  // The result code of the last frame (a detection code for a refused one).
  int last_code() const noexcept { return last_code_; }

  // Stores the enrolment's captures in the cache; returns the registration
  // template's capture count.
  int finish_enrol() {
    const int n = QMFVVideoFinalEnroll(h());
    if (n == QMFV_ERR_FAIL) throw Error(n, "video enrol: no capture gathered");
    check(n, "video enrol", Family::video);
    return static_cast<int>((static_cast<size_t>(n) - kHeaderSize) / kCaptureSize);
  }
  int finish_verify() { return check(QMFVVideoFinalVerify(h()), "video verify", Family::video); }
  std::optional<Match> finish_identify() {
    char id[QMFV_MAX_USER_ID + 1] = {};
    const int s = check(QMFVVideoFinalIdentify(h(), id, sizeof id), "video identify", Family::video);
    if (s == 0 && id[0] == '\0') return std::nullopt;
    return Match{id, s};
  }

 private:
  QMFVEngine* h() const noexcept { return e_->h(); }
  Engine* e_;
  int last_code_ = 0;
};

inline Cache Engine::cache() { return Cache(*this); }
inline Database Engine::database() { return Database(*this); }
inline VideoSession Engine::video() { return VideoSession(*this); }

// ---- Batch scorer --------------------------------------------------------------------

namespace detail {
// Engines of the batch scorers, kept between calls: creating one takes
// about a millisecond and a half, longer than scoring a small block. The
// scorers only call QMFVVerify on them and never change their parameters,
// so a kept engine scores exactly as a new one. The pool lives for the
// whole process and is never destroyed (its engines are released by the
// process's end), so that no engine is released after the library's own
// state at exit.
class ScorerPool {
 public:
  static ScorerPool& instance() {
    static ScorerPool* pool = new ScorerPool;
    return *pool;
  }
  std::vector<Engine> take(unsigned n) {
    std::vector<Engine> out;
    out.reserve(n);
    {
      std::lock_guard<std::mutex> lock(m_);
      while (out.size() < n && !free_.empty()) {
        out.push_back(std::move(free_.back()));
        free_.pop_back();
      }
    }
    while (out.size() < n) out.emplace_back(320, 240, std::string());
    return out;
  }
  // Keeps up to max(8, cores) engines; releases the rest.
  void give(std::vector<Engine>& engines) {
    const size_t keep = std::max<size_t>(8, std::thread::hardware_concurrency());
    std::lock_guard<std::mutex> lock(m_);
    for (Engine& e : engines)
      if (free_.size() < keep) free_.push_back(std::move(e));
    engines.clear();
  }

 private:
  std::mutex m_;
  std::vector<Engine> free_;
};

// Calls work(handle, row) for rows 0 .. rows-1, shared out over `threads`
// threads (0: the hardware's count), each with its own engine; rows are
// interleaved so that the threads' shares stay even when rows differ in
// cost. The engines come from the pool before any thread starts.
template <class Work>
void parallel_rows(size_t rows, unsigned threads, Work&& work) {
  if (rows == 0) return;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, rows));
  std::vector<Engine> engines = ScorerPool::instance().take(threads);
  auto share = [&](unsigned t) {
    for (size_t i = t; i < rows; i += threads) work(engines[t].handle(), i);
  };
  if (threads == 1) {
    share(0);
  } else {
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(share, t);
  }  // the threads join here
  ScorerPool::instance().give(engines);
}

inline void check_rows(std::span<const std::span<const uint8_t>> rows, const char* what) {
  for (auto s : rows)
    if (s.size() != kTemplateSize) throw TemplateError(QMFV_ERR_TEMPLATE, std::string("scores: ") + what + " not 701 bytes");
}
}  // namespace detail

// Every probe against every gallery template: result[i * gallery.size() + j]
// = QMFVVerify(gallery[j], probe[i]) -- the gallery template is the
// registered one, as in Engine::verify(enrolled, probe). Templates are
// passed as 701-byte spans. The rows are shared out over `threads` threads
// (0: the hardware's count), each with its own engine; the numbers are the
// same as pair by pair. Throws TemplateError when a template is not 701
// bytes, before any work is done; header mismatches score -1 as QMFVVerify
// gives them.
// The same, written into `out` (probes.size() x gallery.size() ints, row
// by row); std::invalid_argument when `out` has another size.
inline void score_matrix_into(std::span<int> out, std::span<const std::span<const uint8_t>> probes,
                              std::span<const std::span<const uint8_t>> gallery, unsigned threads = 0) {
  detail::check_rows(probes, "probe");
  detail::check_rows(gallery, "gallery template");
  const size_t cols = gallery.size();
  if (out.size() != probes.size() * cols) throw std::invalid_argument("score_matrix_into: output of the wrong size");
  if (cols == 0) return;
  detail::parallel_rows(probes.size(), threads, [&](QMFVEngine* h, size_t i) {
    for (size_t j = 0; j < cols; ++j) out[i * cols + j] = QMFVVerify(h, gallery[j].data(), probes[i].data());
  });
}

inline std::vector<int> score_matrix(std::span<const std::span<const uint8_t>> probes,
                                     std::span<const std::span<const uint8_t>> gallery, unsigned threads = 0) {
  std::vector<int> out(probes.size() * gallery.size());
  score_matrix_into(out, probes, gallery, threads);
  return out;
}

// Every unordered pair of a set once, as an evaluation compares them:
// QMFVVerify(t[i], t[j]) for i < j, in the order (0,1), (0,2) ... (0,n-1),
// (1,2) ...: n(n-1)/2 scores, written into `out` (std::invalid_argument for
// another size). Threads and errors as score_matrix.
inline void score_pairs_into(std::span<int> out, std::span<const std::span<const uint8_t>> templates,
                             unsigned threads = 0) {
  detail::check_rows(templates, "template");
  const size_t n = templates.size();
  if (out.size() != (n < 2 ? 0 : n * (n - 1) / 2)) throw std::invalid_argument("score_pairs_into: output of the wrong size");
  // Row i starts after the rows above it: i(2n - i - 1)/2 entries.
  detail::parallel_rows(n, threads, [&](QMFVEngine* h, size_t i) {
    int* row = out.data() + i * (2 * n - i - 1) / 2;
    for (size_t j = i + 1; j < n; ++j) row[j - i - 1] = QMFVVerify(h, templates[i].data(), templates[j].data());
  });
}

inline std::vector<int> score_pairs(std::span<const std::span<const uint8_t>> templates, unsigned threads = 0) {
  const size_t n = templates.size();
  std::vector<int> out(n < 2 ? 0 : n * (n - 1) / 2);
  score_pairs_into(out, templates, threads);
  return out;
}

namespace detail {
inline std::vector<std::span<const uint8_t>> spans(std::span<const Template> ts) {
  std::vector<std::span<const uint8_t>> s;
  s.reserve(ts.size());
  for (const Template& t : ts) s.push_back(t.bytes());
  return s;
}
}  // namespace detail

inline std::vector<int> score_pairs(std::span<const Template> templates, unsigned threads = 0) {
  const auto s = detail::spans(templates);
  return score_pairs(std::span<const std::span<const uint8_t>>(s), threads);
}

inline std::vector<int> score_matrix(std::span<const Template> probes, std::span<const Template> gallery,
                                     unsigned threads = 0) {
  const auto p = detail::spans(probes), g = detail::spans(gallery);
  return score_matrix(std::span<const std::span<const uint8_t>>(p), std::span<const std::span<const uint8_t>>(g),
                      threads);
}

}  // namespace qmfv
