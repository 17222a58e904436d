// The cache file: the bytes are loaded with QMFVCacheLoadFromFile; whatever
// loads is walked (for-all), read back by id, verified and identified
// against, then saved, reloaded and walked again, which must give the same
// users and templates. A load that refuses the file is a fine answer.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/fuzz_util.h"
#include "support/templates.h"

using namespace qmfvfuzz;

namespace {

using Users = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

int collect(QMFVEngine*, int, const char* id, const unsigned char* t, int size, void* ctx) {
  FUZZ_CHECK(id != nullptr && t != nullptr && size == QMFV_TEMPLATE_SIZE);
  // Any capture count a file holds (0 included) comes with all its captures.
  const int n = t[15];
  auto* users = static_cast<Users*>(ctx);
  users->emplace_back(id, std::vector<uint8_t>(t, t + QMFV_TEMPLATE_HEADER_SIZE + n * kCapture));
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QMFVEngine* h = engine();
  FUZZ_CHECK(QMFVCacheReset(h) == 0);
  const std::string path = temp_path("cache.raw"), saved = temp_path("saved.raw");
  write_file(path, data, size);
  const int loaded = QMFVCacheLoadFromFile(h, path.c_str());
  if (loaded < 0) return 0;
  const int count = QMFVCacheCount(h);
  FUZZ_CHECK(count >= 0);

  Users users;
  const int walked = QMFVCacheForAll(h, collect, &users);
  FUZZ_CHECK(walked == static_cast<int>(users.size()) && walked <= count);

  // A probe: the first single-capture template that loaded, else a blank one.
  std::vector<uint8_t> probe(QMFV_TEMPLATE_SIZE, 0);
  put_header(probe.data(), 1);
  for (const auto& u : users)
    if (u.second.size() == QMFV_TEMPLATE_SIZE) {
      probe = u.second;
      break;
    }
  // Room for the most captures a capture count byte can claim.
  std::vector<uint8_t> out(QMFV_TEMPLATE_HEADER_SIZE + 255 * kCapture);
  for (size_t i = 0; i < users.size() && i < 8; ++i) {
    const std::string& id = users[i].first;
    const std::vector<uint8_t>& t = users[i].second;
    // A file whose list separator is not "=" can hold names with "=", which
    // the walk reports and no id lookup accepts.
    if (id.find('=') != std::string::npos) continue;
    const int g = QMFVCacheGet(h, id.c_str(), out.data(), static_cast<int>(out.size()));
    // A lookup by id reads the first entry of that id, which the walk skipped
    // when its template is short (-6); otherwise it is the first one walked.
    FUZZ_CHECK(g > 0 || g == QMFV_ERR_TEMPLATE);
    const auto first = std::find_if(users.begin(), users.end(),
                                    [&](const auto& o) { return o.first == id; });
    if (g > 0 && first == users.begin() + static_cast<long>(i))
      FUZZ_CHECK(static_cast<size_t>(g) == t.size() &&
                 std::memcmp(out.data(), t.data(), t.size()) == 0);
    const int v = QMFVCacheVerify(h, id.c_str(), probe.data());
    FUZZ_CHECK(v == -1 || v == QMFV_ERR_TEMPLATE || (v >= 0 && v <= 100));
  }
  char best[40];
  const int idr = QMFVCacheIdentify(h, probe.data(), best, sizeof best);
  FUZZ_CHECK(idr >= 0 && idr <= 100);

  // Saved and reloaded: the same users with the same templates.
  if (count > 0) {
    FUZZ_CHECK(QMFVCacheSaveToFile(h, saved.c_str()) >= 0);
    FUZZ_CHECK(QMFVCacheReset(h) == 0);
    // The loader may refuse what it considers damaged; what it takes back
    // must be what was saved.
    const int reloaded = QMFVCacheLoadFromFile(h, saved.c_str());
    if (reloaded < 0) return 0;
    FUZZ_CHECK(reloaded == count);
    Users again;
    FUZZ_CHECK(QMFVCacheForAll(h, collect, &again) == walked);
    FUZZ_CHECK(again == users);
  }
  return 0;
}
