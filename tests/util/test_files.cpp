// Text and raw list files: layout, round trips with binary values, and
// damaged or hostile files.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "list_fixtures.h"
#include "qmfv.h"
#include "support/testutil.h"
#include "util/bytes.h"

namespace {

using qmfvtest::read_file;
using qmfvtest::Rng;
using qmfvtest::write_file;
using strlisttest::elf;
using strlisttest::List;
using strlisttest::make;
using strlisttest::text_of;

// The names of every position, as slstNameAt gives them.
std::vector<std::string> names(const StringList* l) {
  std::vector<std::string> out;
  std::vector<char> buf(1 << 16);
  for (int i = 0;; ++i) {
    int r = slstNameAt(l, i, buf.data(), static_cast<int>(buf.size()));
    if (r == -1) break;
    out.push_back(r == -2 ? "<-2>" : std::string(buf.data()));
  }
  return out;
}

std::vector<uint8_t> random_template(Rng& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng.below(4) == 0 ? 0 : rng.below(256));
  return v;
}

class ListFiles : public qmfvtest::TempDirTest {};

TEST_F(ListFiles, RawFileLayout) {
  List l = make();
  slstAdd(l.get(), "ab=1");           // adding number 0
  slstAddBuffer(l.get(), "c=\0x", 4);  // 1
  slstAdd(l.get(), "plain");          // 2
  slstAdd(l.get(), "ab=2");           // 3 (replaces nothing: plain add)
  slstDeleteAt(l.get(), 0);
  ASSERT_EQ(slstSaveToRawFile(l.get(), "l.raw"), 5 + 4 + 6 + 5);
  std::vector<uint8_t> f = read_file("l.raw");
  ASSERT_EQ(f.size(), 16376u + 8u * 3 + 20);
  EXPECT_EQ(f[0], '=');
  for (int i = 1; i < 16; ++i) EXPECT_EQ(f[i], 0);
  std::vector<int32_t> nh(2044, -1), th(2044, -1);
  const std::vector<std::pair<std::string, std::string>> added = {
      {"ab", "ab=1"}, {"c", "c="}, {"", "plain"}, {"ab", "ab=2"}};
  for (size_t k = 0; k < added.size(); ++k) {
    if (k != 2 && nh[elf(added[k].first) % 2043] < 0) nh[elf(added[k].first) % 2043] = static_cast<int32_t>(k);
    if (th[elf(added[k].second) % 2043] < 0) th[elf(added[k].second) % 2043] = static_cast<int32_t>(k);
  }
  for (int b = 0; b < 2044; ++b) {
    EXPECT_EQ(qmfv::rd_i32(f.data() + 16 + 4 * b), nh[b]) << b;
    EXPECT_EQ(qmfv::rd_i32(f.data() + 8192 + 4 * b), th[b]) << b;
  }
  EXPECT_EQ(qmfv::rd_u32(f.data() + 16368), 3u);
  EXPECT_EQ(qmfv::rd_u32(f.data() + 16372), 4u);
  const uint32_t entries[3] = {0, 5, 9}, items[3] = {5, 9, 15};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(qmfv::rd_u32(f.data() + 16376 + 4 * i), entries[i]);
    EXPECT_EQ(qmfv::rd_u32(f.data() + 16388 + 4 * i), items[i]);
  }
  EXPECT_EQ(std::memcmp(f.data() + 16400, "ab=1\0c=\0xplain\0ab=2\0", 20), 0);
}

