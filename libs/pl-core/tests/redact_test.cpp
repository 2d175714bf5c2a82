#include <gtest/gtest.h>

#include "pl/runner/redact.hpp"
#include "pl/runner/secret_scan.hpp"

namespace {

using pl::runner::Redactor;
using pl::runner::secret_parts;
const std::string M(pl::runner::kMask);

TEST(Redactor, KeepsLongEnoughValuesLongestFirst) {
  EXPECT_EQ(Redactor({"abc", "abcd"}).values(), (std::vector<std::string>{"abcd"}));
  EXPECT_EQ(Redactor::for_report({"abc", "abcd", "ab"}).values(), (std::vector<std::string>{"abcd", "abc"}));
  Redactor r;
  EXPECT_TRUE(r.empty());
  r.add("short");
  r.add("xyz");
  r.add("longest1");
  r.add("equal");  // same length as "short": keeps the order of arrival
  EXPECT_EQ(r.values(), (std::vector<std::string>{"longest1", "short", "equal"}));
  Redactor copy = r;
  copy.add("another-one");
  EXPECT_EQ(r.values().size(), 3u);
  EXPECT_EQ(r.apply("another-one"), "another-one");
}

TEST(Redactor, ApplyVariants) {
  struct Case {
    std::vector<std::string> values;
    std::string text, apply, merged;
  };
  const Case cases[] = {
      {{"abcdef", "cdefgh"}, "abcdefgh", M + "gh", M},
      {{"abab"}, "ababab", M + "ab", M},
      {{"abcd", "wxyz"}, "abcdwxyz", M + M, M + M},
      {{"secret-token"}, "x=secret-token y=secret-token.", "x=" + M + " y=" + M + ".", "x=" + M + " y=" + M + "."},
      {{"token"}, "no secret here", "no secret here", "no secret here"},
      {{"token"}, "", "", ""},
      {{"tok"}, "tok", "tok", "tok"},
      {{"pässwört"}, "[pässwört]", "[" + M + "]", "[" + M + "]"},
      // Shorter values after a longer one that contains them.
      {{"ab12", "xxab12yy"}, "xxab12yy ab12", M + " " + M, M + " " + M},
  };
  for (const auto& c : cases) {
    Redactor r(c.values);
    EXPECT_EQ(r.apply(c.text), c.apply) << c.text;
    EXPECT_EQ(r.apply_merged(c.text), c.merged) << c.text;
  }
  Redactor none;
  EXPECT_EQ(none.apply("anything"), "anything");
}

TEST(Redactor, FindsValuesOfEveryLengthAnywhere) {
  // The one-pass search against plain find, over values of mixed lengths at
  // every position and at the very end of the text.
  std::vector<std::string> values = {"k3y!", "p4ssw0rd", "ghp_0123456789abcdefghij"};
  Redactor r(values);
  for (const auto& v : values)
    for (size_t pad = 0; pad < 30; ++pad) {
      std::string text = std::string(pad, 'x') + v;
      EXPECT_EQ(r.apply(text), std::string(pad, 'x') + M) << text;
      EXPECT_EQ(r.apply(text.substr(0, text.size() - 1)), text.substr(0, text.size() - 1));
    }
}

TEST(SecretScan, FindsTheLeftmostStartAnywhereInALongText) {
  // A text long enough to be searched in several pieces side by side: one
  // value at every place, a second one further on, searched from before, at
  // and after the first, against the plain search of each value.
  const std::vector<std::string> values = {"ghp_0123456789abcdef", "k3y!-v4lue", "ghp_0123"};
  const pl::runner::SecretScan scan{Redactor(values)};
  std::string filler;
  while (filler.size() < 5000) filler += "[ 42%] Building CXX object src/module/file.cpp.o -O2 ";
  filler.resize(5000);
  auto plainly = [&](const std::string& text, size_t from) {
    size_t best = std::string::npos;
    for (const auto& v : values) best = std::min(best, text.find(v, from));
    return best;
  };
  for (size_t at = 0; at + 20 <= filler.size(); ++at) {
    std::string text = filler;
    const std::string& first = values[at % 3];
    text.replace(at, first.size(), first);
    const size_t second = (at * 7 + 2500) % (text.size() - 20);
    if (second + 20 < at || second > at + 20) text.replace(second, 10, values[1]);
    for (size_t from : {size_t{0}, at / 2, at, at + 1})
      ASSERT_EQ(scan.find(text, from), plainly(text, from)) << at << " from " << from;
  }
  EXPECT_EQ(scan.find(filler, 0), std::string::npos);
  EXPECT_EQ(scan.find(filler, filler.size() + 1), std::string::npos);
}

TEST(Redactor, SpacedOnlyMasksValuesWithWhitespace) {
  Redactor r({"two words", "oneword", "nbsp\u00a0inside"});
  EXPECT_EQ(r.apply_spaced("two words and oneword and nbsp\u00a0inside"), M + " and oneword and " + M);
}

TEST(Redactor, RewrittenDropsBulletsAndTinyValues) {
  Redactor r = Redactor::for_report({"abcdef", "xyz1", "q\u2022qq"});
  Redactor w = r.rewritten([](std::string_view v) {
    if (v == "xyz1") return std::string("z1");
    return "<" + std::string(v) + ">";
  });
  EXPECT_EQ(w.values(), (std::vector<std::string>{"<abcdef>"}));
}

TEST(Redactor, SecretParts) {
  EXPECT_EQ(secret_parts("one-line-value"), (std::vector<std::string>{"one-line-value"}));
  std::string body1(64, 'A'), body2(64, 'B');
  std::string key = "-----BEGIN PRIVATE KEY-----\r\n  " + body1 + "  \n" + body2 + "\nshort\n-----END PRIVATE KEY-----\n";
  EXPECT_EQ(secret_parts(key), (std::vector<std::string>{key, body1, body2}));
}

TEST(Redactor, ReportKeepsShortValues) {
  // A report masks a three-letter value that a run's log leaves alone.
  EXPECT_EQ(Redactor::for_report({"abc"}).apply("abc"), M);
  EXPECT_EQ(Redactor({"abc"}).apply("abc"), "abc");
}

}  // namespace
