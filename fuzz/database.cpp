// The template database: a database file built from the input (up to four
// rows with fuzzed ids, class blobs and capture blobs, then optionally a few
// bytes of the file overwritten to damage a page), opened by QMFVInit and
// read with every database call. Each input opens a new handle on a new
// file, which costs a few milliseconds: this harness is slow by nature.
// Identification's walk through the packed classes must rank what the walk
// over the index of classes ranks.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cache.h"
#include "engine/database.h"
#include "support/fuzz_util.h"
#include "support/templates.h"

using namespace qmfvfuzz;

namespace {

std::vector<uint8_t> blob_from(Input& in) {
  const uint8_t kind = in.u8();
  std::vector<uint8_t> b;
  if (kind < 0xC0) {  // a template-sized blob with the engine's header
    const int n = kind < 0x80 ? 1 : 1 + kind % 20;
    b = in.bytes(static_cast<size_t>(QMFV_TEMPLATE_HEADER_SIZE + n * kCapture));
    b.resize(static_cast<size_t>(QMFV_TEMPLATE_HEADER_SIZE + n * kCapture), 0);
    put_header(b.data(), kind < 0x80 ? 1 : (kind & 1 ? n : 1 + (kind >> 1) % 255));
  } else {  // any bytes
    b = in.bytes(in.u16() % 1600);
  }
  return b;
}

bool build(Input& in, const std::string& path, std::vector<std::string>* ids) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  sqlite3_exec(db,
               "CREATE TABLE fv_templates(userid varchar(40) primary key NOT NULL,\"class\" blob "
               "NOT NULL,template1 blob NULL,template2 blob NULL,template3 blob NULL,template4 "
               "blob NULL,template5 blob NULL,template6 blob NULL,template7 blob NULL,template8 "
               "blob NULL,template9 blob NULL,template10 blob NULL,template11 blob NULL,"
               "template12 blob NULL,template13 blob NULL,template14 blob NULL,template15 blob "
               "NULL,template16 blob NULL,template17 blob NULL,template18 blob NULL,template19 "
               "blob NULL,template20 blob NULL,last_modified datetime NOT NULL)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "insert or replace into fv_templates(userid, \"class\", template1, "
                     "template2, template3, last_modified) values (?,?,?,?,?,?)",
                     -1, &st, nullptr);
  const int rows = in.u8() % 5;
  for (int r = 0; r < rows && st != nullptr; ++r) {
    const std::string id = in.str(48);
    ids->push_back(id);
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    const std::vector<uint8_t> cls = blob_from(in);
    sqlite3_bind_blob(st, 2, cls.data(), static_cast<int>(cls.size()), SQLITE_TRANSIENT);
    const int captures = in.u8() % 4;
    for (int c = 0; c < 3; ++c) {
      if (c < captures) {
        const std::vector<uint8_t> t = blob_from(in);
        sqlite3_bind_blob(st, 3 + c, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(st, 3 + c);
      }
    }
    sqlite3_bind_text(st, 6, "2027-01-01 00:00:00", -1, SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  // Damage: a few bytes of the file overwritten at fuzzed offsets.
  const int hits = in.u8() % 4;
  if (hits > 0) {
    std::vector<uint8_t> f = read_file(path);
    for (int i = 0; i < hits && !f.empty(); ++i) {
      const size_t at = in.u32() % f.size();
      f[at] = in.u8();
    }
    write_file(path, f.data(), f.size());
  }
  return true;
}

int count_users(QMFVEngine*, int, const char*, const unsigned char*, int, void* ctx) {
  ++*static_cast<int*>(ctx);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quiet_stdout();
  Input in(data, size);
  const std::string path = temp_path("fuzz.db");
  std::vector<std::string> ids;
  if (!build(in, path, &ids)) return 0;
  QMFVEngine* h = QMFVInit(320, 240, path.c_str());
  FUZZ_CHECK(h != nullptr);
  const int count = QMFVDBCount(h);
  int walked = 0;
  const int fa = QMFVDBForAll(h, count_users, &walked);
  FUZZ_CHECK(fa == walked || fa < 0 || count < 0);

  std::vector<uint8_t> probe(QMFV_TEMPLATE_SIZE, 0);
  const std::vector<uint8_t> rest = in.rest();
  if (!rest.empty()) std::memcpy(probe.data(), rest.data(), std::min(rest.size(), probe.size()));
  put_header(probe.data(), 1);
  std::vector<uint8_t> out(20 * QMFV_TEMPLATE_SIZE);
  // The ids the rows were written with (the database may hold fewer).
  ids.push_back("absent");
  for (const std::string& id : ids) {
    const int got = QMFVDBGet(h, id.c_str(), out.data(), static_cast<int>(out.size()));
    // A count, or one of the documented failures (down to -306, a rolled-back
    // transaction; a database that could not be read gives -305).
    FUZZ_CHECK(got >= QMFV_ERR_DB_TXN_LOST);
    FUZZ_CHECK(got <= 20);
    const int v = QMFVDBVerify(h, probe.data(), id.c_str());
    FUZZ_CHECK(v <= 100);
    QMFVDBCountByID(h, id.c_str());
  }
  char best[64];
  const int r = QMFVDBIdentify(h, probe.data(), best, 80, 95);
  FUZZ_CHECK(r <= 100);
  if (qmfv::db_ready(h->database) == 0) {
    // A threshold that keeps every user, refusals and zeros included.
    int pa[40], sa[40], pb[40], sb[40];
    const StringList* list = h->database.db_index;
    const int na = qmfv::identify_in_list(*h, list, qmfv::db_walk_index(*h, h->database),
                                          probe.data(), -50, 115, pa, sa, 40);
    const int nb = qmfv::identify_in_list(*h, list, nullptr, probe.data(), -50, 115, pb, sb, 40);
    FUZZ_CHECK(na == nb);
    for (int i = 0; i < std::min(na, nb); ++i) FUZZ_CHECK(pa[i] == pb[i] && sa[i] == sb[i]);
  }
  QMFVFinal(h);
  std::remove(path.c_str());
  return 0;
}
