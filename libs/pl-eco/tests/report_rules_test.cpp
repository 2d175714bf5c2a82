// The redaction rule table: every rule compiles, masks what it is for and
// keeps its look-alikes; the judgement tests; a stopped search fails closed.
#include <gtest/gtest.h>

#include "pl/eco/report/rules.hpp"

namespace {

namespace report = pl::eco::report;

const report::Rule& named(std::string_view name) {
  for (const auto& r : report::rules())
    if (r.name == name) return r;
  throw std::runtime_error("no rule " + std::string(name));
}

TEST(ReportRules, TheWholeTableCompilesInOrder) {
  const auto& rules = report::rules();
  ASSERT_EQ(rules.size(), 42u);  // a rule that does not compile would drop out silently
  EXPECT_EQ(rules.front().name, "private-key-closed");
  EXPECT_EQ(rules.back().name, "token-word");
}

TEST(ReportRules, EachRuleMasksItsOwnAndKeepsLookAlikes) {
  struct Case {
    std::string rule, text, want;
    std::vector<std::string> kept;
  };
  const std::string M = "\u2022\u2022\u2022\u2022";
  const Case cases[] = {
      {"private-key-closed", "a\n-----BEGIN RSA PRIVATE KEY-----\nMIIEabc\nxyz\n-----END RSA PRIVATE KEY-----\nb",
       "a\n" + M + "\nb", {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"}},
      {"private-key", "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\nnext: line", M + "\nnext: line",
       {"-----BEGIN PUBLIC KEY-----\nMIIB"}},
      {"private-key-tail", "abcDEF123+/=\nXYZ\n-----END PRIVATE KEY-----", M, {"abc\n-----END PUBLIC KEY-----"}},
      {"base64-line", "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0MTIzNDU2Nzg5", M,
       {"abcdefghijabcdefghijabcdefghijabcdefghijab"}},
      {"url-password-with-slash", "https://user:pa55@host", "https://" + M + "@host", {"https://host:8080/x"}},
      {"url-userinfo", "ftp://anon@host/", "ftp://" + M + "@host/", {"mail x@y"}},
      {"url-query", "see https://h/x?a=1#f now", "see https://h/x now", {"https://h/x"}},
      {"relative-query", "/cb?code=abc123&x=1", "/cb?code=" + M + "&x=1", {"/cb?page=2"}},
      {"header", "Cookie: a=b; c=d", "Cookie: " + M, {"cookies are nice"}},
      {"bearer", "Bearer abcdefgh123", "Bearer " + M, {"bearer of news"}},
      {"bearer-short", "bearer xyz", "bearer " + M, {"bearer token", "bearer tokens."}},
      {"basic-short", "Basic dXNlcjpwYXNz", "Basic " + M, {"Basic setup"}},
      {"basic-then-name", "Basic " + M + ": name", "Basic " + M + ": " + M, {"Basic " + M}},
      {"basic-after-colon", "auth: basic abc", "auth: basic " + M, {"basic abc"}},
      {"key-value", "password=\"hunter 2\" x", "password=" + M + " x", {"password is required"}},
      {"auth-value", "auth=xyz", "auth=" + M, {"author=xyz"}},
      {"scheme-key-value", "bearer: abc", "bearer: " + M, {"bearer abc"}},
      {"flag-value", "--api-key abc", "--api-key " + M, {"--keyboard us"}},
      {"curl-user-quoted", "curl -u 'ann:pw' x", "curl -u 'ann:" + M + "' x", {"curl -u 'ann' x"}},
      {"curl-user", "curl -u ann:pw x", "curl -u ann:" + M + " x", {"curl -u ann x"}},
      {"webhook-path", "https://hooks.slack.com/services/T0/B0/xyz", "https://hooks.slack.com/services/" + M,
       {"https://slack.com/services/x"}},
      {"known-prefix", "t=ghp_abcdefgh1234", "t=" + M, {"myghp_abcdefgh1234", "ghp_short"}},
      {"sendgrid", "SG.abcdefghijklmnop.abcdefghijklmnop", M, {"SG.short.x"}},
      {"resend", "re_abcdefghijklmnopqrst", M, {"re_short"}},
      {"paddle-client-and-ids", "txn_01h2xbzz6q3k4m5n6p7r8s9t", M, {"txn_ABCDEFGHIJKLMNOPQRSTUV"}},
      {"aws-google", "AKIAABCDEFGHIJKLMNOP", M, {"AKIA123"}},
      {"signed-token", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig", M, {"eyJhbGci"}},
      {"apple-app-password", "abcd-efgh-ijkl-mnop", M, {"abcd-efgh-ijkl"}},
      {"email-quoted", "\"ann smith\"@example.com", M, {"\"ann\" at example.com"}},
      {"email", "to ann@example.com", "to " + M, {"icon@2x.png", "a@1.2.3.tgz"}},
      {"email-digit-domain", "ann@1example.com", M, {"icon@2x.png", "a@1.2.3.tgz", "pkg@1.2.3-beta.tgz"}},
      {"home-folder-quoted", "'/Users/ann'", "'~'", {"'/Users/'"}},
      {"home-folder-words", "/Users/Ann Van Der Berg/x", "~/x", {"/Users/ann/x"}},
      {"home-folder", "/Users/ann/x", "~/x", {"/Usersx/ann/"}},
      {"home-folder-words-end", "/Users/Ann Smith", "~", {"/Users/ann smith"}},
      {"home-folder-end", "/Users/ann", "~", {"/Users/"}},
      {"linux-home", "/home/ann/x", "~/x", {"/root/ann/x", "x/home/ann"}},
      {"volume", "/Volumes/My Disk/x", "/Volumes/" + M + "/x", {"/volumes/x"}},
      {"temp-folder", "/var/folders/ab/cd/T", "/var/folders/" + M + "/T", {"/var/folders/ab"}},
      {"random-token", "id abcdefghijklmnopqrstuvwx end", "id " + M + " end",
       {"getUserAccountSettingsFromServer", "a/b/c/d/e/f/g/h/i/j/k/l/m"}},
      {"long-token", "a1b2c3d4e5f6g7h8i9j0k1l2m3n4o5p6q7", M,
       {"<123e4567-e89b-12d3-a456-426614174000>", "uuid: 123e4567-e89b-12d3-a456-426614174000",
        "_ZN7example8function17h0123456789abcdefE", "readTheConfigurationFromTheServer2",
        "MAX_BUFFER_SIZE_IN_BYTES_FOR_LINUX2"}},
      {"token-word", "key a1b2c3d4e5f6g7h8i9j0k1 here", "key " + M + " here",
       {"x86_64-unknown-linux-gnu", "9f86d081884c7d659a2feaa0c55ad015", "parse_release_notes_2024",
        "fetchReleaseNotesAgain42", "123e4567-e89b-12d3-a456-426614174000."}},
  };
  for (const auto& c : cases) {
    const auto& r = named(c.rule);
    EXPECT_EQ(report::apply_rule(r, c.text), c.want) << c.rule;
    for (const auto& k : c.kept) EXPECT_EQ(report::apply_rule(r, k), k) << c.rule << ": " << k;
  }
  // A mangled name judged by its parts: ordinary words stay, random ones go.
  EXPECT_EQ(report::apply_rule(named("long-token"), "_ZN7xQzVbKw8jQpFzRtM17h0123456789abcdefE"), M);
}

TEST(ReportRules, RandomnessAndMangledNames) {
  struct Case {
    std::string text;
    bool random;
  };
  const Case random[] = {
      {"abcdefghijklmnopqrstuvwx", true},          {"ABCDEFGHIJKLMNOPQRSTUVWX", true},
      {"MAX_BUFFER_SIZE_FOR_LINUX", false},        {"getUserAccountSettingsFromServer", false},
      {"src/some/short/path", false},              {"xQzVbKwJpFzRtMnBvCxZlKjH", true},
      {"abc123defghijklmnopqrstu", false},         {"Short-Words", false},
      {"xQzVbKwJpFzRtMnBvCxZlKjH/xQzVbKwJ", true},
  };
  for (const auto& c : random) EXPECT_EQ(report::looks_random(c.text), c.random) << c.text;

  const Case symbols[] = {
      {"_ZN7example8function17h0123456789abcdefE", true},
      {"_ZNSt3__16vectorIiNS_9allocatorIiEEE9push_backEOi", true},
      {"_ZN7xQzVbKw8jQpFzRtM17h0123456789abcdefE", false},
      {"_RNvCs1234_7example8function", true},
      {"$s7example8functionyyF", true},
      {"_ZN99x", false},
  };
  for (const auto& c : symbols) EXPECT_EQ(report::real_symbol(c.text), c.random) << c.text;

  EXPECT_EQ(report::words("ab-XYZW_12/deadbeef+x=Word"), (std::vector<std::string>{"ab", "xyzw", "x", "Word"}));
  EXPECT_EQ(report::wordiness({}), std::nullopt);
  EXPECT_DOUBLE_EQ(*report::wordiness({"getUser", "xy"}), 7.0 / 9.0);
}

TEST(ReportRules, RulesThatDoNotCompileAreLeftOutAndStoppedSearchesFailClosed) {
  report::RuleSpec bad;
  bad.re = "(unclosed";
  bad.to = "x";
  EXPECT_FALSE(report::rule(bad));
  bad.re = "ok";
  bad.skip = "[";
  EXPECT_FALSE(report::rule(bad));

  // Catastrophic backtracking: the first match stays, the rest from the
  // stopped search on is masked instead of read as "no match".
  report::RuleSpec slow;
  slow.re = "(a+)+b";
  slow.to = "X";
  auto r = report::rule(slow);
  ASSERT_TRUE(r);
  const std::string tail = std::string(40, 'a') + "!b secret";
  EXPECT_EQ(report::apply_rule(*r, "ab, " + tail), "X\u2022\u2022\u2022\u2022");
  // "\b" is an ASCII word boundary; an escaped backslash before a b is no boundary.
  report::RuleSpec word;
  word.re = "\\bid\\b";
  word.to = "[$0]";
  EXPECT_EQ(report::apply_rule(*report::rule(word), "id éid idé _id"), "[id] é[id] [id]é _id");
  word.re = "a\\\\b";
  EXPECT_EQ(report::apply_rule(*report::rule(word), "a\\b"), "[a\\b]");
}

}  // namespace
