// A program of string list operations. Each input byte pair picks an
// operation and its arguments: add, set, delete, sort, pack, clear, raw file
// round trip, and the calls that take a string pointing into the list itself
// (a value address handed back to slstAdd, slstAddStrings, slstSetValue,
// slstDelete) while the list may have to grow. After every operation the
// count and every name whose first value is known are checked against a
// model, and every entry is read back (the sanitizers check each read).
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/fuzz_util.h"

using namespace qmfvfuzz;

namespace {

struct NameState {
  int live = 0;          // live entries with this name
  bool known = false;    // the first live entry's value is `value`
  std::string value;
};

struct Model {
  int count = 0;     // live entries
  int nameless = 0;  // live entries without separator
  std::map<std::string, NameState> names;
  bool sorted = false;

  void added(const std::string& text) {
    ++count;
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
      ++nameless;
      return;
    }
    NameState& s = names[text.substr(0, eq)];
    if (s.live++ == 0) {
      s.known = true;
      s.value = text.substr(eq + 1);
    }
  }
  // The first live entry of `name` went; the next one's value is unknown.
  void removed_first(const std::string& name) {
    --count;
    NameState& s = names[name];
    if (--s.live == 0) names.erase(name);
    else s.known = false;
  }
};

// Names from a small alphabet so that operations meet the same names.
std::string name_from(Input& in) {
  const uint8_t b = in.u8();
  std::string n(1 + b % 3, 'a');
  for (size_t i = 0; i < n.size(); ++i) n[i] = static_cast<char>('a' + ((b >> (2 + 2 * i)) & 3));
  return n;
}

// A value: a short string from the input, or a long run that makes the pool grow.
std::string value_from(Input& in) {
  const uint8_t b = in.u8();
  if (b >= 0xF0) return std::string(static_cast<size_t>(1 + (b & 15)) * 9000 + in.u8(), 'v');
  std::string v = in.str(32);
  for (char& c : v)
    if (c == '=') c = '+';
  return v;
}


