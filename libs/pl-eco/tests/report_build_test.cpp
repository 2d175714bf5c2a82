// Problem reports built from drafts and facts, cleaned when they come back,
// and held to their field and body limits.
#include <gtest/gtest.h>

#include <set>

#include "pl/eco/report/build.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace report = pl::eco::report;
using pl::runner::Redactor;

const std::string M = "\u2022\u2022\u2022\u2022";
const Redactor kNone = Redactor::for_report({});

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Ordinary words, so that the redaction leaves them alone: the first n characters.
std::string prose(size_t n) { return repeat("the cat sat on the mat ", n / 23 + 1).substr(0, n); }

report::Facts full_facts() {
  report::Facts f;
  f.app_version = "0.1.0";
  f.os_version = "macOS 14.5";
  f.mac_model = "MacBookPro18,3";
  f.context = {"tauri", "mac"};
  f.job = report::ReportJob{"build", "failed", "exit 1"};
  f.log = {"one", "two"};
  f.extra = {"crash line"};
  return f;
}

TEST(ReportBuild, EveryCombinationOfInclude) {
  for (bool app : {false, true})
    for (bool log : {false, true}) {
      report::Draft d{"It broke", "ann@example.com", {app, log}, report::Source::job, std::nullopt, std::nullopt};
      const report::Report r = report::build(d, full_facts(), "/home/ann", kNone, "abc123def456", "2026-01-02T03:04:05Z");
      SCOPED_TRACE(testing::Message() << app << log);
      EXPECT_EQ(r.schema, 2u);
      EXPECT_EQ(r.app, "portlark");
      EXPECT_EQ(r.id, "abc123def456");
      EXPECT_EQ(r.source, report::Source::job);
      EXPECT_EQ(r.message, "It broke");
      EXPECT_EQ(r.email, "ann@example.com");  // a reply address is not redacted
      EXPECT_EQ(r.app_version.has_value(), app);
      EXPECT_EQ(r.os_version.has_value(), app);
      EXPECT_EQ(r.mac_model.has_value(), app);
      EXPECT_EQ(r.context.has_value(), log);
      EXPECT_EQ(r.job.has_value(), log);
      EXPECT_EQ(r.log, log ? std::optional(std::vector<std::string>{"one", "two", "crash line"}) : std::nullopt);
    }
}

TEST(ReportBuild, JsonFormHasEveryKeyInOrder) {
  report::Draft d{"  hi  ", "   ", {false, false}, report::Source::menu, std::nullopt, std::nullopt};
  const auto r = report::build(d, full_facts(), "/home/ann", kNone, "abc123def456", "2026-01-02T03:04:05Z");
  const std::string json = pl::json::to_compact(r);
  EXPECT_EQ(json,
            R"({"schema":2,"app":"portlark","app_version":null,"id":"abc123def456","created":"2026-01-02T03:04:05Z",)"
            R"("source":"menu","message":"hi","email":null,"os_version":null,"mac_model":null,"context":null,)"
            R"("job":null,"log":null})");
  EXPECT_EQ(pl::json::from_text<report::Report>(json), r);
  // The reader needs the six keys every report has; the others may be missing.
  for (std::string key : {"schema", "app", "id", "created", "source", "message"}) {
    auto value = pl::json::parse_value(json);
    ASSERT_TRUE(value);
    pl::json::Object without;
    for (const auto& [k, v] : *value->as_object())
      if (k != key) without.set(std::string(k), v);
    auto read = pl::json::from_text<report::Report>(pl::json::to_compact(pl::json::Value(std::move(without))));
    ASSERT_FALSE(read) << key;
    EXPECT_NE(read.error().display().find("missing field `" + key + "`"), std::string::npos) << read.error().display();
  }
  EXPECT_TRUE(pl::json::from_text<report::Report>(
      R"({"schema":2,"app":"x","id":"i","created":"c","source":"crash","message":"m","extra":1})"));
}

