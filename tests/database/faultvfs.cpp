/*
 * Puts a forwarding layer between SQLite and the default VFS so that a test can make a chosen
 * read, write or sync fail. x_open gives a file a method table of the x_ functions here, which
 * pass calls on to the real file stored behind the ShimFile; the read, write and sync ones first
 * ask inject whether to fail. The armed fault and its counters are process-wide, so all
 * connections share one count. install must run before the connections to be tested are opened,
 * and arm after that.
 */
#include "faultvfs.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace dbtest {

namespace {

// Must be set before the shim is registered, since the forwarding functions call through it
// without a check.
sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_shim;
// SQLite reads iVersion to learn which later methods it may call, so each version has its own
// table. Open files keep a pointer to their table, hence the static storage.
sqlite3_io_methods g_methods_v1, g_methods_v2, g_methods_v3;

// Atomics, so that a connection on another thread can count calls while the test thread arms the
// fault or reads the result.
std::atomic<bool> g_armed{false};
std::atomic<int> g_op{0};
std::atomic<int> g_nth{0};
std::atomic<int> g_error{SQLITE_IOERR};
std::atomic<bool> g_sticky{false};
std::atomic<int> g_calls{0};
std::atomic<bool> g_fired{false};

// The shim's file: the real file's object follows it in the same block.
struct ShimFile {
  // Must stay the first member: SQLite only knows the sqlite3_file, and shim() casts that pointer
  // back to the ShimFile.
  sqlite3_file base;
  // this + 1 is the first byte after the ShimFile, where the szOsFile set in install reserves room
  // for the real object.
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

ShimFile* shim(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f); }

// Counts a call of `op`; true when it must fail.
bool inject(FaultOp op) {
  // Calls of another kind are not counted: armed for the second write, the sequence write, read,
  // write fails at its third call.
  if (!g_armed.load() || g_op.load() != static_cast<int>(op)) return false;
  const int n = ++g_calls;
  // With nth 3 only the third call fails, or the third and all later ones when sticky. n starts at
  // 1, so nth 0 without sticky injects nothing and just counts.
  if (n == g_nth.load() || (g_sticky.load() && n > g_nth.load())) {
    g_fired = true;
    return true;
  }
  return false;
}

int x_close(sqlite3_file* f) {
  sqlite3_file* r = shim(f)->real();
  return r->pMethods != nullptr ? r->pMethods->xClose(r) : SQLITE_OK;
}
int x_read(sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
  // The plain SQLITE_IOERR becomes the extended code for a failed read; another code, such as
  // SQLITE_FULL, is returned as given. The real file is not touched.
  if (inject(FaultOp::kRead)) return g_error.load() == SQLITE_IOERR ? SQLITE_IOERR_READ : g_error.load();
  sqlite3_file* r = shim(f)->real();
  return r->pMethods->xRead(r, p, n, off);
}
int x_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
  if (inject(FaultOp::kWrite)) return g_error.load() == SQLITE_IOERR ? SQLITE_IOERR_WRITE : g_error.load();
  sqlite3_file* r = shim(f)->real();
  return r->pMethods->xWrite(r, p, n, off);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  sqlite3_file* r = shim(f)->real();
  return r->pMethods->xTruncate(r, size);
}
int x_sync(sqlite3_file* f, int flags) {
  if (inject(FaultOp::kSync)) return g_error.load() == SQLITE_IOERR ? SQLITE_IOERR_FSYNC : g_error.load();
  sqlite3_file* r = shim(f)->real();
  return r->pMethods->xSync(r, flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  sqlite3_file* r = shim(f)->real();
  return r->pMethods->xFileSize(r, size);
}
int x_lock(sqlite3_file* f, int l) {
  sqlite3_file* r = shim(f)->real();
  return r->pMethods->xLock(r, l);
}
int x_unlock(sqlite3_file* f, int l) {
  sqlite3_file* r = shim(f)->real();
  return r->pMethods->xUnlock(r, l);
}
int x_check_reserved(sqlite3_file* f, int* out) {
  sqlite3_file* r = shim(f)->real();
  return r->pMethods->xCheckReservedLock(r, out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
  sqlite3_file* r = shim(f)->real();
  return r->pMethods->xFileControl(r, op, arg);
}
int x_sector_size(sqlite3_file* f) {
  sqlite3_file* r = shim(f)->real();
  return r->pMethods->xSectorSize(r);
}
int x_device_characteristics(sqlite3_file* f) {
  sqlite3_file* r = shim(f)->real();
  return r->pMethods->xDeviceCharacteristics(r);
}
int x_shm_map(sqlite3_file* f, int pg, int sz, int ext, void volatile** pp) {
  sqlite3_file* r = shim(f)->real();
  return r->pMethods->xShmMap(r, pg, sz, ext, pp);
}
int x_shm_lock(sqlite3_file* f, int off, int n, int flags) {
  sqlite3_file* r = shim(f)->real();
  return r->pMethods->xShmLock(r, off, n, flags);
}
void x_shm_barrier(sqlite3_file* f) {
  sqlite3_file* r = shim(f)->real();
  r->pMethods->xShmBarrier(r);
}
int x_shm_unmap(sqlite3_file* f, int del) {
  sqlite3_file* r = shim(f)->real();
  return r->pMethods->xShmUnmap(r, del);
}
int x_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** pp) {
  sqlite3_file* r = shim(f)->real();
  *pp = nullptr;  // no memory mapping: every read goes through xRead
  (void)r;
  (void)off;
  (void)n;
  // SQLITE_OK with a null pointer tells SQLite that no mapping is available, which is not an
  // error.
  return SQLITE_OK;
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  sqlite3_file* r = shim(f)->real();
  return r->pMethods->iVersion >= 3 ? r->pMethods->xUnfetch(r, off, p) : SQLITE_OK;
}

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  ShimFile* s = shim(f);
  sqlite3_file* r = s->real();
  // Leaves pMethods null unless the real xOpen sets it, which the test below depends on.
  std::memset(r, 0, static_cast<size_t>(g_real->szOsFile));
  const int rc = g_real->xOpen(g_real, name, r, flags, out_flags);
  // Decided by pMethods and not by rc, because SQLite calls xClose after a failed open too when
  // pMethods is set.
  if (r->pMethods == nullptr) {
    f->pMethods = nullptr;
    return rc;
  }
  const int v = r->pMethods->iVersion;
  // Claiming a higher version than the real file has would let SQLite call through method slots
  // that file does not provide.
  f->pMethods = v >= 3 ? &g_methods_v3 : v == 2 ? &g_methods_v2 : &g_methods_v1;
  return rc;
}
int x_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return g_real->xDelete(g_real, name, sync_dir);
}
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_real->xAccess(g_real, name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_real->xFullPathname(g_real, name, n, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void x_dl_error(sqlite3_vfs*, int n, char* msg) { g_real->xDlError(g_real, n, msg); }
void (*x_dl_sym(sqlite3_vfs*, void* h, const char* sym))(void) { return g_real->xDlSym(g_real, h, sym); }
void x_dl_close(sqlite3_vfs*, void* h) { g_real->xDlClose(g_real, h); }
int x_randomness(sqlite3_vfs*, int n, char* out) { return g_real->xRandomness(g_real, n, out); }
int x_sleep(sqlite3_vfs*, int us) { return g_real->xSleep(g_real, us); }
int x_current_time(sqlite3_vfs*, double* t) { return g_real->xCurrentTime(g_real, t); }
int x_get_last_error(sqlite3_vfs*, int n, char* out) {
  return g_real->xGetLastError != nullptr ? g_real->xGetLastError(g_real, n, out) : 0;
}
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* t) {
  return g_real->xCurrentTimeInt64(g_real, t);
}

}  // namespace

