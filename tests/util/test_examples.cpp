// Worked examples of the string list, the mended faults and the bad inputs
// of names, texts and escapes.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "list_fixtures.h"
#include "qmfv.h"
#include "support/testutil.h"
#include "util/strlist.h"

namespace {

using strlisttest::List;
using strlisttest::make;
using strlisttest::text_of;

std::string name_at(const StringList* l, int i) {
  char buf[4096];
  int r = slstNameAt(l, i, buf, sizeof buf);
  return r < 0 ? "<" + std::to_string(r) + ">" : std::string(buf);
}

const uint8_t* u8(const void* p) { return static_cast<const uint8_t*>(p); }

TEST(StringList, SettingAValueMovesTheNameToTheEndAndKeepsTheOldEntryEnumerable) {
  List l = make();
  slstAdd(l.get(), "a=1");
  slstAdd(l.get(), "System=Windows");
  slstAdd(l.get(), "b=2");
  EXPECT_EQ(slstSetValue(l.get(), "System", "Linux"), 3);
  EXPECT_EQ(text_of(l.get()), "a=1|b=2|System=Linux|");
  EXPECT_STREQ(slstGetValue(l.get(), "System"), "Linux");
  // Every entry ever added under the name, in adding order, deleted ones too.
  const int first = slstIndexOfAllName(l.get(), "System");
  ASSERT_EQ(first, 1);
  EXPECT_EQ(slstIndexOfAllIndex(l.get(), first), -1);
  const int next = slstIndexOfAllNameNext(l.get(), "System", first);
  EXPECT_EQ(next, 3);
  EXPECT_EQ(slstIndexOfAllIndex(l.get(), next), 2);
  EXPECT_EQ(slstIndexOfAllNameNext(l.get(), "System", next), -1);
}

TEST(StringList, SettingTheSameValueChangesNothing) {
  List l = make();
  slstSetValue(l.get(), "x", "1");
  slstSetValue(l.get(), "y", "2");
  EXPECT_EQ(slstSetValue(l.get(), "x", "1"), 2);
  EXPECT_EQ(slstIndexOfName(l.get(), "x"), 0);
  EXPECT_EQ(slstIndexOfAllName(l.get(), "x"), 0);
  EXPECT_EQ(slstIndexOfAllNameNext(l.get(), "x", 0), -1);
  const uint8_t v[4] = {1, 0, 2, 3};
  slstSetBufferValue(l.get(), "b", v, 4);
  EXPECT_EQ(slstSetBufferValue(l.get(), "b", v, 4), 3);
  EXPECT_EQ(slstIndexOfName(l.get(), "b"), 2);
  EXPECT_EQ(slstIndexOfAllNameNext(l.get(), "b", slstIndexOfAllName(l.get(), "b")), -1);
}

TEST(StringList, BufferValuesKeepTheirZeroBytes) {
  List l = make();
  const uint8_t v[4] = {'p', 0, 'q', 0};
  slstAdd(l.get(), "z=last");
  ASSERT_EQ(slstSetBufferValue(l.get(), "bin", v, 4), 2);
  const char* got = slstGetValue(l.get(), "bin");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::memcmp(got, v, 4), 0);
  EXPECT_EQ(got, slstValueAt(l.get(), 1));
}

TEST(StringList, GetValueIntCases) {
  List l = make();
  slstAdd(l.get(), "Hardware=8051");
  slstAdd(l.get(), "mixed=12abc");
  slstAdd(l.get(), "empty=");
  slstAdd(l.get(), "spaced= \t-42x");
  slstAdd(l.get(), "huge=99999999999");
  slstAdd(l.get(), "word=abc");
  slstAdd(l.get(), "plain");
  struct Case {
    const char* name;
    int want;
  } cases[] = {{"Hardware", 8051}, {"mixed", 12},  {"empty", -7},
               {"spaced", -42},    {"word", 0},    {"missing", -7},
               {"plain", -7},      {"huge", static_cast<int>(99999999999L)}};
  for (const Case& c : cases) EXPECT_EQ(slstGetValueInt(l.get(), c.name, -7), c.want) << c.name;
}

