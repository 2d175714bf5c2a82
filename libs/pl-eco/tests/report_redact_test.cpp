// The report redaction pipeline: visible text, the home folder, known
// secrets, long lines, and the secret-shape test.
#include <gtest/gtest.h>

#include "pl/eco/report/redact.hpp"
#include "pl/library/context.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace report = pl::eco::report;
using pl::runner::Redactor;

const std::string M = "\u2022\u2022\u2022\u2022";

TEST(ReportRedact, Visible) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"a\r\nb\u200Bc", "a\nbc"},
      {"a\rb\u2028c\u2029d", "a\nb\nc\nd"},
      {"\u2764\uFE0F!", "\u2764\uFE0F!"},
      {"\uFE0Fx", "x"},
      {"a\uFE0Fb", "ab"},
      {"t\tl\nz\x01\x7F\u00AD\uFEFF\u2800\U0001D159w", "t\tl\nzw"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(report::visible(c.text), c.want) << c.text;
}

TEST(ReportRedact, TheWholePipeline) {
  struct Case {
    std::string text, home, want;
  };
  const Case cases[] = {
      {"", "/home/ann", ""},
      {"plain\r\ntext\u200B here", "/home/ann", "plain\ntext here"},
      {"see /home/ann/x and /Users/bob/y", "/home/ann/", "see ~/x and ~/y"},
      {"see /home/ann/x and /Users/bob/y", "/", "see ~/x and ~/y"},
      {"/root/ann/x", "/", "/root/ann/x"},
      {"/srv/me/x and /srv/me", "/srv/me", "~/x and ~"},
      {"/srv/me+1/x", "/srv/me+1//", "~/x"},
      {"/srv/me/x", "", "/srv/me/x"},
      {"https://user:pa55@host/x?token=abc#f", "", "https://" + M + "@host/x"},
      {"Authorization: Bearer abcdefgh12345678", "", "Authorization: " + M},
      {"id abcdefghijklmnopqrstuvwx end", "", "id " + M + " end"},
      {"getUserAccountSettingsFromServer icon@2x.png <123e4567-e89b-12d3-a456-426614174000>", "",
       "getUserAccountSettingsFromServer icon@2x.png <123e4567-e89b-12d3-a456-426614174000>"},
      {"\x1b[31mred\x1b[0m \x1b]0;title\x07" "done", "", "red done"},
      {"ok \xff\xfe bytes", "", "ok \uFFFD\uFFFD bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(report::redact_text(c.text, c.home, Redactor()), c.want) << c.text;
}

TEST(ReportRedact, KnownSecretsOfThreeBytesAreMaskedAndOfTwoAreNot) {
  const Redactor known = Redactor::for_report({"abc", "xy", "two words"});
  EXPECT_EQ(report::redact_text("x abc y xy z", "", known), "x " + M + " y xy z");
  // Invisible characters are gone before values are looked for.
  EXPECT_EQ(report::redact_text("a\u200Bbc two words", "", known), M + " " + M);
}

TEST(ReportRedact, LongLinesAreCutAtWhiteSpace) {
  const std::string e = "\u00E9";  // two bytes, one character
  std::string at_limit;
  for (int i = 0; i < 4096; ++i) at_limit += e;
  EXPECT_EQ(report::shorten_line(at_limit), at_limit);
  EXPECT_EQ(report::shorten_line(at_limit + e), "");
  const std::string spaced = "word " + std::string(4091, 'x');  // 4,096 characters
  EXPECT_EQ(report::shorten_line(spaced), spaced);
  EXPECT_EQ(report::shorten_line(spaced + "y tail"), "word ");
  EXPECT_EQ(report::redact_text("a\n" + std::string(4097, 'q') + "\nb", "", Redactor()), "a\n\nb");
}

TEST(ReportRedact, SecretShape) {
  struct Case {
    std::string text;
    bool secret;
  };
  const Case cases[] = {
      {"password=hunter22", true},
      {"password", false},
      {"my Token: 'abc'", true},
      {"-----BEGIN OPENSSH PRIVATE KEY-----", true},
      {"-----BEGIN CERTIFICATE-----", false},
      {"Bearer abcdefgh", true},
      {"ghp_abcdefghijklmnopqrst", true},
      {"github_pat_abcdefghij_klmnopqrst", true},
      {"sk-abcdefghijklmnop", true},
      {"xoxb-1234567890", true},
      {"AKIAABCDEFGHIJKLMNOP", true},
      {"AKIAABCDEFGHIJKLMNOPQ", false},
      {"https://ann:pw@host", true},
      {"https://host/x", false},
      {"éghp_abcdefghijklmnopqrst", false},  // no Unicode word boundary before the prefix
  };
  for (const auto& c : cases) EXPECT_EQ(report::secret_shape(c.text), c.secret) << c.text;
}

TEST(ReportRedact, KnownSecretsFromTheStore) {
  testkit::TempDir t;
  auto ctx = pl::Context::open_for_tests(t / "store");
  ASSERT_TRUE(ctx) << ctx.error().display();
  ASSERT_TRUE(ctx->secrets.set("github", "  ghtoken1  "));
  ASSERT_TRUE(ctx->secrets.set("short", "ab"));
  ASSERT_TRUE(ctx->secrets.set("key", "-----BEGIN X-----\nline one of the key\n-----END X-----"));
  auto known = report::known_secrets_checked(*ctx);
  EXPECT_EQ(known.unreadable, 0u);
  EXPECT_EQ(report::redact_text("t=ghtoken1 ab; line one of the key", "", known.masker),
            "t=" + M + " ab; " + M);
}

}  // namespace