TEST(ReportBuild, FieldsAreRedactedAndFitted) {
  const Redactor known = Redactor::for_report({"s3cretvalue"});
  report::Facts f = full_facts();
  f.app_version = "0.1.0 s3cretvalue";
  f.os_version = "macOS " + repeat("1", 100);
  f.mac_model = "Linux";
  f.context = {};
  for (int i = 0; i < 25; ++i) f.context.push_back("c" + std::to_string(i) + prose(100));
  f.job = report::ReportJob{prose(50), "failed", "in /home/ann/app: " + prose(400)};
  report::Draft d{" \t\n ", repeat("é", 250), {true, true}, report::Source::menu, std::nullopt, std::nullopt};
  const auto r = report::build(d, f, "/home/ann", known, "abc123def456", "t");
  EXPECT_EQ(r.message, "");
  EXPECT_EQ(r.email, repeat("é", 199) + "\u2026");
  EXPECT_EQ(r.app_version, "0.1.0 " + M);
  EXPECT_EQ(r.os_version, "macOS " + repeat("1", 54));
  EXPECT_EQ(r.mac_model, std::nullopt);
  ASSERT_TRUE(r.context);
  ASSERT_EQ(r.context->size(), 20u);
  EXPECT_EQ(r.context->back(), "c19" + prose(77));
  ASSERT_TRUE(r.job);
  EXPECT_EQ(r.job->kind, prose(40));
  ASSERT_TRUE(r.job->error);
  EXPECT_EQ(*r.job->error, "in ~/app: " + prose(290));
}

TEST(ReportBuild, MessageCutNeverEndsInAMask) {
  const Redactor known = Redactor::for_report({"hunter2hunter2"});
  report::Draft d{prose(4001), std::nullopt, {false, false}, report::Source::menu, std::nullopt, std::nullopt};
  EXPECT_EQ(report::build(d, {}, "/h", known, "i", "t").message, prose(4000));
  d.message = prose(3998) + "hunter2hunter2";
  EXPECT_EQ(report::build(d, {}, "/h", known, "i", "t").message, prose(3998));
}

