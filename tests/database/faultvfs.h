// A thin SQLite VFS registered over the default one that forwards every call
// and, once armed, fails the Nth write, sync or read with a chosen error (the
// way SQLite's own fault-injection tests work). Every connection of the
// process, the engine's included, goes through it while it is installed.
#pragma once

#include <sqlite3.h>

namespace dbtest {

enum class FaultOp { kWrite, kSync, kRead };

class FaultVfs {
 public:
  // Installs the shim as the default VFS (once per process).
  static void install();
  // From now on, the nth call (1-based) of `op` fails with `error`, and so do
  // all later ones when `sticky`. Counting starts at 0.
  static void arm(FaultOp op, int nth, int error = SQLITE_IOERR, bool sticky = false);
  static void disarm();
  // Calls of the armed kind counted since arm().
  static int calls();
  // True when the fault was injected at least once since arm().
  static bool fired();
};

// Arms on construction, disarms on leaving the scope.
class ScopedFault {
 public:
  ScopedFault(FaultOp op, int nth, int error = SQLITE_IOERR, bool sticky = false) {
    FaultVfs::arm(op, nth, error, sticky);
  }
  ~ScopedFault() { FaultVfs::disarm(); }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;
};

}  // namespace dbtest
