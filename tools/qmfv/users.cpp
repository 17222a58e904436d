// qmfv enrol, verify, identify, users, delete, export, import: the user
// stores (database file or cache file).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "commands.h"
#include "common.h"

namespace qmfvcli {

namespace {

using nlohmann::json;

// A probe: an image (extracted), or a template file written by qmfv extract
// (701 bytes starting with "QFV").
std::vector<unsigned char> load_probe(QMFVEngine* h, const std::string& path) {
  struct stat st;
  // The cheap size test comes first, so that most images are never loaded as templates. Size alone
  // does not decide: a file of this length without the "QFV" start goes on to the image reader
  // below.
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == QMFV_TEMPLATE_SIZE) {
    // LoadFile's buffer is released with std::free by the unique_ptr, also when the checks below
    // fail. The size is tested again because the file may have changed since stat.
    unsigned size = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> data(LoadFile(path.c_str(), &size), std::free);
    if (data && size == QMFV_TEMPLATE_SIZE && std::memcmp(data.get(), "QFV", 3) == 0)
      return std::vector<unsigned char>(data.get(), data.get() + size);
  }
  const GreyImage img = load_frame(path);
  std::vector<unsigned char> tmpl;
  const int r = extract(h, img, tmpl);
  // A refused probe throws, unlike a refused image in qmfv extract, because verify and identify
  // have nothing to go on with. The engine's code travels with the message.
  if (r != QMFV_TEMPLATE_SIZE) throw Failure(kExitInput, path + ": " + extraction_failure(r), r);
  return tmpl;
}

// The options are bound to the fields of s by reference, so s must live until the parse is over;
// the callers pass a Store inside a shared_ptr. Neither option is marked as required, because a
// store is given by one or the other.
void add_store_options(CLI::App* sub, Store& s) {
  sub->add_option("--db", s.db, "Database file (SQLite)");
  sub->add_option("--cache", s.cache, "Cache file (the engine's template cache)");
}

// The two stores answer differently. For a cache, the user's template is fetched and only a
// positive result counts as present, so an error reads as absent. For a database the stored
// entries are counted, and a negative result throws instead of passing for "not enrolled".
bool user_exists(QMFVEngine* h, const Store& s, const std::string& id) {
  if (s.is_cache()) {
    // Room for 16 templates, because a cache entry can be larger than a single one: run_import
    // meets such entries and skips them.
    std::vector<unsigned char> buf(QMFV_TEMPLATE_SIZE * 16);
    return QMFVCacheGet(h, id.c_str(), buf.data(), static_cast<int>(buf.size())) > 0;
  }
  const int n = QMFVDBCountByID(h, id.c_str());
  if (n < 0) throw Failure(kExitEngine, "cannot read the database " + s.db, n);
  return n > 0;
}

// ---- enrol ---------------------------------------------------------------

struct EnrolOptions {
  Store store;
  std::string id;
  std::vector<std::string> images;
  // Compared with the lowest pair score, not with the mean, so a single odd capture is enough to
  // stop the enrolment.
  int agree = kDefaultThreshold;
  bool force = false;
  bool replace = false;
};

// Every capture is extracted and compared with the others before the store is changed, so a bad
// image or disagreeing captures leave an earlier enrolment as it was. The two kinds of store part
// only at the end: for a cache the captures are merged here, while the database is handed all of
// them.
int run_enrol(const EnrolOptions& o) {
  check_user_id(o.id);
  Engine h = open_store(o.store, false);
  // Kept for later as well: the cache branch needs it to know whether an old entry must be deleted
  // and reported as replaced.
  const bool existed = user_exists(h.get(), o.store, o.id);
  if (existed && !o.replace)
    throw Failure(kExitEngine, "user '" + o.id + "' is already enrolled in " + o.store.name() + " (use --replace)",
                  o.store.is_cache() ? QMFV_ERR_USER : 1);
  std::vector<std::vector<unsigned char>> tmpls;
  std::vector<int> qualities;
  for (const std::string& path : o.images) {
    const GreyImage img = load_frame(path);
    std::vector<unsigned char> t;
    const int r = extract(h.get(), img, t);
    // One unusable capture stops the whole enrolment; the good ones are not stored without it.
    if (r != QMFV_TEMPLATE_SIZE) throw Failure(kExitInput, path + ": " + extraction_failure(r) + "; nothing enrolled", r);
    qualities.push_back(QMFVTemplateQlt(h.get(), t.data()));
    tmpls.push_back(std::move(t));
  }
  // Agreement: every pair of captures, the earlier as the registered one.
  json pairs = json::array();
  // Starts at the top of the 0 to 100 score range, so the first lower score replaces it. Three
  // captures give the pairs (0,1), (0,2) and (1,2); with scores 72, 55 and 80, min_score ends as
  // 55 and worst names the first and third image.
  int min_score = 100;
  std::string worst;
  for (size_t i = 0; i < tmpls.size(); ++i) {
    for (size_t j = i + 1; j < tmpls.size(); ++j) {
      const int s = QMFVVerify(h.get(), tmpls[i].data(), tmpls[j].data());
      pairs.push_back(json{{"a", i}, {"b", j}, {"score", s}});
      if (s < min_score) {
        min_score = s;
        worst = o.images[i] + " and " + o.images[j];
      }
    }
  }
  // A single capture has no pairs and so cannot disagree. A score equal to o.agree is enough.
  const bool disagree = tmpls.size() > 1 && min_score < o.agree;
  if (disagree && !o.force)
    throw Failure(kExitInput, "the captures do not agree: " + worst + " score " + std::to_string(min_score) +
                                  ", below " + std::to_string(o.agree) +
                                  " (different fingers?); nothing enrolled (use --force to enrol anyway)");
  if (disagree) note("enrolling despite disagreeing captures (--force): lowest pair score " + std::to_string(min_score));
  // The engine takes an array of template pointers. They point into tmpls, which must not change
  // before the merge or database call is done.
  std::vector<const unsigned char*> ptrs;
  for (const auto& t : tmpls) ptrs.push_back(t.data());
  bool replaced = false;
  if (o.store.is_cache()) {
    std::vector<unsigned char> cls(QMFV_TEMPLATE_SIZE);
    // The merge comes before the old entry is deleted, so a refusal leaves the previous enrolment
    // in place. QMFV_ERR_FAIL is put down to the captures and gives the input exit code; other
    // results count as engine errors.
    const int m = QMFVMerge(h.get(), ptrs.data(), static_cast<int>(ptrs.size()), cls.data());
    if (m != QMFV_TEMPLATE_SIZE)
      throw Failure(m == QMFV_ERR_FAIL ? kExitInput : kExitEngine,
                    "the engine refused to merge the captures (too low consistency); nothing enrolled", m);
    // The deletion and the new entry change the engine's cache only; save_cache then writes the
    // file. An exception before it therefore leaves the cache file with the old enrolment.
    if (existed) QMFVCacheDel(h.get(), o.id.c_str());
    replaced = existed;
    const int r = QMFVCacheSet(h.get(), o.id.c_str(), cls.data());
    if (r < 0) throw Failure(r == QMFV_ERR_USER_ID ? kExitUsage : kExitEngine, "cannot store user '" + o.id + "'", r);
    save_cache(h.get(), o.store.cache);
  } else {
    const int r = QMFVDBSet(h.get(), o.id.c_str(), ptrs.data(), static_cast<int>(ptrs.size()));
    if (r == QMFV_ERR_FAIL)
      throw Failure(kExitInput, "the engine refused to merge the captures (too low consistency); nothing enrolled", r);
    if (r < 0) throw Failure(kExitEngine, "cannot store user '" + o.id + "' in " + o.store.db, r);
    // The database call reports a replacement itself: 0 is taken as "replaced", a positive result
    // as a new user.
    replaced = r == 0;
  }
  if (globals().json) {
    print_json(json{{"command", "enrol"},
                    {"id", o.id},
                    {"store", o.store.name()},
                    {"kind", o.store.is_cache() ? "cache" : "database"},
                    {"captures", tmpls.size()},
                    {"qualities", qualities},
                    {"pairs", pairs},
                    {"min_pair_score", tmpls.size() > 1 ? json(min_score) : json(nullptr)},
                    {"agree", o.agree},
                    {"forced", disagree},
                    {"replaced", replaced}});
  } else {
    std::printf("enrolled %s from %zu capture%s into %s", o.id.c_str(), tmpls.size(), tmpls.size() == 1 ? "" : "s",
                o.store.name().c_str());
    if (tmpls.size() > 1) std::printf(" (lowest pair score %d, needed %d%s)", min_score, o.agree, disagree ? ", forced" : "");
    std::printf("%s\n", replaced ? "; replaced the previous enrolment" : "");
  }
  return kExitOk;
}

// ---- verify --------------------------------------------------------------

struct VerifyOptions {
  Store store;
  std::string id;
  std::string image;
  int threshold = kDefaultThreshold;
};

// The exit code carries the decision: kExitOk for a match, kExitNoMatch for a score below the
// threshold. A missing user or an engine error throws instead, so scripts can tell "wrong finger"
// from "could not compare".
int run_verify(const VerifyOptions& o) {
  Engine h = open_store(o.store, true);
  const std::vector<unsigned char> probe = load_probe(h.get(), o.image);
  int score = 0;
  if (o.store.is_cache()) {
    score = QMFVCacheVerify(h.get(), o.id.c_str(), probe.data());
    // An empty cache can give a plain score of 0, which would otherwise be printed as "no match";
    // the count tells the two apart. Note that the cache call takes the id before the probe and
    // the database call the other way round.
    if (score == QMFV_ERR_USER || (score == 0 && QMFVCacheCount(h.get()) == 0))
      throw Failure(kExitEngine, "user '" + o.id + "' is not in " + o.store.cache, QMFV_ERR_USER);
  } else {
    score = QMFVDBVerify(h.get(), probe.data(), o.id.c_str());
    if (score == QMFV_ERR_DB_USER) throw Failure(kExitEngine, "user '" + o.id + "' is not in " + o.store.db, score);
  }
  // Must come before the comparison: error codes are negative, so they would fall below the
  // threshold and pass for an ordinary "no match".
  if (score < 0) throw Failure(kExitEngine, "cannot verify '" + o.id + "'", score);
  // The threshold itself counts as a match. With threshold 0 every valid score matches.
  const bool match = score >= o.threshold;
  if (globals().json)
    print_json(json{{"command", "verify"}, {"id", o.id}, {"image", o.image}, {"score", score},
                    {"threshold", o.threshold}, {"match", match}});
  else
    std::printf("%s: %s, score %d (threshold %d)\n", o.id.c_str(), match ? "match" : "no match", score, o.threshold);
  return match ? kExitOk : kExitNoMatch;
}

// ---- identify ------------------------------------------------------------

struct IdentifyOptions {
  Store store;
  std::string image;
  int top = 5;
  int threshold = kDefaultThreshold;
};

// One user with a score above 0 from the walk. For a database the score is later overwritten by
// the one from the stored captures.
struct Candidate {
  std::string id;
  int score;
  // The user's position in the walk, counted from 0. It breaks ties in rank.
  size_t order;
};

// Carries the state of one walk through the void pointer of the engine's callback. The probe is
// borrowed, so the vector behind it must outlive the walk.
struct WalkContext {
  const unsigned char* probe;
  std::vector<Candidate> found;
  // Counts every user visited, also those without a candidate, and doubles as the next order
  // value.
  size_t users = 0;
};

// Called by the engine once per stored template. The stored template goes first, as the registered
// one, and the probe second, the same order as in run_enrol. Scores of 0 and negative error codes
// add no candidate, but the user is still counted.
int score_user(QMFVEngine* h, int, const char* id, const unsigned char* t, int, void* ctx) {
  auto* w = static_cast<WalkContext*>(ctx);
  const int s = QMFVVerify(h, t, w->probe);
  if (s > 0) w->found.push_back({id, s, w->users});
  ++w->users;
  return 0;
}

// std::sort does not keep equal elements in place, so ties are decided by the walk position.
// Scores 60, 80 and 60 for users 0, 1 and 2 give the order 1, 0, 2, the same on every run.
void rank(std::vector<Candidate>& c) {
  std::sort(c.begin(), c.end(), [](const Candidate& a, const Candidate& b) {
    return a.score != b.score ? a.score > b.score : a.order < b.order;
  });
}

// Works in two stages for a database: a pass over all users with one template each, then a second
// scoring of the best on their stored captures. A cache has the first stage only. The threshold is
// applied after the final ranking.
int run_identify(const IdentifyOptions& o) {
  if (o.top < 1 || o.top > 1000) throw Failure(kExitUsage, "--top needs 1 to 1000");
  Engine h = open_store(o.store, true);
  const std::vector<unsigned char> probe = load_probe(h.get(), o.image);
  WalkContext w{probe.data(), {}, 0};
  // Every user's template (the class for the database) is scored against
  // the probe with QMFVVerify; best first, earlier users first on ties.
  const int r = o.store.is_cache() ? QMFVCacheForAll(h.get(), score_user, &w) : QMFVDBForAll(h.get(), score_user, &w);
  if (r < 0) throw Failure(kExitEngine, "cannot read the users of " + o.store.name(), r);
  rank(w.found);
  if (!o.store.is_cache()) {
    // The best classes are scored again on the user's stored captures.
    const size_t n = std::min(w.found.size(), static_cast<size_t>(std::max(o.top, 10)));
    // At least 10 classes are scored again, even for a shorter list: --top 5 takes 10, --top 50
    // takes 50, and three found users give 3. So a user ranked eighth by the class can still rise
    // into the five that are listed.
    w.found.resize(n);
    for (Candidate& c : w.found) {
      const int s = QMFVDBVerify(h.get(), probe.data(), c.id.c_str());
      if (s < 0) throw Failure(kExitEngine, "cannot verify '" + c.id + "'", s);
      // A candidate whose new score is 0 stays in the list. The scores have changed, so the list
      // is ranked a second time below.
      c.score = s;
    }
    rank(w.found);
  }
  // The test keeps resize from growing a short list with empty candidates.
  if (w.found.size() > static_cast<size_t>(o.top)) w.found.resize(static_cast<size_t>(o.top));
  // After ranking, the first entry holds the best score, so no other needs checking. An empty list
  // is no match whatever the threshold. Candidates below the threshold are still printed, but "id"
  // in the JSON is null without a match.
  const bool match = !w.found.empty() && w.found[0].score >= o.threshold;
  if (globals().json) {
    json cands = json::array();
    for (size_t i = 0; i < w.found.size(); ++i)
      cands.push_back(json{{"rank", i + 1}, {"id", w.found[i].id}, {"score", w.found[i].score}});
    print_json(json{{"command", "identify"},
                    {"image", o.image},
                    {"users", w.users},
                    {"threshold", o.threshold},
                    {"match", match},
                    {"id", match ? json(w.found[0].id) : json(nullptr)},
                    {"score", w.found.empty() ? 0 : w.found[0].score},
                    {"candidates", cands}});
  } else {
    if (match)
      std::printf("%s: identified as %s, score %d (threshold %d, %zu users)\n", o.image.c_str(),
                  w.found[0].id.c_str(), w.found[0].score, o.threshold, w.users);
    else
      std::printf("%s: no match (threshold %d, %zu users)\n", o.image.c_str(), o.threshold, w.users);
    for (size_t i = 0; i < w.found.size(); ++i)
      std::printf("  %2zu. %-39s %3d\n", i + 1, w.found[i].id.c_str(), w.found[i].score);
  }
  return match ? kExitOk : kExitNoMatch;
}

// ---- users, delete -------------------------------------------------------

struct StoreOptions {
  Store store;
  // Read by run_delete only; the users command registers no --id and leaves it empty.
  std::string id;
};

// Plain output is one id per line without a heading or count, so it can be piped into other tools;
// an empty store prints nothing.
int run_users(const StoreOptions& o) {
  Engine h = open_store(o.store, true);
  const std::vector<UserEntry> users = list_users(h.get(), o.store);
  if (globals().json) {
    json ids = json::array();
    for (const UserEntry& u : users) ids.push_back(u.id);
    print_json(json{{"command", "users"}, {"store", o.store.name()}, {"count", users.size()}, {"users", ids}});
  } else {
    for (const UserEntry& u : users) std::printf("%s\n", u.id.c_str());
  }
  return kExitOk;
}

// The engine's two deletion calls return different things: for a cache the number of users left,
// for a database 0 when the id was not there. Hence the separate existence check in the first
// branch and the separate count in the second.
int run_delete(const StoreOptions& o) {
  Engine h = open_store(o.store, true);
  int left = 0;
  if (o.store.is_cache()) {
    // (QMFVCacheDel gives 0 both for "no cache" and "last user deleted".)
    if (!user_exists(h.get(), o.store, o.id))
      throw Failure(kExitEngine, "user '" + o.id + "' is not in " + o.store.cache, QMFV_ERR_USER);
    const int r = QMFVCacheDel(h.get(), o.id.c_str());
    if (r < 0) throw Failure(kExitEngine, "cannot delete '" + o.id + "' from " + o.store.cache, r);
    // Until this call the user is gone from the engine's cache only, and the file still holds the
    // entry.
    save_cache(h.get(), o.store.cache);
    left = r;
  } else {
    const int r = QMFVDBDel(h.get(), o.id.c_str());
    if (r == 0) throw Failure(kExitEngine, "user '" + o.id + "' is not in " + o.store.db, QMFV_ERR_DB_USER);
    if (r < 0) throw Failure(kExitEngine, "cannot delete '" + o.id + "' from " + o.store.db, r);
    left = QMFVDBCount(h.get());
  }
  if (globals().json)
    print_json(json{{"command", "delete"}, {"id", o.id}, {"store", o.store.name()}, {"users_left", left}});
  else
    std::printf("deleted %s from %s (%d user%s left)\n", o.id.c_str(), o.store.name().c_str(), left, left == 1 ? "" : "s");
  return kExitOk;
}

// ---- export, import --------------------------------------------------------

struct TransferOptions {
  // The source for export and the destination for import; the cache field is the reverse.
  std::string db;
  std::string cache;
};

// Uses two engines: one reads the database, the other starts fresh and receives the users, so that
// the written cache holds nothing but them. The file is saved after the last user went in, so a
// user that cannot be stored stops the export before the cache file is written.
int run_export(const TransferOptions& o) {
  Store from{o.db, ""};
  Engine h = open_store(from, true);
  const std::vector<UserEntry> users = list_users(h.get(), from);
  Engine out = make_engine();
  for (const UserEntry& u : users) {
    const int r = QMFVCacheSet(out.get(), u.id.c_str(), u.tmpl.data());
    if (r < 0) throw Failure(kExitEngine, "cannot put user '" + u.id + "' into the cache", r);
  }
  save_cache(out.get(), o.cache);
  if (globals().json)
    print_json(json{{"command", "export"}, {"from", o.db}, {"to", o.cache}, {"users", users.size()}});
  else
    std::printf("exported %zu user%s from %s to %s\n", users.size(), users.size() == 1 ? "" : "s", o.db.c_str(),
                o.cache.c_str());
  return kExitOk;
}

// All changes happen in one transaction, so an import that fails halfway leaves the database's
// users as they were. Users the engine cannot take are skipped rather than treated as errors, and
// the exit code stays kExitOk. Ids found only in the database are not touched.
int run_import(const TransferOptions& o) {
  Store from{"", o.cache};
  Engine in = open_store(from, true);
  const std::vector<UserEntry> users = list_users(in.get(), from);
  Store to{o.db, ""};
  Engine h = open_store(to, false);
  size_t stored = 0, skipped = 0;
  if (QMFVDBBegin(h.get()) != 0) throw Failure(kExitEngine, "cannot start a transaction on " + o.db);
  for (const UserEntry& u : users) {
    if (u.tmpl.size() != QMFV_TEMPLATE_SIZE) {
      ++skipped;  // registration templates of several captures
      continue;
    }
    const unsigned char* t = u.tmpl.data();
    // The call expects an array of template pointers; the address of t serves as an array of one.
    const int r = QMFVDBSet(h.get(), u.id.c_str(), &t, 1);
    // These two results concern this user only, so the loop goes on. Other negative codes are
    // taken as a failure of the database and end the import.
    if (r == QMFV_ERR_FAIL || r == QMFV_ERR_NULL) {
      ++skipped;
      continue;
    }
    if (r < 0) {
      // The rollback has to come before the throw, so that users stored earlier in the loop are
      // undone and "nothing imported" is true.
      QMFVDBRollback(h.get());
      throw Failure(kExitEngine, "cannot store user '" + u.id + "' in " + o.db + "; nothing imported", r);
    }
    ++stored;
  }
  // Nothing is final before the commit, so its result is checked before any success is printed.
  // With 12 users in the cache, 2 of them skipped, the text then says 10 imported and 2 skipped.
  const int c = QMFVDBCommit(h.get());
  if (c != 0) throw Failure(kExitEngine, "cannot commit the import into " + o.db + " (SQLite code " + std::to_string(c) + ")");
  if (skipped) note(std::to_string(skipped) + " user(s) skipped: template not a single-capture engine template, or id refused");
  // The string built for the skipped part is a temporary, but it lives until the whole printf call
  // is done, so its c_str() stays valid there.
  if (globals().json)
    print_json(json{{"command", "import"}, {"from", o.cache}, {"to", o.db}, {"users", stored}, {"skipped", skipped}});
  else
    std::printf("imported %zu user%s from %s into %s%s\n", stored, stored == 1 ? "" : "s", o.cache.c_str(),
                o.db.c_str(), skipped ? (", skipped " + std::to_string(skipped)).c_str() : "");
  return kExitOk;
}

}  // namespace