void check(const StringList* l, const Model& m) {
  char buf[8];
  FUZZ_CHECK(slstNameAt(l, m.count, buf, sizeof buf) == -1);
  if (m.count > 0) FUZZ_CHECK(slstNameAt(l, m.count - 1, buf, sizeof buf) != -1);
  for (const auto& [name, s] : m.names) {
    const char* v = slstGetValue(l, name.c_str());
    FUZZ_CHECK(v != nullptr);
    if (s.known) FUZZ_CHECK(s.value == v);
  }
  for (int i = 0; i < m.count; ++i) {
    const char* v = slstValueAt(l, i);
    if (v != nullptr) FUZZ_CHECK(std::strlen(v) < (1u << 30));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  StringList* l = slstCreate("=");
  FUZZ_CHECK(l != nullptr);
  Model m;
  const std::string raw = temp_path("ops.raw");
  for (int step = 0; step < 64 && !in.empty(); ++step) {
    const uint8_t op = in.u8() % 13;
    bool changed = true;
    switch (op) {
      case 0: {  // add "name=value"
        const std::string t = name_from(in) + "=" + value_from(in);
        FUZZ_CHECK(slstAdd(l, t.c_str()) == m.count + 1);
        m.added(t);
        break;
      }
      case 1: {  // add any bytes without separator (zero bytes included)
        std::vector<uint8_t> b = in.bytes(in.u8() % 24);
        for (uint8_t& c : b)
          if (c == '=') c = '-';
        b.push_back(0);  // entries followed by others in the pool end in a zero
        FUZZ_CHECK(slstAddBuffer(l, b.data(), static_cast<unsigned>(b.size())) == m.count + 1);
        ++m.count;
        ++m.nameless;
        break;
      }
      case 2: {  // set the value of a name
        const std::string n = name_from(in), v = value_from(in);
        const char* cur = slstGetValue(l, n.c_str());
        const bool same = cur != nullptr && v == cur;
        const int r = slstSetValue(l, n.c_str(), v.c_str());
        if (same) {
          changed = false;  // the same bytes: nothing changes
        } else if (m.names.count(n) == 0) {
          m.added(n + "=" + v);
        } else {
          // The old first entry goes and the new one is appended at the end:
          // the first value is v only when there was one entry.
          NameState& st = m.names[n];
          st.known = st.live == 1;
          st.value = v;
        }
        FUZZ_CHECK(r == m.count);
        break;
      }
      case 3: {  // delete the first entry of a name
        const std::string n = name_from(in);
        const int r = slstDeleteName(l, n.c_str());
        if (m.names.count(n) != 0) {
          m.removed_first(n);
          FUZZ_CHECK(r == m.count);
        } else {
          FUZZ_CHECK(r == -1);
          changed = false;
        }
        break;
      }
      case 4: {  // delete at a position of the list order
        if (m.sorted || m.count == 0) {
          changed = false;
          break;
        }
        const int at = in.u8() % m.count;
        char name[64];
        const int nl = slstNameAt(l, at, name, sizeof name);
        const std::string nm = nl > 0 ? std::string(name) : std::string();
        // Only the first entry of a name keeps the model exact.
        const bool first = nl > 0 && slstIndexOfName(l, name) == at;
        FUZZ_CHECK(slstDeleteAt(l, at) == m.count - 1);
        if (nl > 0 && first) {
          m.removed_first(nm);
        } else if (nl > 0) {
          --m.count;
          --m.names[nm].live;
        } else {
          // 0, or -2: a text without separator longer than the buffer (names
          // here are at most 3 characters, so -2 is never a name).
          FUZZ_CHECK(nl == 0 || nl == -2);
          --m.count;
          --m.nameless;
        }
        break;
      }
      case 5:  // sorted view
        FUZZ_CHECK(slstSort(l, (in.u8() & 1) != 0 ? -1 : 1) == m.count);
        m.sorted = true;
        changed = false;
        break;
      case 6: {  // one entry per name, the last value of each
        FUZZ_CHECK(slstPackNames(l) == static_cast<int>(m.names.size()));
        m.count = static_cast<int>(m.names.size());
        m.nameless = 0;
        for (auto& [n, s] : m.names) {
          if (s.live != 1) s.known = false;
          s.live = 1;
        }
        break;
      }
      case 7:  // clear
        slstClear(l);
        m = Model();
        break;
      case 8: {  // raw file round trip; the reloaded list carries on
        FUZZ_CHECK(slstSaveToRawFile(l, raw.c_str()) >= 0);
        StringList* back = slstCreate(nullptr);
        const int r = slstLoadFromRawFile(back, raw.c_str());
        FUZZ_CHECK(r == m.count);
        // A reloaded entry carries the bytes of deleted entries behind it in
        // the pool; rebuilding the list from its texts keeps the model exact.
        if (r > 0) FUZZ_CHECK(slstCopy(back, back) == r);
        slstFree(l);
        l = back;
        if (r <= 0) m = Model();
        break;
      }
      case 9: {  // slstAdd of a value address inside the list
        const std::string n = name_from(in);
        const char* v = slstGetValue(l, n.c_str());
        if (v == nullptr) {
          changed = false;
          break;
        }
        const std::string copy(v);
        FUZZ_CHECK(slstAdd(l, v) == m.count + 1);
        m.added(copy);
        break;
      }
      case 10: {  // slstAddStrings with a list address and a string that makes it grow
        const std::string n = name_from(in);
        const char* v = slstGetValue(l, n.c_str());
        if (v == nullptr) {
          changed = false;
          break;
        }
        const std::string copy(v), big(static_cast<size_t>(1 + in.u8() % 8) * 17000, 'B');
        const char* strings[] = {v, big.c_str(), nullptr};
        FUZZ_CHECK(slstAddStrings(l, strings) == m.count + 2);
        m.added(copy);
        m.added(big);
        FUZZ_CHECK(slstIndexOf(l, big.c_str()) >= 0);
        break;
      }
      case 11: {  // slstSetValue of another name with a value address inside the list
        const std::string n = name_from(in), target = name_from(in);
        const char* v = slstGetValue(l, n.c_str());
        if (v == nullptr || m.names.count(target) != 0) {
          changed = false;
          break;
        }
        const std::string copy(v);
        FUZZ_CHECK(slstSetValue(l, target.c_str(), v) == m.count + 1);
        m.added(target + "=" + copy);
        break;
      }
      case 12: {  // slstDelete with the text of the first entry of a name
        const std::string n = name_from(in);
        const char* v = slstGetValue(l, n.c_str());
        if (v == nullptr) {
          changed = false;
          break;
        }
        const std::string t = n + "=" + v;
        const int first = slstIndexOfName(l, n.c_str());
        const int same = slstIndexOf(l, t.c_str());
        // Every entry with this text has this name, so the first is the same.
        FUZZ_CHECK(same >= 0 && same == first);
        FUZZ_CHECK(slstDelete(l, t.c_str()) == m.count - 1);
        m.removed_first(n);
        break;
      }
    }
    if (changed) m.sorted = false;
    check(l, m);
  }
  slstFree(l);
  return 0;
}