TEST(StringList, NameAtCountsEveryCharacterBeforeTheSeparator) {
  List l = make();
  slstAdd(l.get(), "Name=x");
  slstAdd(l.get(), "noseparator");
  char buf[10];
  EXPECT_EQ(slstNameAt(l.get(), 0, buf, 3), -2);
  EXPECT_EQ(slstNameAt(l.get(), 0, buf, 4), -2);
  EXPECT_EQ(slstNameAt(l.get(), 0, buf, 5), 4);
  EXPECT_STREQ(buf, "Name");
  std::memset(buf, 'z', sizeof buf);
  EXPECT_EQ(slstNameAt(l.get(), 0, buf, 10), 4);
  EXPECT_EQ(std::memcmp(buf, "Name\0", 5), 0);
  EXPECT_EQ(slstNameAt(l.get(), 1, buf, 10), -2);
  char big[20];
  EXPECT_EQ(slstNameAt(l.get(), 1, big, 20), 0);
  EXPECT_STREQ(big, "noseparator");
  EXPECT_EQ(slstNameAt(l.get(), 2, big, 20), -1);
  EXPECT_EQ(slstNameAt(l.get(), -1, big, 20), -1);
}

TEST(StringList, NameAtWithAZeroOrNegativeLengthWritesNothing) {
  List l = make();
  slstAdd(l.get(), "a=b");
  char buf[4] = {'q', 'q', 'q', 'q'};
  EXPECT_EQ(slstNameAt(l.get(), 0, buf, 0), -2);
  EXPECT_EQ(slstNameAt(l.get(), 0, buf, -5), -2);
  EXPECT_EQ(std::string(buf, 4), "qqqq");
  EXPECT_EQ(slstNameAt(l.get(), 0, nullptr, 10), -2);
}

TEST(StringList, LongNamesAreReadBackWithoutOverflow) {
  List l = make();
  const std::string id39(39, 'i'), id40(40, 'j');
  ASSERT_EQ(slstSetValue(l.get(), id39.c_str(), "v"), 1);
  ASSERT_EQ(slstSetValue(l.get(), id40.c_str(), "w"), 2);
  char area[48];
  std::memset(area, 'G', sizeof area);
  EXPECT_EQ(slstNameAt(l.get(), 0, area, 40), 39);
  EXPECT_EQ(std::string(area), id39);
  std::memset(area, 'G', sizeof area);
  EXPECT_EQ(slstNameAt(l.get(), 1, area, 40), -2);
  for (int i = 40; i < 48; ++i) EXPECT_EQ(area[i], 'G');
  // A name of any length can be set and found.
  const std::string huge(5000, 'h');
  ASSERT_EQ(slstSetValueInt(l.get(), huge.c_str(), 5), 3);
  EXPECT_EQ(slstGetValueInt(l.get(), huge.c_str(), -1), 5);
}

TEST(StringList, NameValueAtNeverWritesMoreThanTheSizeGiven) {
  List l = make("::");
  slstAdd(l.get(), "abcdef::value");
  char area[16];
  std::memset(area, 'G', sizeof area);
  int len = 4;
  const char* v = slstNameValueAt(l.get(), 0, area, &len);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "value");
  EXPECT_EQ(len, 6);
  EXPECT_STREQ(area, "abc");
  for (int i = 4; i < 16; ++i) EXPECT_EQ(area[i], 'G');
  len = 7;
  slstNameValueAt(l.get(), 0, area, &len);
  EXPECT_STREQ(area, "abcdef");
  len = 0;
  std::memset(area, 'G', sizeof area);
  EXPECT_NE(slstNameValueAt(l.get(), 0, area, &len), nullptr);
  EXPECT_EQ(area[0], 'G');
  EXPECT_EQ(len, 6);
  slstAdd(l.get(), "none");
  len = 8;
  EXPECT_EQ(slstNameValueAt(l.get(), 1, area, &len), nullptr);
  EXPECT_EQ(len, 8);
  EXPECT_EQ(slstNameValueAt(l.get(), 2, area, &len), nullptr);
}

TEST(StringList, GetTextExamples) {
  List l = make();
  int size = -1;
  EXPECT_EQ(slstGetText(l.get(), ",", &size), nullptr);
  EXPECT_EQ(size, 0);
  slstAdd(l.get(), "a");
  slstAdd(l.get(), "b");
  char* t = slstGetText(l.get(), ",", &size);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(std::memcmp(t, "a,b,", 5), 0);
  std::free(t);
  EXPECT_EQ(slstGetText(l.get(), nullptr, &size), nullptr);
}

