// Random operation sequences run on the string list and on a plain model
// built from std::vector and std::unordered_map. The model does every lookup
// the straightforward way (walking the entries of one ELF-hash bucket in
// adding order, sorting by binary insertion), so it is the reference for the
// hash tables and the stable sort of the list.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "list_fixtures.h"
#include "qmfv.h"
#include "support/testutil.h"

namespace {

using qmfvtest::Rng;
using strlisttest::elf_bucket;
using strlisttest::List;

// Entries stay in e after deletion and are only marked dead, so an adding number remains a valid
// index until clear, replace_texts or reload builds a new model and numbering restarts at 0. An
// entry is live exactly when its number is in items; pos and del_pos depend on that.
struct Model {
  explicit Model(std::string s) : sep(std::move(s)) {}

  struct Entry {
    std::string bytes;
    long name_len;  // -1 without separator
    bool live;
  };
  std::string sep;
  std::vector<Entry> e;   // by adding number
  std::vector<int> items;
  // True from a sort until the next add or deletion; while it is set, positional() returns sorted
  // instead of items.
  bool has_sorted = false;
  std::vector<int> sorted;
  // The bucket chains of the name and text indexes: bucket -> adding numbers.
  std::unordered_map<uint32_t, std::vector<int>> name_chain, text_chain;

  // The separator match that never retries a failed partial match.
  long simple(const std::string& b, size_t limit) const {
    // m counts the separator characters matched so far. With "->", "a->b" matches at 1, but in
    // "a-->b" the second '-' resets m without being tried as a new start, so the result is -1.
    size_t m = 0;
    for (size_t i = 0; i < limit; ++i) {
      if (b[i] == sep[m]) {
        if (++m == sep.size()) return static_cast<long>(i + 1 - sep.size());
      } else {
        m = 0;
      }
    }
    return -1;
  }
  // Without a NUL, find returns npos and the whole string is the text.
  static std::string text(const std::string& b) { return b.substr(0, b.find('\0')); }
  // Needs name_len >= 0; -1 would turn into a huge length and return all the bytes.
  std::string name(int k) const { return e[k].bytes.substr(0, e[k].name_len); }
  // A name is refused when storing it would not give it back as the name.
  bool name_ok(const std::string& n) const {
    // With "=", the name "a=" probes "a==", which matches at 1 instead of 2, so it is refused.
    // With "->", "n-" probes "n-->", which does not match at all. The empty name passes, since its
    // match is at 0.
    const std::string probe = n + sep;
    return simple(probe, probe.size()) == static_cast<long>(n.size());
  }

  // Must run once per entry, in adding order, because the chains are searched front to back. Dead
  // entries stay in the chains, so lookups that want live ones have to test the flag.
  void index(int k) {
    if (e[k].name_len >= 0) name_chain[elf_bucket(name(k))].push_back(k);
    text_chain[elf_bucket(text(e[k].bytes))].push_back(k);
  }
  int add(const std::string& b) {
    // The separator is searched in all the bytes, even behind a NUL, so "x\0y=1" gets a name of
    // length 3. reload() differs here.
    e.push_back({b, simple(b, b.size()), true});
    items.push_back(static_cast<int>(e.size() - 1));
    index(static_cast<int>(e.size() - 1));
    has_sorted = false;
    return count();
  }
  int count() const { return static_cast<int>(items.size()); }
  int pos(int k) const {
    if (!e[k].live) return -1;
    return static_cast<int>(std::find(items.begin(), items.end(), k) - items.begin());
  }
  // p counts in items order even while a sorted order is active.
  void del_pos(int p) {
    e[items[p]].live = false;
    items.erase(items.begin() + p);
    has_sorted = false;
  }
  // Compares name plus separator, so "a" does not match an entry "ab=1" although it is a prefix of
  // its name.
  bool starts(int k, const std::string& n) const {
    const std::string p = n + sep;
    return e[k].bytes.compare(0, p.size(), p) == 0 && e[k].bytes.size() >= p.size();
  }
  // First entry of the name's bucket chain that starts with name+separator.
  int find_name(const std::string& n, bool live_only) const {
    if (!name_ok(n)) return -1;
    auto it = name_chain.find(elf_bucket(n));
    if (it == name_chain.end()) return -1;
    for (int k : it->second)
      if (starts(k, n) && (!live_only || e[k].live)) return k;
    return -1;
  }
  int next_name(const std::string& n, int k) const {
    // Entry k need not be named n and may be dead. The walk uses the bucket of k's own name, so an
    // n from another bucket normally finds nothing. An entry without a name is in no name chain
    // and must be turned away before the at() call.
    if (!name_ok(n) || k < 0 || k >= static_cast<int>(e.size()) || e[k].name_len < 0) return -1;
    const std::vector<int>& chain = name_chain.at(elf_bucket(name(k)));
    for (auto it = std::find(chain.begin(), chain.end(), k) + 1; it < chain.end(); ++it)
      if (starts(*it, n)) return *it;
    return -1;
  }
  // Only bytes up to the first NUL count, so a binary entry is found by its leading text. Among
  // equal texts the earliest added live one wins.
  int find_text(const std::string& t) const {
    auto it = text_chain.find(elf_bucket(t));
    if (it == text_chain.end()) return -1;
    for (int k : it->second)
      if (e[k].live && text(e[k].bytes) == t) return k;
    return -1;
  }
  std::string value(int k, const std::string& n) const { return e[k].bytes.substr(n.size() + sep.size()); }

