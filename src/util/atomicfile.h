// Durable replacement of a file. A stored file (a cache or list file, a
// bitmap or data file a host asks for) is never rewritten in place: the new
// bytes go to a temporary file in the same folder, which is flushed, synced
// and renamed over the target, and the folder is synced after the rename. A
// crash at any moment leaves the old file or the new one, never a mix; a
// failure (full disk, file size limit, I/O error) removes the temporary file
// and keeps the old file.
#pragma once

#include <cstdio>
#include <functional>

namespace qmfv {

// Writes `path` through `write`, which receives the open temporary file and
// returns false when it could not write everything. Returns true when the
// new file is in place and synced.
//
// A symlink at `path` is followed: the file it names is replaced (in that
// file's folder). A new file gets mode 0666 less the umask, as fopen would
// give; an existing file keeps its mode. A target that exists but is not a
// regular file (a device such as /dev/null or /dev/full, a pipe) cannot be
// renamed over and is written in place.
bool atomic_write_file(const char* path, const std::function<bool(FILE*)>& write);

}  // namespace qmfv