TEST(StringList, GetTextOfEntriesWithoutTerminatorIsSizedByTheirLengths) {
  List l = make();
  slstAddBuffer(l.get(), "abc", 3);
  slstAddBuffer(l.get(), "def", 3);
  slstAdd(l.get(), "g");
  int size = 0;
  char* t = slstGetText(l.get(), ",", &size);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(size, 11);
  EXPECT_STREQ(t, "abc,def,g,");
  std::free(t);
  // An unterminated last entry is read no further than its own bytes.
  slstAddBuffer(l.get(), "xyz", 3);
  EXPECT_EQ(text_of(l.get(), ";"), "abc;def;g;xyz;");
  EXPECT_EQ(slstIndexOf(l.get(), "xyz"), 3);
  EXPECT_EQ(slstIndexOf(l.get(), "abc"), 0);
  EXPECT_EQ(slstIndexOf(l.get(), "abcdefg"), -1);
  EXPECT_EQ(slstSort(l.get(), 1), 4);
  EXPECT_EQ(name_at(l.get(), 0), "abc");
  EXPECT_EQ(name_at(l.get(), 3), "xyz");
}

TEST(StringList, SetBufferValueComparesLengthsFirst) {
  List l = make();
  slstSetValue(l.get(), "k", "abcdef");
  // A shorter value equal to the first bytes of the stored one is stored.
  ASSERT_EQ(slstSetBufferValue(l.get(), "k", "abc", 3), 1);
  EXPECT_EQ(slstIndexOfAllNameNext(l.get(), "k", 0), 1);
  EXPECT_STREQ(slstGetValue(l.get(), "k"), "abc");
  EXPECT_EQ(text_of(l.get()), "k=abc|");
  // A longer value over a short unterminated one at the end of the pool.
  List m = make();
  slstAddBuffer(m.get(), "k=a", 3);
  std::string longer(1000, 'a');
  ASSERT_EQ(slstSetBufferValue(m.get(), "k", longer.data(), 1000), 1);
  EXPECT_EQ(std::memcmp(slstGetValue(m.get(), "k"), longer.data(), 1000), 0);
  EXPECT_EQ(slstSetBufferValue(m.get(), "k", longer.data(), 1000), 1);
  EXPECT_EQ(slstIndexOfAllNameNext(m.get(), "k", 1), -1);
}

TEST(StringList, SetValueFromAnAddressInsideTheSameList) {
  List l = make();
  std::string big(200000, 'v');
  slstSetValue(l.get(), "a", big.c_str());
  // The value handed in lies in the list's pool, which must grow.
  ASSERT_EQ(slstSetValue(l.get(), "b", slstGetValue(l.get(), "a")), 2);
  EXPECT_EQ(std::string(slstGetValue(l.get(), "b")), big);
  ASSERT_EQ(slstSetValue(l.get(), slstValueAt(l.get(), 0), "c"), 3);
  EXPECT_STREQ(slstGetValue(l.get(), big.c_str()), "c");
}

// Strings handed in from the list's own pool while the pool must grow: every
// adding function stores the bytes the string held, as slstAdd of each does.
TEST(StringList, AddingFromInsideTheSameListWhileThePoolGrows) {
  const std::string v(100000, 'v');
  const struct {
    const char* what;
    std::function<void(StringList*, const char*)> add;
    const char* name;  // where the copy is found (null: the last entry's text)
  } cases[] = {
      {"Add", [](StringList* l, const char* p) { slstAdd(l, p); }, nullptr},
      {"AddBuffer",
       [](StringList* l, const char* p) { slstAddBuffer(l, p, static_cast<unsigned>(std::strlen(p) + 1)); },
       nullptr},
      {"AddStrings",
       [](StringList* l, const char* p) {
         const std::string big(70000, 'B');
         const char* strings[] = {p, big.c_str(), p, nullptr};
         slstAddStrings(l, strings);
       },
       nullptr},
      {"SetValue", [](StringList* l, const char* p) { slstSetValue(l, "n", p); }, "n"},
      {"SetBufferValue",
       [](StringList* l, const char* p) {
         slstSetBufferValue(l, "n", p, static_cast<unsigned>(std::strlen(p) + 1));
       },
       "n"},
      {"AddObject",
       [](StringList* l, const char* p) { slstAddObject(l, "n", p, static_cast<int>(std::strlen(p))); },
       "n"},
  };
  for (const auto& c : cases) {
    List l = make();
    ASSERT_EQ(slstAdd(l.get(), ("k=" + v).c_str()), 1);
    ASSERT_EQ(slstAdd(l.get(), ("f=" + std::string(30000, 'x')).c_str()), 2);
    const char* p = slstGetValue(l.get(), "k");
    ASSERT_NE(p, nullptr);
    c.add(l.get(), p);
    const char* got = c.name != nullptr ? slstGetValue(l.get(), c.name) : nullptr;
    if (c.name == nullptr) {
      // The copied string has no separator: compare the whole text.
      const bool three = std::string(c.what) == "AddStrings";
      const std::string want = "k=" + v + "|f=" + std::string(30000, 'x') + "|" + v + "|" +
                               (three ? std::string(70000, 'B') + "|" + v + "|" : "");
      EXPECT_TRUE(text_of(l.get()) == want) << c.what;
      continue;
    }
    ASSERT_NE(got, nullptr) << c.what;
    EXPECT_TRUE(std::string(got) == v) << c.what;
  }
}