  // A replaced value moves to the end under a new adding number: "a=1", "b=2" with a set to 3
  // becomes "b=2", "a=3". With keep_same and equal bytes nothing changes, so a sorted order
  // survives too. Null data stores a single NUL as the value.
  int set_value(const std::string& n, const std::string* data, bool keep_same) {
    if (!name_ok(n)) return -1;
    const int k = find_name(n, true);
    if (keep_same && data != nullptr && k >= 0 && value(k, n) == *data) return count();
    if (k >= 0) del_pos(pos(k));
    return add(n + sep + (data != nullptr ? *data : std::string(1, '\0')));
  }
  static int atoi_of(const std::string& v) {
    const std::string t = text(v);
    return static_cast<int>(std::strtol(t.c_str(), nullptr, 10));
  }
  int get_int(const std::string& n, int def) const {
    const int k = find_name(n, true);
    if (k < 0) return def;
    const std::string v = value(k, n);
    // The default covers only a missing name or an empty value. A value such as "abc" is present
    // and yields 0.
    return v.empty() || v[0] == 0 ? def : atoi_of(v);
  }
  int set_int(const std::string& n, int v) {
    if (!name_ok(n)) return -1;
    const int k = find_name(n, true);
    if (k >= 0) {
      const std::string cur = value(k, n);
      // The comparison is numeric, not textual: a stored "007" is left as it is when 7 is set, and
      // "abc" is left when 0 is set.
      if (!cur.empty() && cur[0] != 0 && atoi_of(cur) == v) return count();
    }
    const std::string d = std::to_string(v) + std::string(1, '\0');
    return set_value(n, &d, false);
  }
  const std::vector<int>& positional() const { return has_sorted ? sorted : items; }
  // Binary insertion: before the first placed entry that compares >= (or <=
  // for descending) the new one.
  void sort(int order) {
    std::vector<int> placed;
    // Starts from items, not from an earlier sorted order, so repeated sorts do not influence each
    // other.
    for (int k : items) {
      const std::string t = text(e[k].bytes);
      size_t lo = 0, hi = placed.size();
      while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        const int c = text(e[placed[mid]].bytes).compare(t);
        // Equal texts count as a place to insert before, so a later entry lands ahead of an
        // earlier equal one. Texts b, a, b with numbers 0, 1, 2 end up as 1, 2, 0 in ascending
        // order.
        const bool before = order == -1 ? c <= 0 : c >= 0;
        if (before)
          hi = mid;
        else
          lo = mid + 1;
      }
      placed.insert(placed.begin() + static_cast<long>(lo), k);
    }
    sorted = placed;
    has_sorted = !items.empty();
  }
  // slstNameAt character by character: every character that does not
  // complete the separator takes one byte of the buffer.
  int name_at(int p, int buf_len, std::string& out) const {
    const std::vector<int>& v = positional();
    if (p < 0 || p >= static_cast<int>(v.size())) return -1;
    if (buf_len <= 0) return -2;
    const std::string t = text(e[v[p]].bytes);
    std::string copied;
    size_t m = 0;
    int room = buf_len;
    for (char c : t) {
      if (c == sep[m]) {
        if (++m == sep.size()) {
          // The leading separator characters were copied before the match was complete, so they
          // are cut off again here.
          out = copied.substr(0, copied.size() - (sep.size() - 1));
          return static_cast<int>(out.size());
        }
      } else {
        m = 0;
      }
      copied += c;
      // The last byte is kept for the terminator. "id=5" needs a buffer of 3, as 'd' would use up
      // one of 2. "id->5" needs 4, because the '-' also takes a byte although it is not part of
      // the name.
      if (--room == 0) return -2;
    }
    out = copied;
    return 0;
  }
  void clear() { *this = Model(sep); }
  // Each text is stored anew with one NUL behind it, so binary data after the first NUL is lost,
  // as are dead entries and old adding numbers.
  void replace_texts(const std::vector<std::string>& texts) {
    Model m(sep);
    for (const std::string& t : texts) m.add(t + std::string(1, '\0'));
    *this = m;
  }
  std::vector<std::string> texts_of(const std::vector<int>& order) const {
    std::vector<std::string> out;
    for (int k : order) out.push_back(text(e[k].bytes));
    return out;
  }
  // Loading the raw file: the live entries in list order, each running to
  // the next listed start in the pool (or its end), adding numbers renewed.
  void reload() {
    std::vector<uint32_t> off(e.size());
    std::string pool;
    // Dead entries keep their bytes in the pool, which is why offsets are taken over all of e and
    // not just items.
    for (size_t k = 0; k < e.size(); ++k) {
      off[k] = static_cast<uint32_t>(pool.size());
      pool += e[k].bytes;
    }
    std::vector<uint32_t> bounds;
    // Only live starts are bounds, so an entry absorbs the dead ones behind it. With "a=1\0",
    // "b=2\0", "c=3\0" and b deleted, the bounds are 0, 8 and 12, and the first entry becomes the
    // 8 bytes "a=1\0b=2\0".
    for (int k : items) bounds.push_back(off[k]);
    bounds.push_back(static_cast<uint32_t>(pool.size()));
    std::sort(bounds.begin(), bounds.end());
    Model m(sep);
    for (size_t i = 0; i < items.size(); ++i) {
      const uint32_t o = off[items[i]];
      uint32_t len = 0;
      // An entry of zero bytes shares its offset with the next one. It must get length 0 here,
      // since upper_bound skips equal starts and would give it the bytes of its successor.
      if (i + 1 >= items.size() || off[items[i + 1]] != o) {
        auto it = std::upper_bound(bounds.begin(), bounds.end(), o);
        len = it != bounds.end() ? *it - o : 0;
      }
      const std::string b = pool.substr(o, len);
      // Goes around add() because a loaded entry gets a name only from a separator within its
      // text. "x\0y=1" had a name before saving and has none afterwards.
      m.e.push_back({b, simple(b, text(b).size()), true});
      m.items.push_back(static_cast<int>(i));
      m.index(static_cast<int>(i));
    }
    *this = m;
  }
};

