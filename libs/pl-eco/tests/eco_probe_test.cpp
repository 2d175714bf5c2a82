// pl-probe eco as a child: answers on standard output, refusals on standard
// error with exit status 1.
#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace {

TEST(EcoProbe, AnswersAndRefusals) {
  testkit::TempDir t;
  testkit::write_file(t / "reg/registry.json", "not json");
  auto r = testkit::run_probe({"eco", "registry", "register", R"({"name":"Notes","root":"/p","apps":["portlark"]})",
                               (t / "reg").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with((t / "reg/registry.json").string() + " is not valid JSON (")) << r.err;
  EXPECT_EQ(testkit::read_file(t / "reg/registry.json"), "not json");
  EXPECT_EQ(testkit::run_probe({"eco", "registry", "list", (t / "reg").string()}).out, "[]\n");

  EXPECT_EQ(testkit::run_probe({"eco", "manifest", "read", t.str()}).out, "none\n");
  r = testkit::run_probe({"eco", "manifest", "write", t.str(), R"({"name":"N","bundle_id":"a","bundleId":"a"})"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("duplicate field `bundle_id`"), std::string::npos) << r.err;

  r = testkit::run_probe({"eco", "guide", "open", "--dir", (t / "g").string(), "--skip", "--sample", "s1"});
  EXPECT_EQ(r.out,
            R"({"state":"skipped","agent":"todo","audit":"todo","demo":"todo","package":"todo","exists":true,"damaged":false,"newer":false})"
            "\n");
  r = testkit::run_probe({"eco", "guide", "update", "--dir", (t / "g").string(), "--step", "demo=done"});
  EXPECT_NE(r.out.find(R"("demo":"done")"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(testkit::run_probe({"eco", "guide", "update", "--step", "demo"}).status, 2);
}

}  // namespace

namespace {

TEST(EcoProbe, RedactionVerbs) {
  testkit::TempDir t;
  testkit::write_file(t / "a.txt", "a\r\nb\u200Bc");
  EXPECT_EQ(testkit::run_probe({"eco", "visible", (t / "a.txt").string()}).out, "a\nbc");
  testkit::write_file(t / "b.txt", "see /home/ann/x and /Users/bob/y");
  EXPECT_EQ(testkit::run_probe({"eco", "redact", (t / "b.txt").string(), "--home", "/home/ann/"}).out,
            "see ~/x and ~/y");
  testkit::write_file(t / "c.txt", "x abc y xy z");
  EXPECT_EQ(testkit::run_probe({"eco", "redact", (t / "c.txt").string(), "--known", "abc", "--known", "xy"}).out,
            "x \u2022\u2022\u2022\u2022 y xy z");
  auto r = testkit::run_probe({"eco", "redact", (t / "c.txt").string(), "--keychain", "--secret", "one=xy z"},
                              {{"PORTLARK_HOME", (t / "store").string()}, {"PORTLARK_SECRETS", "memory"}});
  EXPECT_EQ(r.out, "x abc y \u2022\u2022\u2022\u2022");
  EXPECT_EQ(r.err, "unreadable 0\n");
  EXPECT_EQ(testkit::run_probe({"eco", "secret-shape", "password=hunter22"}).out, "true\n");
  EXPECT_EQ(testkit::lines(testkit::run_probe({"eco", "rules"}).out).size(), 42u);
}

}  // namespace

namespace {

TEST(EcoProbe, ImportVerbs) {
  testkit::TempDir t;
  testkit::write_file(t / "a/report.json", R"({"counts":{"critical_count":2,"high":-1,"info":5},"findings":[]})");
  auto r = testkit::run_probe({"eco", "audit", "import", (t / "a/report.json").string()});
  const std::string summary = R"({"source":")" + (t / "a/report.json").string() +
                              R"(","site":null,"generated":null,"verdict":"Not ready","ready":null,)"
                              R"("counts":{"critical":2,"high":0,"low":0,"medium":0},"findings":[]})";
  EXPECT_EQ(r.out, summary + "\n");
  EXPECT_EQ(testkit::run_probe({"eco", "audit", "ready", summary}).out,
            R"({"ready":false,"text":"Not ready: 2 critical findings in the Ramplark report."})"
            "\n");
  testkit::write_file(t / "b/report.json", R"({"title":"Audit"})");
  r = testkit::run_probe({"eco", "audit", "import", (t / "b/report.json").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, (t / "b/report.json").string() + " does not look like a Ramplark report (no findings, counts or verdict).\n");
  EXPECT_EQ(testkit::run_probe({"eco", "audit", "priority-word", "count_high"}).out, "");

  testkit::write_file(t / "lib/Spring promo-20250301-101500/demo.mp4", "v");
  r = testkit::run_probe({"eco", "showlark", "projects", (t / "lib").string()});
  EXPECT_NE(r.out.find(R"("title":"Spring promo","created":"2025-03-01T10:15:00")"), std::string::npos) << r.out;
  r = testkit::run_probe({"eco", "showlark", "import", (t / "lib/Spring promo-20250301-101500").string(),
                          (t / "assets").string()});
  EXPECT_EQ(r.out, (t / "assets/Spring-promo-20250301-101500/demo.mp4").string() + "\n");
}

}  // namespace
