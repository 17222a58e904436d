// Pieces every command-line tool shares: the --version answer and keeping
// the engine's diagnostics off the tool's standard output.
#ifndef QMFV_TOOLS_TOOLCOMMON_H
#define QMFV_TOOLS_TOOLCOMMON_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qmfv.h"

namespace qmfvtool {

// The line `name --version` prints: the tool, the project version it was
// built with and the engine version string of the library it runs with.
inline void print_version(const char* name) {
  std::printf("%s (qmfv) %s, engine %s\n", name, QMFV_VERSION_STRING,
              QMFVVersion(nullptr, nullptr, nullptr));
}

// True when `arg` asks for the version.
inline bool is_version(const char* arg) { return std::strcmp(arg, "--version") == 0; }

// True when `arg` asks for the usage text.
inline bool is_help(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

// A tool's standard output carries its answers only: the engine's progress
// lines go to standard error, unless the operator chose with QMFV_DIAGNOSTICS.
inline void diagnostics_to_stderr() {
  if (std::getenv("QMFV_DIAGNOSTICS") == nullptr)
    QMFVSetDiagnostics(QMFV_DIAGNOSTICS_STDERR, nullptr, nullptr);
}

// Progress on standard error: rewritten in place with "\r" on a terminal;
// elsewhere (a log file, a pipe) only the final count is written, as one line.
class Progress {
 public:
  Progress() : tty_(isatty(STDERR_FILENO) == 1) {}
  // Reports `text`; `last` marks the final update of the count.
  void update(const char* text, bool last) {
    if (tty_) {
      std::fprintf(stderr, "\r%s", text);
      if (last) std::fputc('\n', stderr);
    } else if (last) {
      std::fprintf(stderr, "%s\n", text);
    }
  }

 private:
  bool tty_;
};

}  // namespace qmfvtool

#endif