std::string random_name(Rng& rng, const std::string& sep) {
  // "n-" and "k>" each hold one half of the "->" separator, and "" is a valid name.
  static const char* pool[] = {"a", "b", "id", "user", "x1", "", "System", "n-", "k>"};
  std::string n = pool[rng.below(9)];
  if (rng.below(3) == 0) n += std::to_string(rng.below(20));
  if (rng.below(25) == 0) n += sep;  // refused
  return n;
}

// Text mode yields no NUL and no comma, so c_str() passes it on whole and it can be split at a
// comma. Binary mode can yield any byte, NUL included.
std::string random_bytes(Rng& rng, bool binary) {
  std::string s;
  const size_t n = rng.below(binary ? 40 : 12);
  for (size_t i = 0; i < n; ++i) {
    if (binary)
      s += static_cast<char>(rng.below(256));
    else
      s += "abcxyz0123=->-"[rng.below(14)];
  }
  return s;
}

// The methods use ASSERT macros, which only leave the method itself, so callers wrap them in
// ASSERT_NO_FATAL_FAILURE to stop as well. Neither the list nor the model is owned.
class Checker {
 public:
  Checker(StringList* l, Model& m) : l_(l), m_(m) {}

  void full() {
    ASSERT_EQ(slstIndexOfAllIndex(l_, -1), -1);
    // Runs one past the last adding number, which must give -1 just like a deleted entry.
    for (int k = 0; k <= static_cast<int>(m_.e.size()); ++k)
      ASSERT_EQ(slstIndexOfAllIndex(l_, k), k < static_cast<int>(m_.e.size()) ? m_.pos(k) : -1) << k;
    const std::vector<int>& order = m_.positional();
    for (int p = 0; p <= static_cast<int>(order.size()); ++p) {
      std::string want;
      const int wr = m_.name_at(p, 4096, want);
      std::vector<char> buf(4096);
      ASSERT_EQ(slstNameAt(l_, p, buf.data(), 4096), wr) << p;
      if (wr >= 0) {
        ASSERT_EQ(std::string(buf.data()), want) << p;
      }
      const char* v = slstValueAt(l_, p);
      if (p == static_cast<int>(order.size())) {
        ASSERT_EQ(v, nullptr);
        continue;
      }
      const std::string& b = m_.e[order[p]].bytes;
      // Searches the text again instead of using name_len, because name_len may point behind the
      // first NUL, where slstValueAt is expected to find nothing.
      const long s = m_.simple(b, Model::text(b).size());
      ASSERT_EQ(v != nullptr, s >= 0) << p;
      if (v != nullptr) {
        const size_t at = static_cast<size_t>(s) + m_.sep.size();
        // Compares up to the end of the stored bytes, not just to the first NUL, so binary values
        // are covered.
        ASSERT_EQ(std::string(v, b.size() - at), b.substr(at)) << p;
      }
    }
    int size = 0;
    char* t = slstGetText(l_, "\x01", &size);
    std::string want;
    // The text follows list order even while a sorted order is active. The reported size counts
    // the terminator, and the caller frees the block.
    for (const std::string& s : m_.texts_of(m_.items)) want += s + "\x01";
    if (m_.items.empty()) {
      ASSERT_EQ(t, nullptr);
    } else {
      ASSERT_NE(t, nullptr);
      ASSERT_EQ(size, static_cast<int>(want.size() + 1));
      ASSERT_EQ(std::string(t), want);
      std::free(t);
    }
  }

