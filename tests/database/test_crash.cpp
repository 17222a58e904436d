// Crash safety: a child process that stores and deletes users is killed with
// SIGKILL at random moments; after every kill a new handle finds the index
// equal to the table and every user in the state its last completed call
// left (the call in flight may have happened or not, never half).
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include "dbfixture.h"

namespace {

using dbtest::DbTest;
using dbtest::Tmpl;

constexpr int kUsers = 16;

// What one stored version of a user holds.
uint64_t finger_of(int user, int version) { return static_cast<uint64_t>(user) * 1000003 + version; }
int captures_of(int version) { return 1 + version % 4; }

class Crash : public DbTest {
 protected:
  // The child: random stores and deletes, each announced on the pipe before
  // the call ("s user version" / "d user") and confirmed after it ("S ..." /
  // "D ..." with the result).
  [[noreturn]] void child(int fd, int round) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(2);
    open();
    qmfvtest::Rng rng(static_cast<uint64_t>(round) * 7 + 1);
    for (int op = 0;; ++op) {
      const int user = static_cast<int>(rng.below(kUsers));
      const std::string id = "user" + std::to_string(user);
      char line[64];
      if (rng.below(4) != 0) {
        const int version = round * 10000 + op;
        say(fd, line, std::snprintf(line, sizeof line, "s %d %d\n", user, version));
        const int r = set(id, captures(finger_of(user, version), captures_of(version)));
        say(fd, line, std::snprintf(line, sizeof line, "S %d %d %d\n", user, version, r));
      } else {
        say(fd, line, std::snprintf(line, sizeof line, "d %d\n", user));
        const int r = del(id.c_str());
        say(fd, line, std::snprintf(line, sizeof line, "D %d %d\n", user, r));
      }
    }
  }
  static void say(int fd, const char* line, int n) {
    if (write(fd, line, static_cast<size_t>(n)) != n) _exit(3);
  }

  // The version a user's row holds (-1 when absent, -2 when it matches no
  // version that was ever stored), checked against the index.
  int actual_version(int user, const std::map<int, int>& candidates) {
    const std::string id = "user" + std::to_string(user);
    const std::vector<Tmpl> got = stored(id.c_str());
    const bool in_index = qmfv::db_index_class(h_->database, id.c_str()) != nullptr;
    if (got.empty()) return in_index ? -2 : -1;
    if (!in_index) return -2;
    for (const auto& [v, unused] : candidates) {
      (void)unused;
      if (v >= 0 && got == captures(finger_of(user, v), captures_of(v))) return v;
    }
    return -2;
  }
};

TEST_F(Crash, KilledWritersLoseNothing) {
  std::map<int, int> state;  // user -> stored version, -1 absent
  for (int u = 0; u < kUsers; ++u) state[u] = -1;
  qmfvtest::Rng delays(99);
  int completed_total = 0;
  for (int round = 0; round < 12; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      child(fds[1], round);
    }
    ::close(fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + delays.below(400)));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";

    std::string log;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) log.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);

    // Replay the completed calls; keep the one in flight aside.
    int flight_user = -1, flight_version = -2;  // -1 version: a delete in flight
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line.back() == '\r') continue;
      std::istringstream w(line);
      char kind = 0;
      int user = 0, a = 0, b = 0;
      w >> kind >> user;
      if (kind == 's') {
        w >> a;
        flight_user = user;
        flight_version = a;
      } else if (kind == 'd') {
        flight_user = user;
        flight_version = -1;
      } else if (kind == 'S') {
        w >> a >> b;
        if (b == 0 || b == 1) state[user] = a;
        flight_user = -1;
        ++completed_total;
      } else if (kind == 'D') {
        w >> a;
        if (a == 0 || a == 1) state[user] = -1;
        flight_user = -1;
        ++completed_total;
      }
    }
    // A line cut by the kill can only be the last one; it was announced
    // (lower case) before the call started, so the call is in flight.

    open();
    EXPECT_TRUE(index_equals_table()) << "round " << round;
    for (int u = 0; u < kUsers; ++u) {
      std::map<int, int> allowed{{state[u], 0}};
      if (u == flight_user) allowed[flight_version] = 0;
      const int v = actual_version(u, allowed);
      EXPECT_TRUE(allowed.count(v) == 1)
          << "round " << round << " user " << u << ": holds " << v << ", expected " << state[u]
          << (u == flight_user ? " or the call in flight" : "");
      state[u] = v;
    }
    close();
  }
  // The kills must have landed while the child was working.
  EXPECT_GT(completed_total, 12);
  std::printf("%d calls completed over 12 kills\n", completed_total);
}

}  // namespace
