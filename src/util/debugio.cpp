// Debug-picture writes under QMFV_DEBUG_DIR, opened with openat and
// O_NOFOLLOW so that no write follows a link.

#include "util/debugio.h"

#include <fcntl.h>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "qmfv.h"
#include "util/bitmap.h"

namespace qmfv {

static const char* debug_dir() {
  const char* dir = std::getenv("QMFV_DEBUG_DIR");
  return (dir != nullptr && dir[0] != '\0') ? dir : nullptr;
}

bool debug_enabled() { return debug_dir() != nullptr; }

std::string debug_path(const char* relative) {
  const char* dir = debug_dir();
  if (dir == nullptr || relative == nullptr) return std::string();
  std::string path(dir);
  // back() is valid because debug_dir never returns an empty name.
  if (path.back() != '/') path += '/';
  path += relative;
  return path;
}

namespace {

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Opens sub-folder `name` of `parent` without following a symlink, creating
// it (mode 0700) when it is missing; -1 when that cannot be done safely.
int open_subfolder(int parent, const std::string& name) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent, name.c_str(), flags);
  if (fd < 0 && errno == ENOENT && ::mkdirat(parent, name.c_str(), 0700) == 0)
    fd = ::openat(parent, name.c_str(), flags);
  return fd;
}

// Opens the debug file `relative` under the debug folder for writing: every
// folder below the debug folder and the file itself are opened without
// following symlinks, the file must be a regular file with no other hard
// link, and it is emptied and given mode 0600 only after those checks.
// -1 when the file cannot be opened safely.
int open_debug_file(const char* dir, const char* relative) {
  Fd at(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) return -1;
  std::string rest = relative;
  for (size_t slash; (slash = rest.find('/')) != std::string::npos;) {
    const std::string part = rest.substr(0, slash);
    rest.erase(0, slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return -1;
    at.reset(open_subfolder(at.get(), part));
    if (at.get() < 0) return -1;
  }
  if (rest.empty() || rest == "." || rest == "..") return -1;
  // O_NONBLOCK: a planted pipe must not make the open wait.
  Fd fd(::openat(at.get(), rest.c_str(),
                 O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (fd.get() < 0) return -1;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return -1;
  if (::ftruncate(fd.get(), 0) != 0 || ::fchmod(fd.get(), 0600) != 0) return -1;
  const int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return -1;
  return fd.release();
}

}  // namespace

void debug_write_bitmap(const uint8_t* pixels, int width, int height, const char* relative) {
  if (pixels == nullptr || width <= 0 || height <= 0 || relative == nullptr) return;
  const char* dir = debug_dir();
  if (dir == nullptr) return;
  const unsigned w = static_cast<unsigned>(width), h = static_cast<unsigned>(height);
  if (!bitmap_size_ok(w, h)) return;
  const int fd = open_debug_file(dir, relative);
  if (fd < 0) return;
  FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    ::close(fd);
    return;
  }
  // A failed write leaves a short picture; debug output is best effort.
  (void)write_bitmap_to(f, pixels, w, h);
  std::fclose(f);
}

}  // namespace qmfv