void FaultVfs::install() {
  static std::once_flag once;
  // A second run would find the shim itself as the default VFS, and g_real would then forward to
  // itself without end.
  std::call_once(once, [] {
    g_real = sqlite3_vfs_find(nullptr);
    g_methods_v1 = sqlite3_io_methods{1, x_close, x_read, x_write, x_truncate, x_sync,
                                      x_file_size, x_lock, x_unlock, x_check_reserved,
                                      x_file_control, x_sector_size, x_device_characteristics,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    g_methods_v2 = g_methods_v1;
    g_methods_v2.iVersion = 2;
    g_methods_v2.xShmMap = x_shm_map;
    g_methods_v2.xShmLock = x_shm_lock;
    g_methods_v2.xShmBarrier = x_shm_barrier;
    g_methods_v2.xShmUnmap = x_shm_unmap;
    g_methods_v3 = g_methods_v2;
    g_methods_v3.iVersion = 3;
    g_methods_v3.xFetch = x_fetch;
    g_methods_v3.xUnfetch = x_unfetch;
    // SQLite allocates szOsFile bytes per file, so the sum holds both objects. Version 2 includes
    // xCurrentTimeInt64; the three null slots at the end belong to version 3 and are not read.
    g_shim = sqlite3_vfs{2,
                         static_cast<int>(sizeof(ShimFile)) + g_real->szOsFile,
                         g_real->mxPathname,
                         nullptr,
                         "qmfv-fault",
                         nullptr,
                         x_open,
                         x_delete,
                         x_access,
                         x_full_pathname,
                         x_dl_open,
                         x_dl_error,
                         x_dl_sym,
                         x_dl_close,
                         x_randomness,
                         x_sleep,
                         x_current_time,
                         x_get_last_error,
                         x_current_time_int64,
                         nullptr,
                         nullptr,
                         nullptr};
    // The 1 makes it the default, so connections that name no VFS use it from now on. Those
    // already open keep the old one.
    sqlite3_vfs_register(&g_shim, 1);
  });
}

void FaultVfs::arm(FaultOp op, int nth, int error, bool sticky) {
  // Disarmed while the fields change, so that a call on another thread does not act on a half-set
  // fault; arming again comes last.
  g_armed = false;
  g_op = static_cast<int>(op);
  g_nth = nth;
  g_error = error;
  g_sticky = sticky;
  g_calls = 0;
  g_fired = false;
  g_armed = true;
}

// Leaves the counters alone, so calls() and fired() still answer for the last fault after a
// ScopedFault has ended.
void FaultVfs::disarm() { g_armed = false; }
int FaultVfs::calls() { return g_calls.load(); }
bool FaultVfs::fired() { return g_fired.load(); }

}  // namespace dbtest
