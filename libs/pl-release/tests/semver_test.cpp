/*
 * Pins how versions are read, ordered, raised and suggested. parse takes full versions only, while
 * parse_release_form also takes one or two plain numbers. bump takes a version as text and returns
 * the raised one as text. suggest_bump chooses a bump from the kinds of changelog entries, and
 * why_patch explains a missing suggestion. Refusals come back as values whose display text is
 * compared word for word.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pl/json/json.hpp"
#include "pl/release/changelog.hpp"
#include "pl/release/semver.hpp"

namespace {

namespace semver = pl::release::semver;
using pl::model::Channel;
using semver::Bump;

TEST(Semver, ParsesStrictlyAndKeepsTheGivenTextInErrors) {
  // One leading v in either case is dropped, as is whitespace around the version, including the
  // no-break space U+00A0 and the ideographic space U+3000.
  for (const char* ok : {"1.2.3", "v1.2.3", "V1.2.3", "  1.2.3\t", "\u00a01.2.3\u3000"})
    EXPECT_EQ(semver::parse(ok).value().str(), "1.2.3") << ok;
  // Leading zeros are kept in build metadata, as in build.007, while the prerelease "01" in the
  // list below is refused.
  EXPECT_EQ(semver::parse("1.0.0-alpha.1+build.007").value().str(), "1.0.0-alpha.1+build.007");
  // This is the largest 64-bit number. The list below has the next one, which must be refused and
  // not wrap to 0.
  EXPECT_EQ(semver::parse("18446744073709551615.0.0").value().major, UINT64_MAX);
  for (const char* bad : {"vv1.2.3", "1.2", "01.2.3", "1.02.3", "1.2.3.4", "18446744073709551616.0.0", "1. 2.3",
                          "1.2.3 -beta", "1.2.3-", "1.2.3-beta..1", "1.2.3-01", "1.2.3+", "1.2.3+a_b", "", " v "}) {
    auto r = semver::parse(bad);
    ASSERT_FALSE(r) << bad;
    // The message quotes the input untouched, so " v " keeps its spaces although parsing trims
    // them.
    EXPECT_EQ(r.error().display(), "`" + std::string(bad) + "` is not a version like 1.2.3");
  }
}

// Stored versions as written: Apple's one- and two-field marketing versions
// read with the missing fields 0, everything else exactly as parse reads it.
TEST(Semver, ReleaseFormReadsShortMarketingVersions) {
  struct Case {
    const char* text;
    const char* read;  // nullptr: refused
  };
  // The short form is for bare numbers: "1.2-beta" and "1+7" are refused, while "1.0.0-beta.1+7"
  // passes because all three fields are there. A leading v and outer spaces are allowed as in
  // parse, and leading zeros are refused in short versions too.
  const Case cases[] = {
      {"0.99", "0.99.0"},          {"4", "4.0.0"},          {"0", "0.0.0"},
      {"1.2.3", "1.2.3"},          {"v1.2.3", "1.2.3"},     {"1.0.0-beta.1+7", "1.0.0-beta.1+7"},
      {"01.2", nullptr},           {"1.02", nullptr},       {"1.", nullptr},
      {".5", nullptr},             {"1.2-beta", nullptr},   {"1+7", nullptr},
      {"v0.99", "0.99.0"},         {" 4 ", "4.0.0"},        {"1.2.3.4", nullptr},
      {"", nullptr},               {"next", nullptr},
  };
  for (const auto& c : cases) {
    auto r = semver::parse_release_form(c.text);
    if (!c.read) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().display(), "`" + std::string(c.text) + "` is not a version like 1.2.3");
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(r->str(), c.read);
    }
  }
  EXPECT_LT(semver::parse_release_form("0.98").value(), semver::parse_release_form("0.99").value());
  // A short version compares as its filled-in form: 0.99 is 0.99.0 and so comes before 0.99.1.
  EXPECT_LT(semver::parse_release_form("0.99").value(), semver::parse("0.99.1").value());
  EXPECT_LT(semver::parse_release_form("0.99").value(), semver::parse("1.0.0").value());
}

TEST(Semver, PrecedenceWithBuildMetadataLast) {
  // Ascending.
  std::vector<std::string> order{"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                 "1.0.0-beta.2",     "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                                 "1.0.0+build",      "1.0.0+build.1", "1.0.0+build.a",    "1.0.1",
                                 "1.10.0",           "2.0.0-beta.1",  "2.0.0"};
  // Each version is compared with its neighbour. Numeric identifiers compare as numbers, so beta.2
  // is below beta.11, and a number ranks below a word, so alpha.1 is below alpha.beta. Build
  // metadata breaks ties here: 1.0.0 is below 1.0.0+build, where plain SemVer precedence would
  // ignore it.
  for (size_t i = 0; i + 1 < order.size(); ++i)
    EXPECT_LT(semver::parse(order[i]).value(), semver::parse(order[i + 1]).value()) << order[i];
  EXPECT_EQ(semver::parse("v1.2.3").value(), semver::parse("1.2.3").value());
}

TEST(Semver, PrereleasePart) {
  EXPECT_EQ(semver::pre("beta.1").value().text, "beta.1");
  EXPECT_TRUE(semver::pre("").value().empty());
  EXPECT_EQ(semver::pre("beta.01").error().display(),
            "bad prerelease `beta.01`: invalid leading zero in pre-release identifier");
  EXPECT_EQ(semver::pre("a..b").error().display(),
            "bad prerelease `a..b`: empty identifier segment in pre-release identifier");
  EXPECT_EQ(semver::pre("a+b").error().display(),
            "bad prerelease `a+b`: unexpected character '+' after pre-release identifier");
}

TEST(Semver, Bumps) {
  struct Case {
    const char* from;
    Bump how;
    // In each case the result sorts above the version it came from. That is why a step back from
    // beta to alpha needs a new patch number: 1.2.4-alpha.1 would rank below 1.2.4-beta.2, so the
    // answer is 1.2.5-alpha.1.
    const char* to;
  };
  // A prerelease that already leads to the requested kind of release is finished, not passed over.
  // With major, 2.0.0-rc.1 becomes 2.0.0 but 2.1.0-rc.1 becomes 3.0.0; with minor, 0.9.0-alpha.1
  // becomes 0.9.0 but 0.9.1-alpha.1 becomes 0.10.0.
  const Bump major{Bump::major}, minor{Bump::minor}, patch{Bump::patch};
  // On the same channel the number goes up by one, so beta.9 gives beta.10, and whatever follows
  // the number is dropped, so beta.1.5 gives beta.2. From alpha to beta the version stays and
  // counting starts at 1. After beta.x or rc.1 the patch is raised first, because beta.1 on the
  // same version would sort below them.
  const Bump beta = Bump::on(Channel::beta), alpha = Bump::on(Channel::alpha);
  for (const Case& c : std::vector<Case>{
           {"1.2.3+build.7", patch, "1.2.4"},      {"v1.2.3", patch, "1.2.4"},
           {"1.2.4-beta.1", patch, "1.2.4"},       {"1.4.2", major, "2.0.0"},
           {"2.0.0-rc.1", major, "2.0.0"},         {"2.1.0-rc.1", major, "3.0.0"},
           {"0.9.0-alpha.1", minor, "0.9.0"},      {"0.9.1-alpha.1", minor, "0.10.0"},
           {"1.3.0-beta.2", minor, "1.3.0"},       {"1.0.0", beta, "1.0.1-beta.1"},
           {"1.0.1-beta.9", beta, "1.0.1-beta.10"}, {"1.0.1-beta.x", beta, "1.0.2-beta.1"},
           {"1.0.1-beta.1.5", beta, "1.0.1-beta.2"}, {"1.2.4-alpha.3", beta, "1.2.4-beta.1"},
           {"1.2.4-beta", beta, "1.2.4-beta.1"},   {"1.2.4-beta.2", alpha, "1.2.5-alpha.1"},
           {"1.2.4-rc.1", beta, "1.2.5-beta.1"},
           // A prerelease number whose successor does not fit counts as no number.
           {"1.2.4-beta.18446744073709551615", beta, "1.2.5-beta.1"},
           {"1.2.4-beta.99999999999999999999", beta, "1.2.5-beta.1"},
       })
    EXPECT_EQ(semver::bump(c.from, c.how).value(), c.to) << c.from;
}

TEST(Semver, BumpRefusals) {
  // Bump::on accepts stable without complaint, and the JSON form reads it too; bump is where it is
  // refused.
  EXPECT_EQ(semver::bump("1.2.3", Bump::on(Channel::stable)).error().display(),
            "stable is not a prerelease channel; use a major, minor or patch bump");
  EXPECT_EQ(semver::bump(" 1.2 ", Bump{Bump::patch}).error().display(), "` 1.2 ` is not a version like 1.2.3");
  // Raising a number at its largest would wrap to 0.
  for (auto [text, how] : std::vector<std::pair<std::string, Bump>>{
           {"18446744073709551615.0.0", Bump{Bump::major}},
           {"1.18446744073709551615.0", Bump{Bump::minor}},
           {"1.2.18446744073709551615", Bump{Bump::patch}},
           {"1.2.18446744073709551615", Bump::on(Channel::beta)}})
    EXPECT_EQ(semver::bump(text, how).error().display(),
              "`" + text + "` cannot be raised: a number in it is at its largest.");
  // Nothing to raise when only the prerelease goes.
  EXPECT_EQ(semver::bump("18446744073709551615.0.0-rc.1", Bump{Bump::major}).value(), "18446744073709551615.0.0");
}

TEST(Semver, BumpJson) {
  struct Case {
    const char* json;
    const char* read;  // compact form, or the error
  };
  // The three plain kinds are read from a string or from an object holding null, and are written
  // as a string. A prerelease needs its channel, so the bare word is an error, as is a value given
  // to a kind that takes none.
  for (const Case& c : std::vector<Case>{
           {R"("major")", R"("major")"},
           {R"({"major":null})", R"("major")"},
           {R"("patch")", R"("patch")"},
           {R"({"prerelease":"beta"})", R"({"prerelease":"beta"})"},
           {R"({"prerelease":"stable"})", R"({"prerelease":"stable"})"},
           {R"("prerelease")", "invalid type: unit variant, expected newtype variant at line 1 column 12"},
           {R"("huge")",
            "unknown variant `huge`, expected one of `major`, `minor`, `patch`, `prerelease` at line 1 column 6"},
           {R"({"minor":1})", "invalid type: integer `1`, expected unit at line 1 column 10"},
           {R"({"prerelease":"gamma"})",
            "unknown variant `gamma`, expected one of `stable`, `beta`, `alpha` at line 1 column 21"},
       }) {
    auto b = pl::json::from_text<Bump>(c.json);
    EXPECT_EQ(b ? pl::json::to_compact(*b) : b.error().display(), c.read) << c.json;
  }
  EXPECT_EQ(pl::json::to_value(Bump::on(Channel::alpha)), pl::json::parse_value(R"({"prerelease":"alpha"})").value());
}

// The entries differ in their kind alone. The text "x" they share is what why_patch quotes back in
// its message.
pl::release::changelog::Changelog log_of(std::vector<std::string> kinds, bool first = false) {
  pl::release::changelog::Changelog log;
  log.first_release = first;
  for (auto& k : kinds) log.entries.push_back({k, std::nullopt, "x", "abc", std::nullopt});
  return log;
}

TEST(Semver, Suggestions) {
  struct Case {
    std::vector<std::string> kinds;
    const char* current;
    const char* line;  // "" for none
  };
  // More than half of the entries must have a kind other than "other": two of four give no
  // suggestion, three of five do. On an alpha or beta version the kinds do not matter and the next
  // one on that channel is suggested, while rc is no channel and goes by kind. Before 1.0.0 a
  // breaking change raises the minor number. The last three cases give nothing because the version
  // is too short, the log is empty, or the patch number cannot be raised.
  for (const Case& c : std::vector<Case>{
           {{"other", "other", "other", "fix"}, "1.2.3", ""},
           {{"fix", "fix", "other", "other"}, "1.2.3", ""},
           {{"fix", "fix", "fix", "other", "other"}, "1.2.3", "1.2.4 (patch: 3 fixes)"},
           {{"fix"}, "1.2.3", "1.2.4 (patch: 1 fix)"},
           {{"breaking"}, "0.4.1", "0.5.0 (minor: 1 breaking change, before 1.0.0)"},
           {{"breaking", "breaking", "feat"}, "1.4.1", "2.0.0 (major: 2 breaking changes)"},
           {{"breaking", "feat"}, "1.2.0-beta.3", "1.2.0-beta.4 (next beta)"},
           {{"fix"}, "1.2.0-alpha", "1.2.0-alpha.1 (next alpha)"},
           {{"feat"}, "1.2.0-rc.1", "1.2.0 (minor: 1 feature)"},
           {{"feat", "feat", "docs"}, "1.2.0", "1.3.0 (minor: 2 features)"},
           {{"docs", "chore"}, "1.2.0", "1.2.1 (patch: no new features)"},
           {{"fix"}, "1.2", ""},
           {{}, "1.2.0", ""},
           {{"fix"}, "1.2.18446744073709551615", ""},
       }) {
    auto s = semver::suggest_bump(log_of(c.kinds), c.current);
    EXPECT_EQ(s ? s->line() : "", c.line) << c.current;
  }
  // A first release gets no suggestion, even with a feature that would otherwise raise the minor
  // number.
  EXPECT_FALSE(semver::suggest_bump(log_of({"feat"}, true), "1.0.0"));
  auto s = semver::suggest_bump(log_of({"breaking"}), "1.2.0-beta.1").value();
  // The suggestion carries the bump as well as the resulting version, so a caller can apply the
  // same choice through bump.
  EXPECT_EQ(s.bump, Bump::on(Channel::beta));
  EXPECT_EQ(pl::json::to_compact(s), R"({"version":"1.2.0-beta.2","reason":"next beta","bump":{"prerelease":"beta"}})");
  // The singular is for exactly one; zero takes the plural.
  EXPECT_EQ(semver::counted(0, "fix", "fixes"), "0 fixes");
}

// Why a history gives no suggestion, so the release falls back to a patch.
TEST(Semver, WhyAPatch) {
  // Adds the starting tag that the messages name, which log_of leaves unset.
  auto since = [](std::vector<std::string> kinds) {
    auto log = log_of(std::move(kinds));
    log.from = "v1.2.0";
    return log;
  };
  EXPECT_EQ(semver::why_patch(since({}), "1.2.0"), "patch: no commits since v1.2.0");
  // Two of three entries are "other", so the same majority rule that withholds the suggestion is
  // given as the reason, with one entry's text as an example.
  EXPECT_EQ(semver::why_patch(since({"other", "other", "fix"}), "1.2.0"),
            "patch: 2 of 3 commits since v1.2.0 are not Conventional Commits (\"x\"), so Portlark cannot tell new "
            "features from fixes");
  // A reason is given only where a suggestion could have been expected. If one exists, if this is
  // the first release, or if the version cannot be read, there is none.
  EXPECT_EQ(semver::why_patch(since({"feat"}), "1.2.0"), std::nullopt) << "a suggestion stands";
  EXPECT_EQ(semver::why_patch(log_of({"other"}, true), "1.2.0"), std::nullopt) << "a first release";
  EXPECT_EQ(semver::why_patch(since({"other"}), "1.2"), std::nullopt) << "no version to bump";
}

TEST(Semver, AcceptanceChecks) {
  // bump_named turns a word into a Bump and can fail, hence the inner value(). The x in beta.x is
  // no number to raise, so the patch goes up and the beta count starts at 1.
  EXPECT_EQ(semver::bump("1.0.1-beta.x", semver::bump_named("beta").value()).value(), "1.0.2-beta.1");
  EXPECT_EQ(semver::bump("2.0.0-rc.1", semver::bump_named("major").value()).value(), "2.0.0");
  EXPECT_EQ(semver::bump("1.2.3", Bump::on(Channel::stable)).error().display(),
            "stable is not a prerelease channel; use a major, minor or patch bump");
  EXPECT_EQ(semver::parse("01.2.3").error().display(), "`01.2.3` is not a version like 1.2.3");
  EXPECT_EQ(semver::parse(" v1.2.3-rc.1+b ").value().str(), "1.2.3-rc.1+b");
  EXPECT_EQ(pl::json::to_compact(pl::json::from_text<Bump>(R"({"prerelease":"alpha"})").value()),
            R"({"prerelease":"alpha"})");
  EXPECT_EQ(pl::json::from_text<Bump>(R"("prerelease")").error().display(),
            "invalid type: unit variant, expected newtype variant at line 1 column 12");
}

}  // namespace