TEST_F(ListFiles, RawRoundTripKeepsOrderBinaryValuesAndBucketMates) {
  Rng rng(11);
  List l = make();
  // Ids that share a hash bucket.
  std::vector<std::string> ids;
  const uint32_t bucket = elf("user0") % 2043;
  for (int i = 0; ids.size() < 4; ++i) {
    std::string id = "user" + std::to_string(i);
    if (elf(id) % 2043 == bucket) ids.push_back(id);
  }
  for (int i = 0; i < 200; ++i) ids.push_back("id" + std::to_string(i * 7919));
  std::vector<std::vector<uint8_t>> values;
  for (const std::string& id : ids) {
    values.push_back(random_template(rng, 701));
    ASSERT_GT(slstSetBufferValue(l.get(), id.c_str(), values.back().data(), 701), 0);
  }
  slstAdd(l.get(), "text entry");
  slstSort(l.get(), -1);  // not stored: the file keeps list order
  ASSERT_GT(slstSaveToRawFile(l.get(), "cache.raw"), 0);

  List back = make(":");
  slstAdd(back.get(), "old:1");
  ASSERT_EQ(slstLoadFromRawFile(back.get(), "cache.raw"), static_cast<int>(ids.size() + 1));
  for (size_t i = 0; i < ids.size(); ++i) {
    const char* v = slstGetValue(back.get(), ids[i].c_str());
    ASSERT_NE(v, nullptr) << ids[i];
    EXPECT_EQ(std::memcmp(v, values[i].data(), 701), 0) << ids[i];
    EXPECT_EQ(slstIndexOfName(back.get(), ids[i].c_str()), static_cast<int>(i));
  }
  std::vector<std::string> want = ids;
  want.push_back("text entry");
  EXPECT_EQ(names(back.get()), want);
  EXPECT_EQ(slstGetValue(back.get(), "old"), nullptr);
  EXPECT_EQ(slstIndexOf(back.get(), "text entry"), static_cast<int>(ids.size()));
  // The loaded entries keep their lengths: setting the same bytes again
  // changes nothing, other bytes replace the value.
  const int n = static_cast<int>(ids.size() + 1);
  EXPECT_EQ(slstSetBufferValue(back.get(), ids[0].c_str(), values[0].data(), 701), n);
  EXPECT_EQ(slstIndexOfName(back.get(), ids[0].c_str()), 0);
  EXPECT_EQ(slstSetBufferValue(back.get(), ids[0].c_str(), values[0].data(), 700), n);
  EXPECT_EQ(slstIndexOfName(back.get(), ids[0].c_str()), n - 1);
  // Saving the loaded list again gives the same file.
  List again = make();
  slstLoadFromRawFile(again.get(), "cache.raw");
  ASSERT_GT(slstSaveToRawFile(again.get(), "again.raw"), 0);
  EXPECT_EQ(read_file("again.raw"), read_file("cache.raw"));
}

TEST_F(ListFiles, RawFileAfterDeletionsLoadsOnlyTheLiveEntries) {
  List l = make();
  for (int i = 0; i < 10; ++i) slstSetValueInt(l.get(), ("n" + std::to_string(i)).c_str(), i);
  slstDeleteName(l.get(), "n3");
  slstDeleteName(l.get(), "n0");
  slstSetValueInt(l.get(), "n5", 55);
  ASSERT_GT(slstSaveToRawFile(l.get(), "d.raw"), 0);
  List back = make();
  ASSERT_EQ(slstLoadFromRawFile(back.get(), "d.raw"), 8);
  EXPECT_EQ(text_of(back.get()), "n1=1|n2=2|n4=4|n6=6|n7=7|n8=8|n9=9|n5=55|");
  EXPECT_EQ(slstGetValue(back.get(), "n3"), nullptr);
  EXPECT_EQ(slstGetValueInt(back.get(), "n5", -1), 55);
  EXPECT_EQ(slstIndexOfAllName(back.get(), "n5"), 7);
  EXPECT_EQ(slstIndexOfAllNameNext(back.get(), "n5", 7), -1);
}

TEST_F(ListFiles, RawFileKeepsWhatTheTextFileCannot) {
  List l = make();
  slstAdd(l.get(), "a");
  slstAdd(l.get(), "line\r\nbreak");
  slstAddBuffer(l.get(), "", 0);
  slstAdd(l.get(), "");
  ASSERT_GE(slstSaveToRawFile(l.get(), "k.raw"), 0);
  List back = make();
  ASSERT_EQ(slstLoadFromRawFile(back.get(), "k.raw"), 4);
  EXPECT_EQ(text_of(back.get()), "a|line\r\nbreak|||");
}