TEST(ReportBuild, TextHelpers) {
  EXPECT_EQ(report::cut("abc", 3), "abc");
  EXPECT_EQ(report::cut("abcd", 3), "abc");
  EXPECT_EQ(report::cut("ab" + M + "x", 5), "ab");
  EXPECT_EQ(report::cut("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
  EXPECT_EQ(report::clip("abcdef", 4), "abc\u2026");
  EXPECT_EQ(report::clip("abcd", 4), "abcd");
  EXPECT_EQ(report::clip("\u00e9\u00e9\u00e9", 2), "\u00e9\u2026");
  // A cut can leave the start of a secret in a shape the whole text did not have.
  EXPECT_EQ(report::fit("short", 10, "/h", kNone), "short");

  struct Email {
    std::optional<std::string> in, want;
  };
  const Email emails[] = {{std::nullopt, std::nullopt},
                          {"   ", std::nullopt},
                          {" ann@example.com\u200B ", "ann@example.com"},
                          {repeat("a", 200), repeat("a", 200)},
                          {repeat("a", 201), repeat("a", 199) + "\u2026"}};
  for (const auto& e : emails) EXPECT_EQ(report::reply_to(e.in), e.want);

  for (std::string ok : {"MacBookPro18,3", "Mac14,2", "iMac21,1", "ABCDEFGHIJKLMNOPQRST1,12"})
    EXPECT_TRUE(report::model_ok(ok)) << ok;
  for (std::string bad : {"Linux", "Mac14,", "Ma14,2", "MacBookPro123,1", "MacBookPro18,3\n", " Mac14,2", "Mac14.2"})
    EXPECT_FALSE(report::model_ok(bad)) << bad;

  const std::string a = report::new_id(), b = report::new_id();
  EXPECT_NE(a, b);
  for (const auto& id : {a, b}) {
    ASSERT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
}

TEST(ReportBuild, LogLines) {
  EXPECT_TRUE(report::log_lines({}, "/h", kNone).empty());
  std::vector<std::string> many;
  for (int i = 0; i < 250; ++i) many.push_back("line " + std::to_string(i));
  auto kept = report::log_lines(many, "/h", kNone);
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept.front(), "line 50");
  EXPECT_EQ(kept.back(), "line 249");

  // 200 lines of 300 characters are over 16,000 in all: the oldest go.
  std::vector<std::string> long_lines;
  for (int i = 0; i < 200; ++i) long_lines.push_back(std::to_string(i % 10) + prose(400));
  kept = report::log_lines(long_lines, "/h", kNone);
  ASSERT_EQ(kept.size(), 53u);  // 53 * 301 <= 16,000 < 54 * 301
  EXPECT_EQ(kept.back(), "9" + prose(299));

  // A block spread over lines is found when the lines are redacted together.
  kept = report::log_lines({"-----BEGIN PRIVATE KEY-----", "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC", "-----END PRIVATE KEY-----"},
                           "/h", kNone);
  for (const auto& line : kept) EXPECT_EQ(line.find("MIIEvQ"), std::string::npos) << line;
}

report::Report with_log(std::vector<std::string> log) {
  report::Report r;
  r.id = "abc123def456";
  r.created = "2026-01-02T03:04:05Z";
  r.message = "m";
  r.log = std::move(log);
  return r;
}

TEST(ReportBuild, BodyLimit) {
  // A report whose compact JSON is exactly at the limit stays whole; a byte
  // more loses its oldest line.
  report::Report r = with_log({"first", ""});
  const size_t base = pl::json::to_compact(r).size();
  r.log->back() = repeat("z", report::kBodyLimit - base);
  ASSERT_EQ(pl::json::to_compact(r).size(), report::kBodyLimit);
  EXPECT_EQ(report::under_body_limit(r), r);
  r.log->back() += "z";
  EXPECT_EQ(report::under_body_limit(r).log, std::vector<std::string>{r.log->back()});

  // Lines of three-byte characters pass the character limits but not the bytes.
  std::vector<std::string> wide(53, repeat("\u20ac", 300));
  report::Draft d{"m", std::nullopt, {false, true}, report::Source::menu, std::nullopt, std::nullopt};
  report::Facts f;
  f.log = wide;
  const auto built = report::build(d, f, "/h", kNone, "abc123def456", "t");
  ASSERT_TRUE(built.log);
  EXPECT_LT(built.log->size(), 53u);
  EXPECT_LE(pl::json::to_compact(built).size(), report::kBodyLimit);

  // Without log lines a report is kept whatever its size.
  report::Report big = with_log({});
  big.message = repeat("m", 40'000);
  EXPECT_EQ(report::under_body_limit(big), big);
}

TEST(ReportBuild, ClampCleansAnIncomingReport) {
  report::Report r = with_log({});
  r.schema = 7;
  r.app = "other";
  r.id = "ab/cd..";
  r.created = repeat("2", 50);
  r.message = "  key s3cretvalue ";
  r.email = "  ";
  r.mac_model = "Linux";
  r.context = std::vector<std::string>{"/home/ann/x"};
  r.job = report::ReportJob{"build", "failed", std::nullopt};
  const auto c = report::clamp(r, "/home/ann", Redactor::for_report({"s3cretvalue"}));
  EXPECT_EQ(c.schema, 2u);
  EXPECT_EQ(c.app, "portlark");
  EXPECT_EQ(c.id, "ab-cd");
  EXPECT_EQ(c.created, repeat("2", 39) + "\u2026");
  EXPECT_EQ(c.message, "key " + M);
  EXPECT_EQ(c.email, std::nullopt);
  EXPECT_EQ(c.mac_model, std::nullopt);
  EXPECT_EQ(c.context, std::vector<std::string>{"~/x"});
  EXPECT_EQ(c.log, std::vector<std::string>{});  // an empty list stays a list
  EXPECT_EQ(c.app_version, std::nullopt);
  EXPECT_EQ(c.job, r.job);
}

// The facts of a draft from the library: a product's stacks and switched-on
// targets, a job's summary and its last 200 lines, and the two system programs.
class ReportFacts : public testing::Test {
 protected:
  testkit::TempDir t;
  pl::Context ctx = std::move(*pl::Context::open_for_tests(t / "store"));
  testkit::FakeBin bin{t / "home"};

  // A Mac's two programs; this machine's own os-release and firmware files
  // are not read.
  report::FactTools fakes(std::string_view version, std::string_view model) {
    bin.add("sw_vers", fmt::format("echo '{}'", version));
    bin.add("sysctl", fmt::format("echo '{}'", model));
    return {(bin.bin_dir() / "sw_vers").string(), (bin.bin_dir() / "sysctl").string(), {t / "no-os-release"},
            t / "no-product-name"};
  }
  // A machine without the Mac's programs: its os-release and firmware product name.
  report::FactTools linux_files(std::string_view os_release, std::optional<std::string_view> product) {
    testkit::write_file(t / "os-release", os_release);
    if (product) testkit::write_file(t / "product_name", *product);
    return {(t / "missing").string(), (t / "missing").string(), {t / "no-such-file", t / "os-release"},
            t / "product_name"};
  }
};

TEST_F(ReportFacts, ProductJobAndSystem) {
  pl::model::Product p;
  p.id = "app";
  p.name = "App";
  p.root = t / "app";
  p.added = "2026-01-01T00:00:00Z";
  p.stacks = {pl::model::Stack::tauri, pl::model::Stack::other_named("Mine"), pl::model::Stack::vite};
  pl::model::Target on, off, web;
  on.id = "mac";
  off.id = "win";
  off.enabled = false;
  web.id = "web";
  p.targets = {on, off, web};
  ASSERT_TRUE(ctx.store.save_product(p));

  auto job = ctx.jobs->spawn(std::string("app"), pl::jobs::JobKind::build, "Build", false, [](pl::jobs::JobCtx job) {
    for (int i = 0; i < 250; ++i)
      job.line({pl::runner::Stream::out, i == 249 ? prose(500) : "out " + std::to_string(i)});
    return pl::Result<pl::jobs::JobOutput>(std::unexpected(pl::msg("disk full")));
  });
  ASSERT_TRUE(job);
  ASSERT_TRUE(ctx.jobs->wait(job->id));

  const report::Draft d{"x", std::nullopt, {true, true}, report::Source::job, job->id, std::string("app")};
  const report::Facts f = report::facts(ctx, d, fakes("  14.5\n", "MacBookPro18,3"));
  EXPECT_EQ(f.app_version, "0.1.0");
  EXPECT_EQ(f.os_version, "macOS 14.5");
  EXPECT_EQ(f.mac_model, "MacBookPro18,3");
  EXPECT_EQ(f.context, (std::vector<std::string>{"tauri", "vite", "mac", "web"}));
  EXPECT_EQ(f.job, (report::ReportJob{"build", "failed", "disk full"}));
  // The last 200 lines of the log: the job's own failure line is the last.
  ASSERT_EQ(f.log.size(), 200u);
  EXPECT_EQ(f.log.front(), "out 51");
  EXPECT_EQ(f.log.back(), "Failed: disk full");

  const auto r = report::build(d, f, "/h", kNone, "abc123def456", "t");
  ASSERT_TRUE(r.log);
  EXPECT_EQ(r.log->size(), 200u);
  EXPECT_EQ(r.log->at(198), prose(300));
}

TEST_F(ReportFacts, WhatCannotBeHadIsAbsent) {
  const report::Draft d{"x", std::nullopt, {true, true}, report::Source::menu, "1-00000000", "nope"};
  report::Facts f = report::facts(ctx, d, fakes("", "Linux"));
  EXPECT_EQ(f.os_version, std::nullopt);
  EXPECT_EQ(f.mac_model, std::nullopt);
  EXPECT_TRUE(f.context.empty());
  EXPECT_EQ(f.job, std::nullopt);
  EXPECT_TRUE(f.log.empty());

  bin.add("sw_vers", "exit 1");
  f = report::facts(ctx, d, {(bin.bin_dir() / "sw_vers").string(), (t / "missing").string(), {t / "missing"}, t / "missing"});
  EXPECT_EQ(f.os_version, std::nullopt);
  EXPECT_EQ(f.mac_model, std::nullopt);
  const auto r = report::build(d, f, "/h", kNone, "abc123def456", "t");
  EXPECT_EQ(r.context, std::nullopt);
  EXPECT_EQ(r.job, std::nullopt);
  EXPECT_EQ(r.log, std::nullopt);
}

}  // namespace

namespace {

// Off a Mac the system comes from os-release and the model from the
// firmware's product name; the report keeps its field names.
TEST_F(ReportFacts, OffAMacTheSystemAndModelComeFromItsFiles) {
  struct Case {
    std::string os_release;
    std::optional<std::string> product;
    std::optional<std::string> system, model;
  };
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "ThinkPad X1 Carbon Gen 9\n", "Debian GNU/Linux 12 (bookworm)", "ThinkPad X1 Carbon Gen 9"},
      // No PRETTY_NAME: the name and the version; single quotes and escapes as the shell reads them.
      {"# comment\nNAME='Fedora Linux'\nVERSION_ID=40\n", "Standard PC (Q35 + ICH9, 2009)",
       "Fedora Linux 40", "Standard PC (Q35 + ICH9, 2009)"},
      {"NAME=\"Say \\\"hi\\\"\"\r\n", std::nullopt, "Say \"hi\"", std::nullopt},
      // A maker's placeholder, a control character or a long text names no model.
      {"ID=debian\n", "To Be Filled By O.E.M.", std::nullopt, std::nullopt},
      {"PRETTY_NAME=Arch\n", "Model\x01X", "Arch", std::nullopt},
      {"PRETTY_NAME=Arch\n", std::string(61, 'x'), "Arch", std::nullopt},
  };
  const report::Draft d{"x", std::nullopt, {true, false}, report::Source::menu, std::nullopt, std::nullopt};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os_release);
    std::filesystem::remove(t / "product_name");
    const report::FactTools tools = linux_files(c.os_release, c.product);
    const report::Facts f = report::facts(ctx, d, tools);
    EXPECT_EQ(f.os_version, c.system);
    EXPECT_EQ(f.mac_model, c.model);
    // A model the window sends back is kept only when it is this computer's own.
    if (c.model) {
      EXPECT_TRUE(report::model_ok_here(*c.model, tools));
      EXPECT_FALSE(report::model_ok_here("Other Laptop 1", tools));
    }
  }
}

}  // namespace
