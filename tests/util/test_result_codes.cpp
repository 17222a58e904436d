// docs/result-codes.md stays true: every result code the header names has one
// row, with the header's number and the text QMFVErrorText gives.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "qmfv.h"
#include "support/testutil.h"

namespace {

// A file that can't be opened gives an empty string, not an error, so a wrong path only shows up
// in the caller's checks for empty text.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The page writes minus signs as U+2212.
int page_number(std::string text) {
  const std::string minus = "\xe2\x88\x92";
  // The sign is three bytes in UTF-8 and std::stoi does not accept it, so all three are swapped
  // for an ASCII hyphen: "−12" becomes "-12".
  if (text.rfind(minus, 0) == 0) text = "-" + text.substr(minus.size());
  return std::stoi(text);
}

TEST(ResultCodesPage, ListsEveryHeaderCodeWithItsNumberAndText) {
  const std::string header = read_file(std::string(QMFV_SOURCE_DIR) + "/include/qmfv.h");
  const std::string page = read_file(std::string(QMFV_SOURCE_DIR) + "/docs/result-codes.md");
  ASSERT_FALSE(header.empty());
  ASSERT_FALSE(page.empty());

  std::map<std::string, int> declared;  // name -> number, from the header
  // The parentheses are optional, so both a bare 0 and a bracketed (-3) match, but exactly one
  // space must stand between name and value.
  const std::regex define(R"(#define (QMFV_(?:OK|ERR_\w+)) \(?(-?\d+)\)?)");
  for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it) {
    const std::string name = (*it)[1];
    if (name == "QMFV_ERR_DETECT_FIRST" || name == "QMFV_ERR_DETECT_LAST") continue;  // bounds
    declared[name] = std::stoi((*it)[2]);
  }
  // A floor on the count, because a pattern that stopped matching the header would leave the
  // closing loop with little or nothing to look for.
  ASSERT_GE(declared.size(), 30u);

  // | code | `NAME`[, `NAME`] | meaning | text |
  std::set<std::string> listed;
  // A match starts at the newline before a row and ends at its last pipe, leaving the next row its
  // own newline. The greedy middle part swallows the meaning, so the third group is the last cell.
  const std::regex row(R"(\n\| *([^|]+?) *\| *(`QMFV_[^|]+) *\| *[^\n]*\| *([^|\n]+?) *\|)");
  for (std::sregex_iterator it(page.begin(), page.end(), row), end; it != end; ++it) {
    const int code = page_number((*it)[1]);
    const std::string names = (*it)[2];
    const std::string text = (*it)[3];
    EXPECT_EQ(text, QMFVErrorText(code)) << "row of " << code;
    const std::regex name_re("`(QMFV_\\w+)`");
    for (std::sregex_iterator n(names.begin(), names.end(), name_re), e; n != e; ++n) {
      const std::string name = (*n)[1];
      // This has to stop the test: declared[name] on an unknown name would insert it with number
      // 0.
      ASSERT_TRUE(declared.count(name)) << name << " is not in the header";
      EXPECT_EQ(declared[name], code) << name;
      EXPECT_TRUE(listed.insert(name).second) << name << " listed twice";
    }
  }
  for (const auto& [name, code] : declared) EXPECT_TRUE(listed.count(name)) << name << " (" << code << ") missing";
}

}  // namespace