  void names(const std::string& n) {
    ASSERT_EQ(slstIndexOfName(l_, n.c_str()), m_.find_name(n, true) < 0 ? -1 : m_.pos(m_.find_name(n, true))) << n;
    const int first = m_.find_name(n, false);
    ASSERT_EQ(slstIndexOfAllName(l_, n.c_str()), first) << n;
    for (int k = first; k >= 0; k = m_.next_name(n, k))
      ASSERT_EQ(slstIndexOfAllNameNext(l_, n.c_str(), k), m_.next_name(n, k)) << n << " " << k;
    if (!m_.e.empty()) {
      // Starts from an arbitrary entry, which may have another name or none, whereas the loop
      // above only starts from matches.
      const int k = static_cast<int>(rng_pick_ % m_.e.size());
      ASSERT_EQ(slstIndexOfAllNameNext(l_, n.c_str(), k), m_.next_name(n, k)) << n << " from " << k;
    }
    const int k = m_.find_name(n, true);
    const char* v = slstGetValue(l_, n.c_str());
    ASSERT_EQ(v != nullptr, k >= 0) << n;
    if (k >= 0) {
      ASSERT_EQ(std::string(v, m_.value(k, n).size()), m_.value(k, n));
    }
    ASSERT_EQ(slstGetValueInt(l_, n.c_str(), -99), m_.get_int(n, -99)) << n;
  }
  // Set by the caller before names(); left at 0, the extra check starts from the first entry.
  uint32_t rng_pick_ = 0;

 private:
  StringList* l_;
  Model& m_;
};