TEST_F(ListFiles, RawFileOpeningCases) {
  List l = make();
  slstAdd(l.get(), "keep=1");
  write_file("empty.raw", {});
  EXPECT_EQ(slstLoadFromRawFile(l.get(), "empty.raw"), -1);
  EXPECT_EQ(text_of(l.get()), "keep=1|");
  EXPECT_EQ(slstLoadFromRawFile(l.get(), "missing.raw"), -1);
  ASSERT_EQ(mkdir("folder", 0755), 0);
  EXPECT_EQ(slstLoadFromRawFile(l.get(), "folder"), -1);
  EXPECT_EQ(text_of(l.get()), "keep=1|");
  EXPECT_EQ(slstSaveToRawFile(l.get(), "no/such/folder/x.raw"), -1);
  // A read-only file loads: the loader never writes.
  List src = make();
  slstAdd(src.get(), "ro=yes");
  ASSERT_GT(slstSaveToRawFile(src.get(), "ro.raw"), 0);
  ASSERT_EQ(chmod("ro.raw", 0444), 0);
  EXPECT_EQ(slstLoadFromRawFile(l.get(), "ro.raw"), 1);
  EXPECT_STREQ(slstGetValue(l.get(), "ro"), "yes");
  // A valid file of no entries empties the list and brings its separator.
  List colon = make(":");
  ASSERT_EQ(slstSaveToRawFile(colon.get(), "none.raw"), 0);
  EXPECT_EQ(slstLoadFromRawFile(l.get(), "none.raw"), 0);
  EXPECT_EQ(text_of(l.get()), "<null>");
  slstAdd(l.get(), "k:v");
  EXPECT_STREQ(slstGetValue(l.get(), "k"), "v");
}

// A raw file written by hand: separator, count, entry and item offsets, pool.
std::vector<uint8_t> raw_image(const std::string& sep, const std::vector<uint32_t>& entries,
                               const std::vector<uint32_t>& items, const std::string& pool,
                               uint32_t count_field, uint32_t added_field) {
  std::vector<uint8_t> f(16376, 0);
  std::memcpy(f.data(), sep.data(), std::min<size_t>(sep.size(), 16));
  for (int b = 0; b < 2044 * 2; ++b) qmfv::wr_i32(f.data() + 16 + 4 * b, -1);
  qmfv::wr_u32(f.data() + 16368, count_field);
  qmfv::wr_u32(f.data() + 16372, added_field);
  auto put = [&f](uint32_t v) {
    uint8_t b[4];
    qmfv::wr_u32(b, v);
    f.insert(f.end(), b, b + 4);
  };
  for (uint32_t v : entries) put(v);
  for (uint32_t v : items) put(v);
  f.insert(f.end(), pool.begin(), pool.end());
  return f;
}

