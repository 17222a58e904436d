// Compaction of a self-compacting list (the engine's cache and database
// index): the bytes of deleted and replaced entries are given back while
// every lookup, position, the list order, the sorted view and the saved
// entries stay what an uncompacted list gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list_fixtures.h"
#include "support/testutil.h"
#include "util/strlist.h"

namespace {

using strlisttest::List;
using strlisttest::make;
using strlisttest::text_of;

// Everything a host can read of a list by position and by name.
std::string observe(const StringList* l, const std::vector<std::string>& names) {
  std::string out = text_of(l) + "#";
  const int n = qmfv::slst_count(*l);
  for (int i = 0; i < n; ++i) {
    char name[64];
    slstNameAt(l, i, name, sizeof name);
    const char* v = slstValueAt(l, i);
    out += std::string(name) + ":" + (v != nullptr ? v : "<none>") + ";";
  }
  for (const std::string& nm : names) {
    out += std::to_string(slstIndexOfName(l, nm.c_str())) + ",";
    const char* v = slstGetValue(l, nm.c_str());
    out += v != nullptr ? v : "<none>";
    out += "," + std::to_string(slstIndexOf(l, (nm + "=x").c_str())) + ";";
  }
  return out;
}

class Compact : public qmfvtest::TempDirTest {};

// Random stores, replaces, deletes and sorts on a self-compacting list and
// on a plain one: both read the same at every step, and the compacting one
// stays small.
TEST_F(Compact, SameListAsWithoutCompaction) {
  List plain = make(), packed = make();
  packed->auto_compact = true;
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back("user" + std::to_string(i));
  qmfvtest::Rng rng(3);
  const std::string big(3000, 'v');
  int compactions = 0;
  for (int step = 0; step < 20000; ++step) {
    const std::string& nm = names[rng.below(static_cast<uint32_t>(names.size()))];
    const uint32_t op = rng.below(10);
    const uint64_t before_dead = packed->dead_bytes;
    if (op < 6) {
      const std::string v = rng.below(3) == 0 ? "x" : big.substr(0, 1 + rng.below(2999)) + std::to_string(step);
      ASSERT_EQ(slstSetValue(packed.get(), nm.c_str(), v.c_str()), slstSetValue(plain.get(), nm.c_str(), v.c_str()));
    } else if (op < 8) {
      ASSERT_EQ(slstDeleteName(packed.get(), nm.c_str()), slstDeleteName(plain.get(), nm.c_str()));
    } else if (op < 9) {
      const int order = rng.below(2) == 0 ? 1 : -1;
      ASSERT_EQ(slstSort(packed.get(), order), slstSort(plain.get(), order));
    } else {
      const std::string t = nm + "=x";
      ASSERT_EQ(slstAdd(packed.get(), t.c_str()), slstAdd(plain.get(), t.c_str()));
    }
    if (packed->dead_bytes < before_dead) ++compactions;
    if (step % 97 == 0 || op == 8) {
      ASSERT_EQ(observe(packed.get(), names), observe(plain.get(), names)) << step;
    }
  }
  EXPECT_GT(compactions, 10);
  EXPECT_LT(packed->pool_size, 4u * 1024 * 1024);
  EXPECT_GT(plain->pool_size, 10u * 1024 * 1024);
  // A sorted view survives an explicit compaction.
  slstSort(packed.get(), -1);
  slstSort(plain.get(), -1);
  ASSERT_TRUE(qmfv::slst_compact(*packed));
  EXPECT_EQ(packed->entries.size(), packed->items.size());
  EXPECT_EQ(observe(packed.get(), names), observe(plain.get(), names));
  // Both save to files that load to the same entries.
  ASSERT_GE(slstSaveToRawFile(packed.get(), "packed.raw"), 0);
  ASSERT_GE(slstSaveToRawFile(plain.get(), "plain.raw"), 0);
  List a = make(), b = make();
  ASSERT_EQ(slstLoadFromRawFile(a.get(), "packed.raw"), slstLoadFromRawFile(b.get(), "plain.raw"));
  EXPECT_EQ(observe(a.get(), names), observe(b.get(), names));
}

// A host's own list never renumbers its entries: adding numbers stay as
// documented.
TEST_F(Compact, HostListsKeepAddingNumbers) {
  List l = make();
  const std::string v(100000, 'a');
  for (int i = 0; i < 20; ++i) slstSetValue(l.get(), "k", (v + std::to_string(i)).c_str());
  EXPECT_EQ(slstIndexOfAllName(l.get(), "k"), 0);
  EXPECT_EQ(slstIndexOfAllIndex(l.get(), 19), 0);
  EXPECT_EQ(slstIndexOfAllIndex(l.get(), 18), -1);
  EXPECT_EQ(l->entries.size(), 20u);
}

}  // namespace
