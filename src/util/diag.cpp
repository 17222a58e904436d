// The diagnostics sink: where the engine's progress and error lines go.
#include "util/diag.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace qmfv {
namespace {

// Formats each message and sends it to stdout, stderr or the host's callback, or drops it. A
// choice made through QMFVSetDiagnostics wins over the environment variable, which is read on
// first need and cached in g_env_mode. diag copies the settings under the lock, then formats and
// delivers without it. In callback mode text gathers per thread until its newline arrives, and a
// changed generation makes the thread discard what it gathered under an earlier setting.
struct Sink {
  std::mutex lock;
  bool chosen_by_host = false;  // QMFVSetDiagnostics was called: the environment no longer counts
  int mode = QMFV_DIAGNOSTICS_STDOUT;
  QMFVDiagnosticsCallback callback = nullptr;
  void* context = nullptr;
  unsigned generation = 0;  // changes with every QMFVSetDiagnostics, drops stale partial lines
};

// A local static is built on first use, so diag also works when called from another file's static
// initialiser.
Sink& sink() {
  static Sink s;
  return s;
}

std::atomic<int> g_env_mode{-1};  // -1: QMFV_DIAGNOSTICS not read yet

int mode_from_environment() {
  int m = g_env_mode.load(std::memory_order_acquire);
  if (m >= 0) return m;
  m = QMFV_DIAGNOSTICS_STDOUT;
  const char* v = std::getenv("QMFV_DIAGNOSTICS");
  if (v != nullptr) {
    // The comparison is exact: any other value, "OFF" or "callback" included, leaves the mode at
    // stdout.
    if (std::strcmp(v, "off") == 0 || std::strcmp(v, "none") == 0 || std::strcmp(v, "0") == 0)
      m = QMFV_DIAGNOSTICS_OFF;
    else if (std::strcmp(v, "stderr") == 0)
      m = QMFV_DIAGNOSTICS_STDERR;
  }
  g_env_mode.store(m, std::memory_order_release);
  return m;
}

// Partial line of this thread, waiting for its newline (callback mode only).
struct Pending {
  std::string text;
  int level = QMFV_DIAG_INFO;
  const char* subsystem = kDiagEngine;
  unsigned generation = 0;
};
// One per thread, so pieces from different threads never join into one line. Text whose newline
// has not come when the thread ends is not delivered.
thread_local Pending t_pending;

}  // namespace

bool diag_silent() {
  Sink& s = sink();
  std::lock_guard<std::mutex> g(s.lock);
  const int mode = s.chosen_by_host ? s.mode : mode_from_environment();
  return mode == QMFV_DIAGNOSTICS_OFF;
}

void diag(int level, const char* subsystem, const char* format, ...) {
  Sink& s = sink();
  int mode;
  QMFVDiagnosticsCallback cb;
  void* ctx;
  unsigned generation;
  {
    // The lock is released before the callback runs; held, it would deadlock a callback that calls
    // QMFVSetDiagnostics. A call already past this block still uses the old callback and context,
    // so the host must keep the context alive until such calls end.
    std::lock_guard<std::mutex> g(s.lock);
    mode = s.chosen_by_host ? s.mode : mode_from_environment();
    cb = s.callback;
    ctx = s.context;
    generation = s.generation;
  }
  if (mode == QMFV_DIAGNOSTICS_OFF) return;

  char small[512];
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  const int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  std::string big;
  const char* text = small;
  size_t len = 0;
  if (n < 0) {
    va_end(copy);
    return;
  }
  // n leaves out the terminator: 511 characters fit in small, while 512 need a buffer of 513 and a
  // second pass through copy, as the first pass used up ap.
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(copy);
    len = static_cast<size_t>(n);
  } else {
    big.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, copy);
    va_end(copy);
    text = big.data();
    len = static_cast<size_t>(n);
  }

  if (mode == QMFV_DIAGNOSTICS_STDOUT || mode == QMFV_DIAGNOSTICS_STDERR) {
    FILE* out = mode == QMFV_DIAGNOSTICS_STDOUT ? stdout : stderr;
    std::fwrite(text, 1, len, out);
    if (mode == QMFV_DIAGNOSTICS_STDERR) std::fflush(out);
    return;
  }
  if (cb == nullptr) return;

  Pending& p = t_pending;
  if (p.generation != generation) {
    p.text.clear();
    p.generation = generation;
  }
  // A line built from several calls keeps the subsystem of its first piece and takes the highest
  // level among its pieces.
  if (p.text.empty()) {
    p.level = level;
    p.subsystem = subsystem;
  } else if (level > p.level) {
    p.level = level;
  }
  size_t start = 0;
  // With "x" pending, the text "a\nb\nc" delivers "xa" and "b" and leaves "c" pending. The string
  // passed to the callback is reused afterwards, so a host that keeps it must copy it.
  for (size_t i = 0; i < len; ++i) {
    if (text[i] != '\n') continue;
    p.text.append(text + start, i - start);
    if (!p.text.empty() && p.text.back() == '\r') p.text.pop_back();
    cb(ctx, p.level, p.subsystem, p.text.c_str());
    p.text.clear();
    p.level = level;
    p.subsystem = subsystem;
    start = i + 1;
  }
  p.text.append(text + start, len - start);
}

}  // namespace qmfv

extern "C" int QMFVSetDiagnostics(int mode, QMFVDiagnosticsCallback callback, void* context) {
  using namespace qmfv;
  if (mode == QMFV_DIAGNOSTICS_ENVIRONMENT) {
    std::fflush(stdout);
    Sink& s = sink();
    std::lock_guard<std::mutex> g(s.lock);
    g_env_mode.store(-1, std::memory_order_release);  // read the variable again
    s.chosen_by_host = false;
    s.callback = nullptr;
    s.context = nullptr;
    ++s.generation;
    return QMFV_OK;
  }
  if (mode != QMFV_DIAGNOSTICS_STDOUT && mode != QMFV_DIAGNOSTICS_OFF &&
      mode != QMFV_DIAGNOSTICS_STDERR && mode != QMFV_DIAGNOSTICS_CALLBACK)
    return QMFV_ERR_PARAM;
  // Both parameter errors return before anything is stored, so the earlier setting stays in force.
  if (mode == QMFV_DIAGNOSTICS_CALLBACK && callback == nullptr) return QMFV_ERR_NULL;
  if (mode != QMFV_DIAGNOSTICS_CALLBACK) {
    callback = nullptr;
    context = nullptr;
  }
  // Pushes out text buffered under the earlier setting before the new one takes effect.
  std::fflush(stdout);
  Sink& s = sink();
  std::lock_guard<std::mutex> g(s.lock);
  s.chosen_by_host = true;
  s.mode = mode;
  s.callback = callback;
  s.context = context;
  ++s.generation;
  return QMFV_OK;
}