TEST_F(ListFiles, HandMadeRawFiles) {
  const std::string pool("=zero name\0k=abc", 16);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int want;  // -1: refused, list unchanged
    std::string text;
  } cases[] = {
      {"valid, zero-length name and unterminated last entry",
       raw_image("=", {0, 11}, {0, 11}, pool, 2, 2), 2, std::string("=zero name|k=abc|")},
      {"stored heads and adding-number offsets are not trusted",
       raw_image("=", {0xFFFFFFF0u, 3}, {0, 11}, pool, 2, 0x7FFFFFFF), 2,
       std::string("=zero name|k=abc|")},
      {"items out of order", raw_image("=", {0, 11}, {11, 0}, pool, 2, 2), 2,
       std::string("k=abc|=zero name|")},
      {"one entry of no bytes", raw_image("=", {0}, {0}, "", 1, 1), 1, std::string("|")},
      {"item offset past the pool", raw_image("=", {0, 11}, {0, 17}, pool, 2, 2), -1, ""},
      {"item offset at the end of the pool", raw_image("=", {0, 16}, {0, 16}, pool, 2, 2), 2,
       std::string("=zero name||")},
      {"overlapping entries", raw_image("=", {0, 0}, {0, 3}, pool, 2, 2), 2,
       std::string("=ze|ro name|")},
      {"count larger than the file", raw_image("=", {0, 11}, {0, 11}, pool, 3000, 2), -1, ""},
      {"count 0xFFFFFFFF", raw_image("=", {0, 11}, {0, 11}, pool, 0xFFFFFFFFu, 2), -1, ""},
      {"count whose offsets overflow 32 bits", raw_image("=", {}, {}, "", 0x20000000u, 0), -1, ""},
      {"separator without terminator",
       raw_image("================", {0, 11}, {0, 11}, pool, 2, 2), -1, ""},
      {"empty separator", raw_image("", {0, 11}, {0, 11}, pool, 2, 2), -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("h.raw", c.file);
    List l = make();
    slstAdd(l.get(), "keep=1");
    EXPECT_EQ(slstLoadFromRawFile(l.get(), "h.raw"), c.want);
    EXPECT_EQ(text_of(l.get()), c.want < 0 ? std::string("keep=1|") : c.text);
  }
  // Truncations of a valid file anywhere before its pool are refused.
  std::vector<uint8_t> good = raw_image("=", {0, 11}, {0, 11}, pool, 2, 2);
  for (size_t cut : {size_t{1}, size_t{16}, size_t{16367}, size_t{16375}, size_t{16376},
                     size_t{16383}, size_t{16391}}) {
    write_file("t.raw", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)));
    List l = make();
    slstAdd(l.get(), "keep=1");
    EXPECT_EQ(slstLoadFromRawFile(l.get(), "t.raw"), -1) << cut;
    EXPECT_EQ(text_of(l.get()), "keep=1|") << cut;
  }
  // A cut inside the pool leaves a shorter pool: the item past it is refused.
  write_file("t.raw", std::vector<uint8_t>(good.begin(), good.end() - 6));
  List l = make();
  EXPECT_EQ(slstLoadFromRawFile(l.get(), "t.raw"), -1);
  List z = make();
  write_file("z.raw", raw_image("=", {0, 11}, {0, 11}, pool, 2, 2));
  ASSERT_EQ(slstLoadFromRawFile(z.get(), "z.raw"), 2);
  EXPECT_STREQ(slstGetValue(z.get(), ""), "zero name");
  EXPECT_STREQ(slstGetValue(z.get(), "k"), "abc");
}

// Checks that a loaded list is consistent: every position can be read, every
// name found leads to an entry of that name, and the list survives a save
// and a reload unchanged.
void expect_consistent(StringList* l, int count) {
  std::vector<char> buf(70000);
  for (int i = 0; i < count; ++i) {
    int r = slstNameAt(l, i, buf.data(), static_cast<int>(buf.size()));
    ASSERT_GE(r, 0);
    const char* v = slstValueAt(l, i);
    if (v != nullptr && std::strchr(buf.data(), '=') == nullptr) {
      int p = slstIndexOfName(l, buf.data());
      ASSERT_GE(p, 0);
      ASSERT_LE(p, i);
      std::vector<char> other(buf.size());
      ASSERT_GE(slstNameAt(l, p, other.data(), static_cast<int>(other.size())), 0);
      EXPECT_STREQ(other.data(), buf.data());
    }
  }
  const std::string text = text_of(l);
  ASSERT_GE(slstSaveToRawFile(l, "again.raw"), 0);
  List back = make();
  ASSERT_EQ(slstLoadFromRawFile(back.get(), "again.raw"), count);
  EXPECT_EQ(text_of(back.get()), text);
  slstSort(l, 1);
  slstPackNames(l);
}

