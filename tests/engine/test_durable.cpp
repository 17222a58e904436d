// Stored cache and list files under crashes, full disks and damage: a save
// either replaces the file as a whole or leaves the old one, and a file that
// is not a complete cache file is refused, never taken for an empty cache.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "qmfv.h"
#include "util/strlist.h"
#include "support/enrol_fixtures.h"

namespace {

using enginetest::Bytes;
using enginetest::EngineTest;

// A template QMFVCacheSet accepts: one capture, bytes from the seed.
Bytes user_template(uint64_t seed) {
  Bytes t(QMFV_TEMPLATE_SIZE);
  qmfvtest::Rng rng(seed);
  for (auto& b : t) b = static_cast<uint8_t>(rng.next());
  t[15] = 1;
  return t;
}

// Fills the cache with `n` users whose templates depend on `version`.
void fill(QMFVEngine* h, int n, int version) {
  QMFVCacheReset(h);
  for (int u = 0; u < n; ++u) {
    const std::string id = "user" + std::to_string(u);
    ASSERT_GT(QMFVCacheSet(h, id.c_str(), user_template(u * 1000 + version).data()), 0);
  }
}

// The users of a cache file as one text (id + template bytes), or the load's
// negative result.
std::string loaded(const char* path, int* result = nullptr) {
  QMFVEngine* e = nullptr;
  qmfvtest::quiet_stdout([&] { e = QMFVInit(0, 0, "load.db"); });
  const int r = QMFVCacheLoadFromFile(e, path);
  if (result != nullptr) *result = r;
  std::string out;
  if (r >= 0) {
    QMFVCacheForAll(
        e,
        [](QMFVEngine*, int, const char* id, const unsigned char* t, int size, void* c) {
          auto* s = static_cast<std::string*>(c);
          s->append(id).append(1, '=').append(reinterpret_cast<const char*>(t),
                                              static_cast<size_t>(size));
          return 1;
        },
        &out);
  } else {
    out = "<" + std::to_string(r) + ">";
  }
  QMFVFinal(e);
  return out;
}

// Names in the working folder other than the given ones.
std::vector<std::string> other_files(std::vector<std::string> known) {
  std::vector<std::string> out;
  DIR* d = opendir(".");
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == ".." || std::find(known.begin(), known.end(), n) != known.end()) continue;
    out.push_back(n);
  }
  closedir(d);
  return out;
}

class DurableCache : public EngineTest {};

// A child saves two cache states in turn, over and over, and is killed at
// random moments: the file always loads to one of the two states.
TEST_F(DurableCache, KilledSaveLeavesOldOrNewFile) {
  constexpr int kUsers = 1500;
  fill(h, kUsers, 1);
  ASSERT_GT(QMFVCacheSaveToFile(h, "a.bin"), 0);
  fill(h, kUsers / 2, 2);
  ASSERT_GT(QMFVCacheSaveToFile(h, "b.bin"), 0);
  const std::string state_a = loaded("a.bin"), state_b = loaded("b.bin");
  ASSERT_NE(state_a, state_b);
  ASSERT_EQ(rename("a.bin", "cache.bin"), 0);

  qmfvtest::Rng delays(5);
  int bad = 0, rounds = 0, saves_seen = 0;
  for (; rounds < 30; ++rounds) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i) {
        fill(h, i % 2 == 0 ? kUsers / 2 : kUsers, i % 2 == 0 ? 2 : 1);
        if (QMFVCacheSaveToFile(h, "cache.bin") <= 0) _exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + delays.below(40000)));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended by itself";
    const std::string now = loaded("cache.bin");
    if (now != state_a && now != state_b) ++bad;
    if (now == state_b) ++saves_seen;
  }
  EXPECT_EQ(bad, 0) << "of " << rounds << " kills";
  // The kills landed while saves were completing.
  EXPECT_GT(saves_seen, 0);
  // Temporary files of killed saves may remain; they never replace the file.
}

// Runs `fn` in a child with a file size limit of `limit` bytes; returns its
// exit code.
int with_file_size_limit(rlim_t limit, int (*fn)(QMFVEngine*), QMFVEngine* h) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(100);
    _exit(fn(h));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// A save that hits a full disk (the file size limit) fails, keeps the old