TEST(StringList, SetValueIntAtTheEndsOfTheIntRange) {
  List l = make();
  for (int v : {INT_MAX, INT_MIN, 0, -1}) {
    SCOPED_TRACE(v);
    slstClear(l.get());
    slstAdd(l.get(), "other=1");
    ASSERT_EQ(slstSetValueInt(l.get(), "n", v), 2);
    EXPECT_EQ(slstGetValueInt(l.get(), "n", 7), v);
    EXPECT_EQ(std::string(slstGetValue(l.get(), "n")), std::to_string(v));
    const int first = slstIndexOfAllName(l.get(), "n");
    EXPECT_EQ(slstSetValueInt(l.get(), "n", v), 2);
    EXPECT_EQ(slstIndexOfAllNameNext(l.get(), "n", first), -1);
    EXPECT_EQ(slstSetValueInt(l.get(), "n", v == INT_MAX ? INT_MIN : INT_MAX), 2);
    EXPECT_NE(slstIndexOfAllNameNext(l.get(), "n", first), -1);
  }
  // A missing or empty value is set even when the default would match.
  slstAdd(l.get(), "e=");
  EXPECT_EQ(slstSetValueInt(l.get(), "e", 0), 3);
  EXPECT_STREQ(slstGetValue(l.get(), "e"), "0");
}

TEST(StringList, NamesHoldingTheSeparatorAreRefused) {
  List l = make();
  slstAdd(l.get(), "a=b=c");
  EXPECT_EQ(slstSetValue(l.get(), "a=b", "x"), -1);
  EXPECT_EQ(slstSetBufferValue(l.get(), "=", "x", 1), -1);
  EXPECT_EQ(slstSetValueInt(l.get(), "q=", 3), -1);
  EXPECT_EQ(slstAddObject(l.get(), "o=o", "x", 1), -1);
  EXPECT_EQ(text_of(l.get()), "a=b=c|");
  EXPECT_EQ(slstGetValue(l.get(), "a=b"), nullptr);
  EXPECT_EQ(slstIndexOfName(l.get(), "a=b"), -1);
  EXPECT_EQ(slstIndexOfAllName(l.get(), "a=b"), -1);
  EXPECT_EQ(slstDeleteName(l.get(), "a=b"), -1);
  EXPECT_STREQ(slstGetValue(l.get(), "a"), "b=c");
  // With a longer separator, a name whose end would start a separator that
  // the match then swallows is refused too.
  List m = make("->");
  EXPECT_EQ(slstSetValue(m.get(), "x-", "1"), -1);
  EXPECT_EQ(slstSetValue(m.get(), "x->y", "1"), -1);
  EXPECT_EQ(slstSetValue(m.get(), "x-y", "1"), 1);
  EXPECT_EQ(slstSetValue(m.get(), "x>", "2"), 2);
  EXPECT_STREQ(slstGetValue(m.get(), "x-y"), "1");
  EXPECT_STREQ(slstGetValue(m.get(), "x>"), "2");
  EXPECT_EQ(name_at(m.get(), 0), "x-y");
}