TEST_F(ListFiles, MutatedRawFilesNeverBreakTheLoader) {
  Rng rng(20240611);
  List src = make();
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> v = random_template(rng, 1 + rng.below(60));
    slstSetBufferValue(src.get(), ("u" + std::to_string(i)).c_str(), v.data(),
                       static_cast<unsigned>(v.size()));
  }
  slstAdd(src.get(), "=empty name");
  slstAdd(src.get(), "no separator");
  slstDeleteName(src.get(), "u7");
  slstDeleteName(src.get(), "u20");
  slstAddBuffer(src.get(), "tail=unterminated", 17);
  ASSERT_GT(slstSaveToRawFile(src.get(), "valid.raw"), 0);
  const std::vector<uint8_t> valid = read_file("valid.raw");
  const uint32_t count = qmfv::rd_u32(valid.data() + 16368);
  const size_t offsets = 16376, pool = 16376 + 8 * count;
  const uint32_t pool_used = static_cast<uint32_t>(valid.size() - pool);

  int loaded = 0, refused = 0;
  for (int it = 0; it < 3000; ++it) {
    std::vector<uint8_t> f = valid;
    const int kind = static_cast<int>(rng.below(6));
    const int edits = 1 + static_cast<int>(rng.below(4));
    for (int e = 0; e < edits; ++e) {
      switch (kind) {
        case 0:  // random bytes anywhere
          f[rng.below(static_cast<uint32_t>(f.size()))] = static_cast<uint8_t>(rng.below(256));
          break;
        case 1: {  // a 32-bit field of the header or the offsets set to an edge value
          const uint32_t vals[] = {0, 1, pool_used, pool_used + 1, 0x7FFFFFFFu, 0x80000000u,
                                   0xFFFFFFFFu, count, count + 1, static_cast<uint32_t>(rng.next())};
          size_t at = rng.below(4) == 0 ? 16368 + 4 * rng.below(2)
                                        : offsets + 4 * rng.below(2 * count);
          qmfv::wr_u32(f.data() + at, vals[rng.below(10)]);
          break;
        }
        case 2:  // truncated
          f.resize(rng.below(static_cast<uint32_t>(f.size())));
          break;
        case 3:  // garbage appended
          for (uint32_t n = 1 + rng.below(64); n-- > 0;) f.push_back(static_cast<uint8_t>(rng.next()));
          break;
        case 4:  // bytes of the separator field
          f[rng.below(16)] = static_cast<uint8_t>(rng.below(3) == 0 ? 0 : rng.below(256));
          break;
        default:  // pool bytes: separators, zeros and terminators moved about
          if (f.size() > pool) {
            const uint8_t choices[] = {0, '=', 'u', 0xFF};
            f[pool + rng.below(static_cast<uint32_t>(f.size() - pool))] = choices[rng.below(4)];
          }
          break;
      }
      if (f.empty()) break;
    }
    write_file("m.raw", f);
    List l = make();
    slstAdd(l.get(), "keep=1");
    slstAdd(l.get(), "other");
    const int r = slstLoadFromRawFile(l.get(), "m.raw");
    if (r < 0 || f.empty()) {
      ASSERT_EQ(text_of(l.get()), "keep=1|other|") << "iteration " << it;
      ++refused;
      continue;
    }
    ++loaded;
    ASSERT_NO_FATAL_FAILURE(expect_consistent(l.get(), r)) << "iteration " << it;
  }
  // Both outcomes must have been exercised.
  EXPECT_GT(loaded, 300);
  EXPECT_GT(refused, 300);
}

// ---- Text files ----