void run_sequence(const char* sep, uint64_t seed, int steps) {
  Rng rng(seed);
  List l(slstCreate(sep));
  Model m(sep != nullptr ? sep : "=");
  Checker check(l.get(), m);
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
    const uint32_t op = rng.below(100);
    const std::string n = random_name(rng, m.sep);
    // Drawn on every step, whatever the operation.
    check.rng_pick_ = static_cast<uint32_t>(rng.next());
    if (op < 14) {
      const std::string t = rng.below(3) ? n + m.sep + random_bytes(rng, false) : random_bytes(rng, false);
      ASSERT_EQ(slstAdd(l.get(), t.c_str()), m.add(t + std::string(1, '\0')));
    } else if (op < 22) {
      std::string b = n + (rng.below(4) ? m.sep : "") + random_bytes(rng, true);
      // Half of the buffers get no final NUL, so entries without a terminator occur as well.
      if (rng.below(2)) b += std::string(1, '\0');
      ASSERT_EQ(slstAddBuffer(l.get(), b.data(), static_cast<unsigned>(b.size())), m.add(b));
    } else if (op < 34) {
      std::string d = random_bytes(rng, true);
      const int k = m.find_name(n, true);
      if (k >= 0 && rng.below(3) == 0) d = m.value(k, n);  // same value again
      // Half of the current value is a true prefix of it, so a comparison that ignored the length
      // would wrongly keep the old entry.
      if (k >= 0 && rng.below(5) == 0) d = m.value(k, n).substr(0, m.value(k, n).size() / 2);
      if (rng.below(10) == 0) {
        ASSERT_EQ(slstSetBufferValue(l.get(), n.c_str(), nullptr, 3), m.set_value(n, nullptr, false));
      } else {
        ASSERT_EQ(slstSetBufferValue(l.get(), n.c_str(), d.data(), static_cast<unsigned>(d.size())),
                  m.set_value(n, &d, true));
      }
    } else if (op < 40) {
      const std::string v = random_bytes(rng, false);
      const std::string d = v + std::string(1, '\0');
      ASSERT_EQ(slstSetValue(l.get(), n.c_str(), v.c_str()), m.set_value(n, &d, true));
    } else if (op < 46) {
      const int vals[] = {0, 1, -1, 42, INT_MAX, INT_MIN, static_cast<int>(rng.next())};
      const int v = vals[rng.below(7)];
      ASSERT_EQ(slstSetValueInt(l.get(), n.c_str(), v), m.set_int(n, v));
    } else if (op < 52) {
      // Gives -1 up to count(), so both positions just outside the list are tried.
      const int p = static_cast<int>(rng.below(static_cast<uint32_t>(m.count() + 2))) - 1;
      int want = -1;
      if (p >= 0 && p < m.count()) {
        m.del_pos(p);
        want = m.count();
      }
      ASSERT_EQ(slstDeleteAt(l.get(), p), want);
    } else if (op < 56) {
      std::string t = random_bytes(rng, false);
      if (!m.items.empty() && rng.below(2))
        t = Model::text(m.e[m.items[rng.below(static_cast<uint32_t>(m.count()))]].bytes);
      const int k = m.find_text(t);
      ASSERT_EQ(slstIndexOf(l.get(), t.c_str()), k < 0 ? -1 : m.pos(k));
      int want = -1;
      if (k >= 0) {
        m.del_pos(m.pos(k));
        want = m.count();
      }
      ASSERT_EQ(slstDelete(l.get(), t.c_str()), want);
    } else if (op < 60) {
      const int k = m.find_name(n, true);
      int want = -1;
      if (k >= 0) {
        m.del_pos(m.pos(k));
        want = m.count();
      }
      ASSERT_EQ(slstDeleteName(l.get(), n.c_str()), want);
    } else if (op < 75) {
      ASSERT_NO_FATAL_FAILURE(check.names(n));
    } else if (op < 80) {
      const int p = static_cast<int>(rng.below(static_cast<uint32_t>(m.count() + 1)));
      const int len = static_cast<int>(rng.below(12));
      std::string want;
      const int wr = m.name_at(p, len, want);
      // The eight extra bytes are guards: whatever the result, nothing from index len onwards may
      // change.
      std::vector<char> buf(static_cast<size_t>(len) + 8, 'G');
      ASSERT_EQ(slstNameAt(l.get(), p, len > 0 ? buf.data() : nullptr, len), wr);
      if (wr >= 0) {
        ASSERT_EQ(std::string(buf.data()), want);
      }
      for (size_t i = static_cast<size_t>(len); i < buf.size(); ++i) ASSERT_EQ(buf[i], 'G');
    } else if (op < 85) {
      const int order = rng.below(2) ? 1 : -1;
      m.sort(order);
      ASSERT_EQ(slstSort(l.get(), order), m.count());
    } else if (op < 88) {
      ASSERT_NO_FATAL_FAILURE(check.full());
    } else if (op < 90) {
      ASSERT_GE(slstSaveToRawFile(l.get(), "model.raw"), 0);
      // The load is skipped, so list and model both keep their deleted entries and adding numbers.
      if (m.count() == 0) continue;  // a file of no entries is still a valid file
      ASSERT_EQ(slstLoadFromRawFile(l.get(), "model.raw"), m.count());
      m.reload();
      ASSERT_NO_FATAL_FAILURE(check.full());
    } else if (op < 92) {
      // Copying a list onto itself takes the positional order, so an active sort becomes the new
      // list order. Appending, below, uses list order instead.
      m.replace_texts(m.texts_of(m.positional()));
      ASSERT_EQ(slstCopy(l.get(), l.get()), m.count());
    } else if (op < 93) {
      // The texts are gathered first, because add() extends the items they come from.
      std::vector<std::string> t = m.texts_of(m.items);
      for (const std::string& s : t) m.add(s + std::string(1, '\0'));
      ASSERT_EQ(slstAppendFrom(l.get(), l.get()), m.count());
    } else if (op < 95) {
      // One entry per name, sorted.
      Model packed(m.sep);
      for (int k : m.items) {
        const std::string t = Model::text(m.e[k].bytes);
        const long s = m.simple(t, t.size());
        if (s < 0) continue;
        const std::string d = t.substr(static_cast<size_t>(s) + m.sep.size()) + std::string(1, '\0');
        // Later entries replace earlier ones of the same name, so the last value wins. Entries
        // without a separator were dropped above.
        packed.set_value(t.substr(0, static_cast<size_t>(s)), &d, true);
      }
      packed.sort(1);
      m.replace_texts(packed.texts_of(packed.positional()));
      ASSERT_EQ(slstPackNames(l.get()), m.count());
    } else if (op < 96) {
      m.clear();
      slstClear(l.get());
    } else {
      const std::string text = random_bytes(rng, false) + "," + random_bytes(rng, false);
      // Both halves may be empty and still count, so the result is 2 in any case.
      ASSERT_EQ(slstSetText(l.get(), text.c_str(), ","), 2);
      m.replace_texts({text.substr(0, text.find(',')), text.substr(text.find(',') + 1)});
    }
  }
  ASSERT_NO_FATAL_FAILURE(check.full());
}