TEST(StringList, EmptyNames) {
  List l = make();
  slstAdd(l.get(), "=first");
  slstAdd(l.get(), "x=1");
  EXPECT_STREQ(slstGetValue(l.get(), ""), "first");
  EXPECT_EQ(slstSetValue(l.get(), "", "second"), 2);
  EXPECT_EQ(text_of(l.get()), "x=1|=second|");
}

TEST(StringList, SetTextAndSetLinesExamples) {
  List l = make();
  EXPECT_EQ(slstSetText(l.get(), "a,b,", ","), 3);
  EXPECT_EQ(text_of(l.get()), "a|b||");
  EXPECT_EQ(slstSetText(l.get(), "", ","), 1);
  EXPECT_EQ(text_of(l.get()), "|");
  // A failed partial match is not retried from its second character.
  EXPECT_EQ(slstSetText(l.get(), "x<>y<<>z", "<>"), 2);
  EXPECT_EQ(text_of(l.get()), "x|y<<>z|");
  EXPECT_EQ(slstSetText(l.get(), "keep", nullptr), -1);
  EXPECT_EQ(slstSetText(l.get(), "keep", ""), -1);
  EXPECT_EQ(text_of(l.get()), "x|y<<>z|");

  struct Case {
    const char* text;
    const char* want;
    int count;
  } cases[] = {{"a\r\nb", "a|b|", 2},
               {"a\n\rb", "a|b|", 2},
               {"a\n", "a||", 2},
               {"a\r\r\nb", "a||b|", 3},
               {"a\n\r\nb", "a||b|", 3},
               {"", "|", 1},
               {"\n", "||", 2},
               {"no line end", "no line end|", 1},
               {"x=1\ry=2\nz", "x=1|y=2|z|", 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(slstSetLines(l.get(), c.text), c.count) << c.want;
    EXPECT_EQ(text_of(l.get()), c.want);
  }
}

TEST(StringList, SetTextAndSetLinesFromTextInsideTheSameList) {
  List l = make();
  slstAdd(l.get(), "t=u,v");
  ASSERT_EQ(slstSetText(l.get(), slstGetValue(l.get(), "t"), ","), 2);
  EXPECT_EQ(text_of(l.get()), "u|v|");
  slstAdd(l.get(), "x=1\n2");
  ASSERT_EQ(slstSetLines(l.get(), slstGetValue(l.get(), "x")), 2);
  EXPECT_EQ(text_of(l.get()), "1|2|");
}

TEST(StringList, SortAscendingDescendingAndRelease) {
  List l = make();
  slstAdd(l.get(), "b=1");
  slstAdd(l.get(), "a=2");
  slstAdd(l.get(), "c=3");
  EXPECT_EQ(slstSort(l.get(), 1), 3);
  EXPECT_EQ(name_at(l.get(), 0), "a");
  EXPECT_EQ(name_at(l.get(), 1), "b");
  EXPECT_EQ(name_at(l.get(), 2), "c");
  EXPECT_STREQ(slstValueAt(l.get(), 0), "2");
  // Lookups keep answering in list order.
  EXPECT_EQ(slstIndexOfName(l.get(), "a"), 1);
  slstAdd(l.get(), "d=4");
  EXPECT_EQ(name_at(l.get(), 0), "b");
  EXPECT_EQ(slstSort(l.get(), -1), 4);
  EXPECT_EQ(name_at(l.get(), 0), "d");
  EXPECT_EQ(name_at(l.get(), 3), "a");
  List e = make();
  EXPECT_EQ(slstSort(e.get(), 1), 0);
}

TEST(StringList, SortPutsEqualTextsInReverseListOrder) {
  List l = make();
  // Equal texts are told apart by their addresses: a later entry lies
  // further into the list.
  slstAdd(l.get(), "k=v");
  slstAdd(l.get(), "a=0");
  slstAdd(l.get(), "k=v");
  slstAdd(l.get(), "z=0");
  slstAdd(l.get(), "k=v");
  const char* first = slstValueAt(l.get(), 0);
  const char* second = slstValueAt(l.get(), 2);
  const char* third = slstValueAt(l.get(), 4);
  slstSort(l.get(), 1);
  EXPECT_EQ(name_at(l.get(), 0), "a");
  EXPECT_EQ(slstValueAt(l.get(), 1), third);
  EXPECT_EQ(slstValueAt(l.get(), 2), second);
  EXPECT_EQ(slstValueAt(l.get(), 3), first);
  EXPECT_EQ(name_at(l.get(), 4), "z");
  slstSort(l.get(), -1);
  EXPECT_EQ(name_at(l.get(), 0), "z");
  EXPECT_EQ(slstValueAt(l.get(), 1), third);
  EXPECT_EQ(slstValueAt(l.get(), 2), second);
  EXPECT_EQ(slstValueAt(l.get(), 3), first);
  EXPECT_EQ(name_at(l.get(), 4), "a");
}

TEST(StringList, CopyCloneAppendAndSelfCopies) {
  List l = make();
  slstAdd(l.get(), "b=2");
  slstAdd(l.get(), "a=1");
  slstAddBuffer(l.get(), "raw", 3);
  EXPECT_EQ(slstCopy(l.get(), l.get()), 3);
  EXPECT_EQ(text_of(l.get()), "b=2|a=1|raw|");
  EXPECT_STREQ(slstGetValue(l.get(), "a"), "1");
  EXPECT_EQ(slstAppendFrom(l.get(), l.get()), 6);
  EXPECT_EQ(text_of(l.get()), "b=2|a=1|raw|b=2|a=1|raw|");
  slstSort(l.get(), 1);
  List c(slstClone(l.get()));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(text_of(c.get()), "a=1|a=1|b=2|b=2|raw|raw|");
  EXPECT_EQ(slstCopy(l.get(), l.get()), 6);
  EXPECT_EQ(text_of(l.get()), "a=1|a=1|b=2|b=2|raw|raw|");
  List other = make(":");
  slstAdd(other.get(), "k=v");
  EXPECT_EQ(slstAppendFrom(other.get(), c.get()), 7);
  EXPECT_EQ(slstGetValue(other.get(), "a"), nullptr);
  const char* strs[] = {"x:1", "y:2", nullptr};
  EXPECT_EQ(slstAddStrings(other.get(), strs), 9);
  EXPECT_STREQ(slstGetValue(other.get(), "y"), "2");
}

TEST(StringList, PackNamesKeepsTheLastValueOfEachNameSorted) {
  List l = make();
  const std::string long_name(3000, 'n');
  slstAdd(l.get(), "b=1");
  slstAdd(l.get(), "plain");
  slstAdd(l.get(), "a=2");
  slstAdd(l.get(), "b=3");
  slstAdd(l.get(), (long_name + "=4").c_str());
  EXPECT_EQ(slstPackNames(l.get()), 3);
  EXPECT_EQ(text_of(l.get()), "a=2|b=3|" + long_name + "=4|");
  EXPECT_STREQ(slstGetValue(l.get(), long_name.c_str()), "4");
}

TEST(StringList, DeletingByPositionTextAndName) {
  List l = make();
  slstAdd(l.get(), "x=1");
  slstAdd(l.get(), "y=2");
  slstAdd(l.get(), "x=3");
  slstAdd(l.get(), "plain");
  EXPECT_EQ(slstDeleteAt(l.get(), 4), -1);
  EXPECT_EQ(slstDeleteAt(l.get(), -1), -1);
  EXPECT_EQ(slstDelete(l.get(), "nothing"), -1);
  EXPECT_EQ(slstDelete(l.get(), "plain"), 3);
  EXPECT_EQ(slstDeleteName(l.get(), "x"), 2);
  EXPECT_STREQ(slstGetValue(l.get(), "x"), "3");
  EXPECT_EQ(slstDeleteAt(l.get(), 0), 1);
  EXPECT_EQ(text_of(l.get()), "x=3|");
  EXPECT_EQ(slstIndexOfAllIndex(l.get(), 2), 0);
  EXPECT_EQ(slstIndexOfAllIndex(l.get(), 4), -1);
  slstClear(l.get());
  EXPECT_EQ(slstIndexOfAllIndex(l.get(), 0), -1);
  EXPECT_EQ(slstIndexOfAllName(l.get(), "x"), -1);
  EXPECT_EQ(slstAdd(l.get(), "x=9"), 1);
  EXPECT_EQ(slstIndexOfAllName(l.get(), "x"), 0);
}

TEST(StringList, ZeroLengthEntriesAreToldApart) {
  List l = make();
  slstAddBuffer(l.get(), "", 0);
  slstAddBuffer(l.get(), "", 0);
  slstAdd(l.get(), "");
  EXPECT_EQ(slstDeleteAt(l.get(), 0), 2);
  EXPECT_EQ(slstIndexOfAllIndex(l.get(), 0), -1);
  EXPECT_EQ(slstIndexOfAllIndex(l.get(), 1), 0);
  EXPECT_EQ(slstIndexOf(l.get(), ""), 0);
  EXPECT_EQ(slstDelete(l.get(), ""), 1);
  EXPECT_EQ(slstIndexOfAllIndex(l.get(), 2), 0);
  // A deleted empty entry starts where the entry after it starts; a delete
  // that finds no live entry of its text removes nothing, not that entry.
  List m = make();
  slstAddBuffer(m.get(), "", 0);
  slstAdd(m.get(), "x=1");
  ASSERT_EQ(slstDeleteAt(m.get(), 0), 1);
  EXPECT_EQ(slstIndexOfAllIndex(m.get(), 0), -1);
  EXPECT_EQ(slstIndexOf(m.get(), ""), -1);
  EXPECT_EQ(slstDelete(m.get(), ""), -1);
  EXPECT_EQ(text_of(m.get()), "x=1|");
}

TEST(StringList, LengthsBeyondTheListLimitAreRefusedWithoutReading) {
  List l = make();
  slstAdd(l.get(), "k=v");
  const char small[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(slstAddBuffer(l.get(), small, 0xFFFFFFFFu), -1);
  EXPECT_EQ(slstAddBuffer(l.get(), small, 0x80000000u), -1);
  EXPECT_EQ(slstSetBufferValue(l.get(), "k", small, 0xFFFFFFF0u), -1);
  EXPECT_STREQ(slstGetValue(l.get(), "k"), "v");
  EXPECT_EQ(text_of(l.get()), "k=v|");
}

TEST(StringList, NullArguments) {
  EXPECT_EQ(slstAdd(nullptr, "a"), -1);
  EXPECT_EQ(slstIndexOfName(nullptr, "a"), -1);
  EXPECT_EQ(slstGetValue(nullptr, "a"), nullptr);
  EXPECT_EQ(slstGetValueInt(nullptr, "a", 5), 5);
  EXPECT_EQ(slstSort(nullptr, 1), -1);
  EXPECT_EQ(slstClone(nullptr), nullptr);
  slstFree(nullptr);
  slstClear(nullptr);
  List l = make();
  EXPECT_EQ(slstAdd(l.get(), nullptr), 0);
  EXPECT_EQ(slstAddBuffer(l.get(), nullptr, 5), 0);
  EXPECT_EQ(slstGetValue(l.get(), nullptr), nullptr);
  EXPECT_EQ(slstSetValue(l.get(), nullptr, "x"), -1);
  EXPECT_EQ(slstSetValue(l.get(), "n", nullptr), 1);
  EXPECT_STREQ(slstGetValue(l.get(), "n"), "");
  EXPECT_EQ(slstGetValueInt(l.get(), "n", 3), 3);
}

TEST(StringList, SeparatorsAtCreation) {
  List d = make("");
  slstAdd(d.get(), "k=v");
  EXPECT_STREQ(slstGetValue(d.get(), "k"), "v");
  List fifteen = make("123456789012345");
  ASSERT_NE(fifteen, nullptr);
  slstAdd(fifteen.get(), "k123456789012345v");
  EXPECT_STREQ(slstGetValue(fifteen.get(), "k"), "v");
  EXPECT_EQ(slstCreate("1234567890123456"), nullptr);
}

TEST(StringList, SimplHash) {
  EXPECT_EQ(simplhash(""), 0u);
  EXPECT_EQ(simplhash("a"), 97u);
  EXPECT_EQ(simplhash("ab"), (97u * 31u + 98u) % 2043u);
  uint32_t h = 0;
  const char* s = "a longer string \xff\x80";
  for (const char* p = s; *p; ++p) h = h * 31u + static_cast<uint8_t>(*p);
  EXPECT_EQ(simplhash(s), h % 2043u);
  EXPECT_EQ(simplhash(nullptr), 0u);
}

TEST(StringList, ElfHashOfKnownStrings) {
  // Values of the classic ELF hash.
  EXPECT_EQ(qmfv::elf_hash(u8(""), 0), 0u);
  EXPECT_EQ(qmfv::elf_hash(u8("a"), 1), 0x61u);
  EXPECT_EQ(qmfv::elf_hash(u8("ab"), 2), 0x672u);
  EXPECT_EQ(qmfv::elf_hash(u8("printf"), 6), 0x077905A6u);
  EXPECT_EQ(qmfv::elf_hash(u8("exit"), 4), 0x0006CF04u);
}

// ---- Objects ----

TEST(StringListObjects, EncodeExampleAndRoundTrip) {
  const uint8_t in[3] = {0x41, 0x00, 0x0A};
  char out[7];
  EXPECT_EQ(EncodeObject(out, in, 3), 5);
  EXPECT_STREQ(out, "A\\0\\n");
  uint8_t back[8];
  EXPECT_EQ(DecodeObject(out, back), 5);
  EXPECT_EQ(std::memcmp(back, in, 3), 0);
  EXPECT_EQ(EncodeObject(out, nullptr, 3), 0);
  EXPECT_EQ(EncodeObject(out, in, 0), 0);
  EXPECT_STREQ(out, "");
}

TEST(StringListObjects, AllByteValuesRoundTrip) {
  std::vector<uint8_t> in(256);
  for (int i = 0; i < 256; ++i) in[i] = static_cast<uint8_t>(i);
  std::vector<char> enc(2 * 256 + 1);
  const int n = EncodeObject(enc.data(), in.data(), 256);
  EXPECT_EQ(n, 256 + 6);  // six bytes are escaped
  EXPECT_EQ(std::strlen(enc.data()), static_cast<size_t>(n));
  std::vector<uint8_t> back(static_cast<size_t>(n), 0xEE);
  EXPECT_EQ(DecodeObject(enc.data(), back.data()), n);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), back.begin()));

  List l = make();
  slstAdd(l.get(), "before=1");
  ASSERT_EQ(slstAddObject(l.get(), "obj", in.data(), 256), 2);
  std::vector<uint8_t> got(static_cast<size_t>(n), 0);
  EXPECT_EQ(slstGetObject(l.get(), "obj", got.data()), n);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), got.begin()));
  std::fill(got.begin(), got.end(), 0);
  EXPECT_EQ(slstObjectAt(l.get(), 1, got.data()), n);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), got.begin()));
  EXPECT_EQ(slstObjectAt(l.get(), 2, got.data()), -1);
  slstAdd(l.get(), "novalue");
  EXPECT_EQ(slstObjectAt(l.get(), 2, got.data()), -1);
  EXPECT_EQ(slstGetObject(l.get(), "missing", got.data()), -1);
  EXPECT_EQ(slstAddObject(l.get(), "empty", in.data(), 0), 0);
  EXPECT_EQ(slstIndexOfName(l.get(), "empty"), -1);
}