TEST_F(ListFiles, TextFileRoundTripAndLimits) {
  List l = make();
  slstAdd(l.get(), "a=1");
  slstAdd(l.get(), "");
  slstAdd(l.get(), "b");
  ASSERT_EQ(slstSaveToFile(l.get(), "t.txt"), 3);
  const std::vector<uint8_t> f = read_file("t.txt");
  EXPECT_EQ(std::string(f.begin(), f.end()), "a=1\n\nb");
  List back = make();
  EXPECT_EQ(slstLoadFromFile(back.get(), "t.txt"), 3);
  EXPECT_EQ(text_of(back.get()), "a=1||b|");
  // The limits of the format: a final empty entry, a single empty entry and
  // line ends inside entries do not come back.
  struct Case {
    std::vector<const char*> entries;
    const char* back;
  } cases[] = {{{"a", ""}, "a|"}, {{""}, "<null>"}, {{"x\r", "z"}, "x|z|"}, {{"p\nq"}, "p|q|"},
               {{"p\r\nq"}, "p|q|"}, {{"inner\rcr"}, "inner\rcr|"}};
  for (const Case& c : cases) {
    List s = make();
    for (const char* e : c.entries) slstAdd(s.get(), e);
    slstSaveToFile(s.get(), "lim.txt");
    List r = make();
    slstLoadFromFile(r.get(), "lim.txt");
    EXPECT_EQ(text_of(r.get()), c.back);
  }
  // The sorted view decides the order of the file.
  slstSort(l.get(), 1);
  slstSaveToFile(l.get(), "s.txt");
  const std::vector<uint8_t> s = read_file("s.txt");
  EXPECT_EQ(std::string(s.begin(), s.end()), "\na=1\nb");
  EXPECT_EQ(slstSaveToFile(l.get(), "no/such/dir/x.txt"), -1);
}

TEST_F(ListFiles, TextFileBadInput) {
  const std::string longline(10000, 'L');
  struct Case {
    const char* what;
    std::string file;
    std::string want;
  } cases[] = {
      {"very long line", longline + "\nend",
       std::string(4095, 'L') + "|" + std::string(4095, 'L') + "|" + std::string(1810, 'L') + "|end|"},
      {"lines without separator", "one\ntwo\n", "one|two|"},
      {"empty names", "=v\n=w\n", "=v|=w|"},
      {"CR LF mixes", "a\r\nb\nc\r\r\nd\n\n", "a|b|c\r|d||"},
      {"carriage returns ending the last line", "a\nb\r\r", "a|b|"},
      {"missing final newline", "x=1\ny=2", "x=1|y=2|"},
      {"lone carriage returns stay inside", "a\rb\n", "a\rb|"},
      {"zero byte cuts the line", std::string("ab\0cd\nef", 8), "ab|ef|"},
      {"empty file", "", "<null>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("in.txt", std::vector<uint8_t>(c.file.begin(), c.file.end()));
    List l = make();
    slstAdd(l.get(), "old=1");
    slstLoadFromFile(l.get(), "in.txt");
    EXPECT_EQ(text_of(l.get()), c.want);
  }
  List l = make();
  slstAdd(l.get(), "old=1");
  EXPECT_EQ(slstLoadFromFile(l.get(), "missing.txt"), 0);
  EXPECT_EQ(text_of(l.get()), "<null>");
  write_file("cfg.txt", {'n', '=', '5'});
  slstSetValue(l.get(), "file", "cfg.txt");
  // The path may lie inside the list being loaded.
  EXPECT_EQ(slstLoadFromFile(l.get(), slstGetValue(l.get(), "file")), 1);
  EXPECT_EQ(slstGetValueInt(l.get(), "n", 0), 5);
}

TEST_F(ListFiles, RawMemoryBlocks) {
  struct Case {
    std::string mem;
    std::string want;
    int count;
  } cases[] = {
      {std::string("a\0b\0", 4), "a|b|", 2},
      {std::string("a\0\0b", 4), "a||b|", 3},
      {"abc", "abc|", 1},
      {std::string("\0", 1), "|", 1},
      {"", "<null>", 0},
      {std::string("k=v\0tail=\xff", 10), "k=v|tail=\xff|", 2},
  };
  for (const Case& c : cases) {
    List l = make();
    slstAdd(l.get(), "old");
    EXPECT_EQ(slstLoadFromRawMem(l.get(), c.mem.data(), static_cast<unsigned>(c.mem.size())), c.count);
    EXPECT_EQ(text_of(l.get()), c.want);
  }
  List l = make();
  slstAdd(l.get(), "old");
  EXPECT_EQ(slstLoadFromRawMem(l.get(), nullptr, 10), 0);
  slstLoadFromRawMem(l.get(), "k=v", 3);
  EXPECT_STREQ(slstGetValue(l.get(), "k"), "v");
}

}  // namespace