// Each callback only stores the command in run, which main calls after the parse. The lambdas copy
// the shared_ptr, not the options, so they see the values parsed after this function has set up
// the commands.
void register_users(CLI::App& app, Runner& run) {
  auto e = std::make_shared<EnrolOptions>();
  CLI::App* en = app.add_subcommand("enrol", "Enrol a user from several captures of one finger");
  add_store_options(en, e->store);
  en->add_option("--id", e->id, "User id (1 to 39 characters, no '=')")->required();
  en->add_option("images", e->images, "Captures of the finger")->required();
  en->add_option("--agree", e->agree, "Score every pair of captures must reach (default: the threshold)")
      ->capture_default_str();
  en->add_flag("--force", e->force, "Enrol even when the captures do not agree");
  en->add_flag("--replace", e->replace, "Replace an existing enrolment of the id");
  en->callback([e, &run] { run = [e] { return run_enrol(*e); }; });

  auto v = std::make_shared<VerifyOptions>();
  CLI::App* ve = app.add_subcommand("verify", "Compare a capture with one enrolled user (exit 0 match, 1 no match)");
  add_store_options(ve, v->store);
  ve->add_option("--id", v->id, "User id")->required();
  ve->add_option("image", v->image, "Capture (image, or template file of qmfv extract)")->required();
  ve->add_option("--threshold", v->threshold, "Decision threshold, score 0..100")->capture_default_str();
  ve->callback([v, &run] { run = [v] { return run_verify(*v); }; });

  auto i = std::make_shared<IdentifyOptions>();
  CLI::App* id = app.add_subcommand("identify", "Find the enrolled user of a capture (exit 0 match, 1 no match)");
  add_store_options(id, i->store);
  id->add_option("image", i->image, "Capture (image, or template file of qmfv extract)")->required();
  id->add_option("--top", i->top, "Candidates to list")->capture_default_str();
  id->add_option("--threshold", i->threshold, "Decision threshold, score 0..100")->capture_default_str();
  id->callback([i, &run] { run = [i] { return run_identify(*i); }; });

  auto u = std::make_shared<StoreOptions>();
  CLI::App* us = app.add_subcommand("users", "List the enrolled users");
  add_store_options(us, u->store);
  us->callback([u, &run] { run = [u] { return run_users(*u); }; });

  auto d = std::make_shared<StoreOptions>();
  CLI::App* de = app.add_subcommand("delete", "Remove an enrolled user");
  add_store_options(de, d->store);
  de->add_option("--id", d->id, "User id")->required();
  de->callback([d, &run] { run = [d] { return run_delete(*d); }; });

  auto x = std::make_shared<TransferOptions>();
  CLI::App* ex = app.add_subcommand("export", "Copy the users of a database into a cache file");
  // Both ends are required here and in import, unlike in add_store_options, because a transfer
  // needs a database and a cache at once.
  ex->add_option("--db", x->db, "Database to read")->required();
  ex->add_option("--cache", x->cache, "Cache file to write (replaced)")->required();
  ex->callback([x, &run] { run = [x] { return run_export(*x); }; });

  auto m = std::make_shared<TransferOptions>();
  CLI::App* im = app.add_subcommand("import", "Store the users of a cache file in a database");
  im->add_option("--cache", m->cache, "Cache file to read")->required();
  im->add_option("--db", m->db, "Database to write (created when missing; existing ids replaced)")->required();
  im->callback([m, &run] { run = [m] { return run_import(*m); }; });
}

}  // namespace qmfvcli