class ListModel : public qmfvtest::TempDirTest {};

TEST_F(ListModel, RandomSequencesWithTheEqualsSeparator) {
  for (uint64_t seed = 1; seed <= 12; ++seed) ASSERT_NO_FATAL_FAILURE(run_sequence(nullptr, seed, 1500));
}

TEST_F(ListModel, RandomSequencesWithATwoCharacterSeparator) {
  for (uint64_t seed = 100; seed <= 106; ++seed) ASSERT_NO_FATAL_FAILURE(run_sequence("->", seed, 1500));
}

// Names that share an ELF bucket and names that are prefixes of each other
// walk the same chains; the hash tables must give the chain walk's answers.
TEST_F(ListModel, BucketMatesAndPrefixNames) {
  std::vector<std::string> mates;
  const uint32_t b = elf_bucket("m0");
  // The first hit is "m0" itself; the search goes on until six names share its bucket.
  for (int i = 0; mates.size() < 6; ++i) {
    const std::string s = "m" + std::to_string(i);
    if (elf_bucket(s) == b) mates.push_back(s);
  }
  List l(slstCreate(nullptr));
  Model m("=");
  Checker check(l.get(), m);
  Rng rng(5);
  for (int round = 0; round < 200; ++round) {
    const std::string& n = mates[rng.below(6)];
    const std::string v = std::to_string(rng.below(5));
    const std::string d = v + std::string(1, '\0');
    ASSERT_EQ(slstSetValue(l.get(), n.c_str(), v.c_str()), m.set_value(n, &d, true));
    if (rng.below(4) == 0) {
      const int k = m.find_name(n, true);
      if (k >= 0) m.del_pos(m.pos(k));
      ASSERT_EQ(slstDeleteName(l.get(), n.c_str()), k < 0 ? -1 : m.count());
    }
    for (const std::string& q : mates) ASSERT_NO_FATAL_FAILURE(check.names(q));
    // "m" is a prefix of all the mates but is never set itself, so every lookup for it must come
    // back empty.
    ASSERT_NO_FATAL_FAILURE(check.names(n.substr(0, 1)));
  }
  ASSERT_NO_FATAL_FAILURE(check.full());
}

}  // namespace
