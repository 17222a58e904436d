/*
 * Gives each fuzzing process a scratch directory, whole-file reads and writes, and one engine made
 * on first use. The first call of engine silences diagnostics and standard output, clears two
 * environment variables and opens a database in the scratch directory; later calls return the same
 * handle. Directory and handle are process-wide statics without locks, so calls must come from one
 * thread. Exit handlers release both.
 */
#include "support/fuzz_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace qmfvfuzz {

void fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

namespace {

std::string& temp_dir_storage() {
  static std::string dir;
  return dir;
}

void remove_temp_dir() {
  std::error_code ec;
  if (!temp_dir_storage().empty()) std::filesystem::remove_all(temp_dir_storage(), ec);
}

const std::string& temp_dir() {
  std::string& dir = temp_dir_storage();
  if (dir.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                       "/qmfv-fuzz-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp fills in the six X characters in place, hence the writable, zero-terminated copy.
    if (mkdtemp(buf.data()) == nullptr) {
      std::fprintf(stderr, "cannot make a temporary directory: %s\n", std::strerror(errno));
      std::abort();
    }
    dir = buf.data();
    // Registered after the static string was built, so at exit the handler runs before that string
    // is destroyed.
    std::atexit(remove_temp_dir);
  }
  return dir;
}

}  // namespace

std::string temp_path(const char* name) { return temp_dir() + "/" + name; }

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) fail(__FILE__, __LINE__, "temporary file cannot be created");
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  // fclose writes out what stdio still buffers, so a full disk may show only here.
  if (std::fclose(f) != 0 || !ok) fail(__FILE__, __LINE__, "temporary file cannot be written");
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  // A missing file and an empty one both give an empty vector.
  if (f == nullptr) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

void quiet_stdout() {
  static bool done = false;
  if (done) return;
  done = true;
  // The engine's diagnostics off; whatever else prints goes to /dev/null.
  QMFVSetDiagnostics(QMFV_DIAGNOSTICS_OFF, nullptr, nullptr);
  std::fflush(stdout);
  const int fd = open("/dev/null", O_WRONLY);
  if (fd >= 0) {
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
}

namespace {
QMFVEngine* g_engine = nullptr;
void release_engine() {
  QMFVFinal(g_engine);
  g_engine = nullptr;
}
}  // namespace

QMFVEngine* engine() {
  if (g_engine == nullptr) {
    quiet_stdout();
    unsetenv("QMFV_DEBUG_DIR");
    unsetenv("ZIRARO_MAX_RET");
    const std::string db = temp_path("engine.db");
    g_engine = QMFVInit(320, 240, db.c_str());
    if (g_engine == nullptr) fail(__FILE__, __LINE__, "QMFVInit failed");
    // Released before the temporary directory goes (atexit runs in reverse).
    std::atexit(release_engine);
  }
  return g_engine;
}

// The length byte is used up even when max cuts the length, and the cut bytes stay for the next
// read. A zero byte becomes the digit 0: the bytes 3, 'a', 0, 'b' give "a0b".
std::string Input::str(size_t max) {
  size_t n = u8();
  if (n > max) n = max;
  std::vector<uint8_t> b = bytes(n);
  std::string s;
  for (uint8_t c : b) s.push_back(c == 0 ? '0' : static_cast<char>(c));
  return s;
}

}  // namespace qmfvfuzz