// file byte for byte and leaves no temporary file.
TEST_F(DurableCache, FullDiskKeepsTheOldFile) {
  fill(h, 10, 1);
  ASSERT_GT(QMFVCacheSaveToFile(h, "cache.bin"), 0);
  StringList* text = slstCreate(nullptr);
  slstAdd(text, "a=1");
  ASSERT_EQ(slstSaveToFile(text, "list.txt"), 1);
  const Bytes old_cache = qmfvtest::read_file("cache.bin");
  const Bytes old_text = qmfvtest::read_file("list.txt");
  fill(h, 400, 2);  // about 290 kB
  for (int i = 0; i < 20000; ++i) slstAdd(text, "a line of the text file");
  slstFree(text);

  // The disk fills at every stage of the file: in the header, at its end, in
  // the offsets and in the pool.
  for (rlim_t limit : {rlim_t{1}, rlim_t{4096}, rlim_t{16376}, rlim_t{16380}, rlim_t{100000},
                       rlim_t{250000}}) {
    const int code = with_file_size_limit(limit, [](QMFVEngine* e) {
      if (QMFVCacheSaveToFile(e, "cache.bin") != -1) return 1;
      StringList* l = slstCreate(nullptr);
      for (int i = 0; i < 20000; ++i) slstAdd(l, "a line of the text file");
      const int r = slstSaveToFile(l, "list.txt");
      slstFree(l);
      return r == -1 ? 0 : 2;
    }, h);
    EXPECT_EQ(code, 0) << limit;
    EXPECT_EQ(qmfvtest::read_file("cache.bin"), old_cache) << limit;
    EXPECT_EQ(qmfvtest::read_file("list.txt"), old_text) << limit;
    EXPECT_EQ(other_files({"cache.bin", "list.txt", "engine.db", "load.db"}), std::vector<std::string>{})
        << limit;
  }
  EXPECT_EQ(loaded("cache.bin").size(), 10u * (6 + QMFV_TEMPLATE_SIZE));

  // A device is written in place, never replaced: /dev/full reports the full
  // disk and stays a device.
  EXPECT_EQ(QMFVCacheSaveToFile(h, "/dev/full"), -1);
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Saves keep the bytes, the mode of an existing file and a symlink.
TEST_F(DurableCache, SaveReplacesTheFileBehindTheName) {
  fill(h, 3, 1);
  ASSERT_GT(QMFVCacheSaveToFile(h, "first.bin"), 0);
  ASSERT_EQ(chmod("first.bin", 0640), 0);
  ASSERT_EQ(symlink("first.bin", "link.bin"), 0);
  fill(h, 5, 2);
  const int n = QMFVCacheSaveToFile(h, "link.bin");
  ASSERT_GT(n, 0);
  struct stat st;
  ASSERT_EQ(lstat("link.bin", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat("first.bin", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The file holds exactly what a save to a fresh name writes.
  ASSERT_EQ(QMFVCacheSaveToFile(h, "fresh.bin"), n);
  EXPECT_EQ(qmfvtest::read_file("first.bin"), qmfvtest::read_file("fresh.bin"));
  EXPECT_EQ(QMFVCacheSaveToFile(h, "no/such/folder/x.bin"), -1);
}

// Zero-length and truncated files are refused as damaged and leave the
// cache as it was; a valid file of no users empties it.
TEST_F(DurableCache, DamagedFileIsNotAnEmptyCache) {
  fill(h, 4, 1);
  ASSERT_GT(QMFVCacheSaveToFile(h, "good.bin"), 0);
  const Bytes good = qmfvtest::read_file("good.bin");
  for (size_t cut : {size_t{0}, size_t{1}, size_t{8000}, size_t{16375}, size_t{16376},
                     size_t{16376 + 16}, good.size() - 710}) {
    qmfvtest::write_file("cut.bin", Bytes(good.begin(), good.begin() + static_cast<long>(cut)));
    EXPECT_EQ(QMFVCacheLoadFromFile(h, "cut.bin"), QMFV_ERR_DAMAGED) << cut;
    EXPECT_EQ(QMFVCacheCount(h), 4) << cut;
  }
  EXPECT_EQ(QMFVCacheLoadFromFile(h, "missing.bin"), -1);
  QMFVEngine* empty = nullptr;
  qmfvtest::quiet_stdout([&] { empty = QMFVInit(0, 0, "e.db"); });
  QMFVCacheSort(empty, 1);  // an empty cache list
  ASSERT_EQ(QMFVCacheSaveToFile(empty, "none.bin"), 0);
  QMFVFinal(empty);
  EXPECT_EQ(QMFVCacheLoadFromFile(h, "none.bin"), 0);
  EXPECT_EQ(QMFVCacheCount(h), 0);
}

// 100,000 replacements on 10 users: the cache keeps the size of its users,
// every user reads its last template, and the saved file is the one a fresh
// cache of the same users writes.
TEST_F(DurableCache, ReplaceCyclesGiveMemoryBack) {
  constexpr int kUsers = 10;
  std::vector<Bytes> t;
  for (int v = 0; v < 2 * kUsers; ++v) t.push_back(user_template(static_cast<uint64_t>(v) + 7));
  for (int c = 0; c < 100000; ++c) {
    const int u = (c * 7) % kUsers;
    const std::string id = "user" + std::to_string(u);
    ASSERT_EQ(QMFVCacheSet(h, id.c_str(), t[static_cast<size_t>(2 * u + (c / kUsers) % 2)].data()),
              c < kUsers ? c + 1 : kUsers);
  }
  EXPECT_LE(h->cache->pool_size, 4u * 131072);
  // The fresh cache: the same users stored once, in the same order.
  QMFVEngine* fresh = nullptr;
  qmfvtest::quiet_stdout([&] { fresh = QMFVInit(0, 0, "fresh.db"); });
  Bytes out(QMFV_TEMPLATE_SIZE);
  for (int p = 0; p < kUsers; ++p) {
    char id[40];
    ASSERT_GE(slstNameAt(h->cache, p, id, sizeof id), 0);
    ASSERT_EQ(QMFVCacheGet(h, id, out.data(), QMFV_TEMPLATE_SIZE), QMFV_TEMPLATE_SIZE);
    const int u = std::atoi(id + 4);
    EXPECT_TRUE(out == t[static_cast<size_t>(2 * u)] || out == t[static_cast<size_t>(2 * u + 1)]);
    ASSERT_EQ(QMFVCacheSet(fresh, id, out.data()), p + 1);
  }
  ASSERT_GT(QMFVCacheSaveToFile(h, "cycled.bin"), 0);
  ASSERT_GT(QMFVCacheSaveToFile(fresh, "fresh.bin"), 0);
  EXPECT_EQ(qmfvtest::read_file("cycled.bin"), qmfvtest::read_file("fresh.bin"));
  EXPECT_EQ(qmfvtest::read_file("cycled.bin").size(), 16376u + 8 * kUsers + kUsers * (6 + 701));
  QMFVFinal(fresh);
}

// A pool at the 2 GiB cap (its used size set near the cap, which is what the
// store checks): dead bytes are given back and the store goes through; a
// pool full of live users gives its own code and stores nothing.
TEST_F(DurableCache, FullPoolHasItsOwnCode) {
  fill(h, 3, 1);
  StringList* l = h->cache;
  const uint32_t real = l->pool_used;
  l->pool_used = qmfv::kSlstMaxPool - 100;
  l->dead_bytes = l->pool_used - real;  // all but the real bytes are dead
  EXPECT_EQ(QMFVCacheSet(h, "user9", user_template(9).data()), 4);
  EXPECT_LT(l->pool_used, 1u << 20);
  const uint32_t now = l->pool_used;
  l->pool_used = qmfv::kSlstMaxPool - 100;  // live users up to the cap
  l->dead_bytes = 0;
  (void)enginetest::captured_stdout(
      [&] { EXPECT_EQ(QMFVCacheSet(h, "user10", user_template(10).data()), QMFV_ERR_CACHE_FULL); });
  l->pool_used = now;
  EXPECT_EQ(QMFVCacheCount(h), 4);
  Bytes out(QMFV_TEMPLATE_SIZE);
  EXPECT_EQ(QMFVCacheGet(h, "user10", out.data(), QMFV_TEMPLATE_SIZE), 0);
  EXPECT_EQ(QMFVCacheGet(h, "user9", out.data(), QMFV_TEMPLATE_SIZE), QMFV_TEMPLATE_SIZE);
  EXPECT_EQ(out, user_template(9));
}

}  // namespace
