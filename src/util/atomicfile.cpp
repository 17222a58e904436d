// Durable file replacement: temporary file in the target's folder, flush,
// fsync, rename, folder fsync.

#include "util/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace qmfv {

namespace {

std::atomic<unsigned> g_temp_counter{0};

// The folder part of a path ("." when there is none).
std::string folder_of(const std::string& p) {
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

// Syncs a folder so that a rename inside it survives a crash. Folders that
// cannot be synced on this file system (EINVAL) are taken as synced.
bool sync_folder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  ::close(fd);
  return ok;
}

bool write_in_place(const char* path, const std::function<bool(FILE*)>& write) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = write(f);
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace

bool atomic_write_file(const char* path, const std::function<bool(FILE*)>& write) {
  if (path == nullptr || path[0] == 0) return false;
  std::string target = path;
  struct stat st;
  bool exists = false;
  if (::lstat(path, &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      char* real = ::realpath(path, nullptr);
      if (real != nullptr) {
        target = real;
        std::free(real);
        exists = ::stat(target.c_str(), &st) == 0;
      } else if (::stat(path, &st) == 0) {
        return false;  // a link whose target cannot be resolved
      }
      // A dangling link: the file is created at the path itself.
    } else {
      exists = true;
    }
  }
  if (exists && !S_ISREG(st.st_mode)) return write_in_place(target.c_str(), write);

  // The temporary name is unique per process and call; O_EXCL never opens
  // a file someone else made.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    temp = target + ".tmp-" + std::to_string(::getpid()) + "-" +
           std::to_string(g_temp_counter.fetch_add(1)) + "-" + std::to_string(attempt);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  if (exists) (void)::fchmod(fd, st.st_mode & 07777);
  FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  bool ok = write(f);
  ok = ok && std::fflush(f) == 0 && ::fsync(fd) == 0;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return sync_folder(folder_of(target));
}

}  // namespace qmfv