TEST(StringListObjects, MalformedEscapes) {
  struct Case {
    const char* text;
    std::vector<uint8_t> want;
  } cases[] = {
      {"\\q", {'\\', 'q'}},
      {"end\\", {'e', 'n', 'd'}},
      {"\\", {}},
      {"\\\\n", {'\\', 'n'}},
      {"\\t\\'\\\"", {'\t', '\'', '"'}},
      {"\\\\\\", {'\\'}},
      {"\\r\\0\\x\\", {'\r', 0, '\\', 'x'}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const size_t n = std::strlen(c.text);
    std::vector<uint8_t> out(n + 8, 0xEE);
    EXPECT_EQ(DecodeObject(c.text, out.data()), static_cast<int>(n)) << c.text;
    EXPECT_TRUE(std::equal(c.want.begin(), c.want.end(), out.begin())) << c.text;
    EXPECT_EQ(out[c.want.size()], 0xEE) << c.text;
  }
  EXPECT_EQ(DecodeObject(nullptr, nullptr), 0);
}

TEST(StringListObjects, ObjectValueWithoutTerminatorIsReadToTheEntryEnd) {
  List l = make();
  slstAddBuffer(l.get(), "o=a\\n", 5);
  slstAdd(l.get(), "next=zzzz");
  uint8_t out[16];
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(slstGetObject(l.get(), "o", out), 3);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], '\n');
  EXPECT_EQ(out[2], 0xEE);
}

}  // namespace
