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
