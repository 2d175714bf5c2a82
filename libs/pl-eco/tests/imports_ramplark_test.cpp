// Site-audit import: each known report shape, the four refusals, priorities
// and the readiness sentences.
#include <gtest/gtest.h>

#include "pl/eco/imports/ramplark.hpp"
#include "pl/json/json.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace ramplark = pl::eco::ramplark;

// The findings as "Priority/title@location" and the counts, compactly.
std::string brief(const ramplark::AuditSummary& s) {
  std::string out;
  for (const auto& f : s.findings) out += f.priority + "/" + f.title + (f.location ? "@" + *f.location : "") + " ";
  return out + pl::json::to_compact(s.counts);
}

TEST(RamplarkImport, ReadsEveryShape) {
  testkit::TempDir t;
  const std::string zero = R"({"critical":0,"high":0,"low":0,"medium":0})";
  struct Case {
    std::string report, want;
  };
  const Case cases[] = {
      // The report under `report`; one that is not an object is ignored.
      {R"({"report":{"findings":[{"title":"A","severity":"high"}]}})",
       R"(High/A {"critical":0,"high":1,"low":0,"medium":0})"},
      {R"({"report":"x","issues":[{"what":"A"}]})", R"(Medium/A {"critical":0,"high":0,"low":0,"medium":1})"},
      // Findings as an object of arrays; members that are no arrays skipped.
      {R"({"findings":{"high":[{"title":"A"}],"note":"text"}})", R"(High/A {"critical":0,"high":1,"low":0,"medium":0})"},
      // Groups whose label is the priority.
      {R"({"findings":[{"severity":"🔴 Critical","items":[{"title":"A"},{"title":"B","priority":"p3",)"
       R"("location":{"page":"/pricing","selector":"#buy"}}]}]})",
       R"(Critical/A Low/B@/pricing #buy {"critical":1,"high":0,"low":1,"medium":0})"},
      // Priority arrays at the top.
      {R"({"critical":[{"message":"X"}],"meta":[]})", R"(Critical/X {"critical":1,"high":0,"low":0,"medium":0})"},
      // Locations from `where`, then url/page with selector/element; untitled items dropped.
      {R"({"problems":[{"title":"A","where":"footer","url":"/a"},{"title":"B","url":"","page":"/p","element":"h1"},)"
       R"({"description":"  "},3,{"title":"C","impact":"urgent"},{"title":"D","level":"URGENT"}]})",
       R"(Medium/A@footer Medium/B@/p h1 Urgent/C Urgent/D {"critical":0,"high":0,"low":0,"medium":2,"urgent":2})"},
      // The report's own counts replace the tally; bad counts are skipped.
      {R"({"counts":{"critical_count":2,"high":-1,"info":5,"Medium":1.0},"findings":[]})",
       R"({"critical":2,"high":0,"low":0,"medium":0})"},
      {R"({"totals":{"low":3},"findings":[{"title":"A","priority":"low"}]})",
       R"(Low/A {"critical":0,"high":0,"low":3,"medium":0})"},
      {R"({"summary":{"High priority":4},"verdict":"ok"})", R"({"critical":0,"high":4,"low":0,"medium":0})"},
      {R"({"verdict":{"counts":{"blocker":1},"label":"Blocked"}})", R"({"critical":1,"high":0,"low":0,"medium":0})"},
      // Beyond 32 bits a count saturates instead of wrapping to zero.
      {R"({"counts":{"critical":4294967296}})", R"({"critical":4294967295,"high":0,"low":0,"medium":0})"},
      {R"({"verdict":{"ready":true,"label":"Good to go"}})", zero},
      {R"({"status":200})", zero},
  };
  for (const auto& c : cases) {
    testkit::write_file(t / "report.json", c.report);
    auto s = ramplark::import_ramplark(t / "report.json");
    ASSERT_TRUE(s) << c.report << ": " << s.error().display();
    EXPECT_EQ(brief(*s), c.want) << c.report;
  }
}

TEST(RamplarkImport, TheSummaryFields) {
  testkit::TempDir t;
  testkit::write_file(t / "r.json", R"(  {"product":{"site":"s.example"},"generatedAt":"2025-01-02","readiness":" Almost ",)"
                                    R"("verdict":{"ready":false},"findings":[{"title":"T","area":"seo","how":"do",)"
                                    R"("reason":"r","evidence":"e"}]})");
  auto s = ramplark::import_ramplark(t / "r.json");
  ASSERT_TRUE(s);
  EXPECT_EQ(pl::json::to_compact(*s),
            R"({"source":")" + (t / "r.json").string() +
                R"(","site":"s.example","generated":"2025-01-02","verdict":"Almost","ready":false,)"
                R"("counts":{"critical":0,"high":0,"low":0,"medium":1},"findings":[{"priority":"Medium",)"
                R"("category":"seo","title":"T","location":null,"fix":"do","why":"r","proof":"e"}]})");
  testkit::write_file(t / "v.json", R"({"verdict":{"ready":true,"label":"Good to go"},"url":{"url":"https://x"}})");
  s = ramplark::import_ramplark(t / "v.json");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->verdict, "Good to go");
  EXPECT_EQ(s->ready, true);
  EXPECT_EQ(s->site, "https://x");
}

TEST(RamplarkImport, Refusals) {
  testkit::TempDir t;
  const std::string d = t.str();
  testkit::write_file(t / "a/report.json", R"({"title":"Audit"})");
  testkit::write_file(t / "b/report.json", R"({"verdict":"Not stated","findings":[]})");
  testkit::write_file(t / "c/index.html", "<html>");
  testkit::write_file(t / "c/report.json", "{}");
  testkit::write_file(t / "e/report.json", "  \n");
  testkit::write_file(t / "f/broken.json", R"({"findings": [)");
  testkit::write_file(t / "g/bytes.json", "{\"a\":\"\xff\"}");
  fs::create_directories(t / "h/report.json");
  testkit::write_file(t / "h/page.html", "x");
  struct Case {
    std::string path, message;
  };
  const Case cases[] = {
      {d + "/a/report.json", d + "/a/report.json does not look like a Ramplark report (no findings, counts or verdict)."},
      {d + "/b/report.json", d + "/b/report.json does not look like a Ramplark report (no findings, counts or verdict)."},
      {d + "/c/index.html", d + "/c/index.html is not a report.json, which Portlark does not read. Open " + d +
                                "/c/report.json if it is from the same audit instead."},
      {d + "/e/report.json", d + "/e/report.json is not a report.json, which Portlark does not read. Open the "
                                 "report.json from the same Ramplark audit instead."},
      {d + "/h/page.html", d + "/h/page.html is not a report.json, which Portlark does not read. Open the "
                               "report.json from the same Ramplark audit instead."},
      {d + "/f/broken.json", d + "/f/broken.json is not a readable Ramplark report: EOF while parsing a value at line 1 column 14"},
      {d + "/g/bytes.json", "Cannot read " + d + "/g/bytes.json: stream did not contain valid UTF-8"},
      {d + "/missing.json", "Cannot read " + d + "/missing.json: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto s = ramplark::import_ramplark(c.path);
    ASSERT_FALSE(s) << c.path;
    EXPECT_EQ(s.error().display(), c.message);
  }
}

TEST(RamplarkImport, Priorities) {
  struct Case {
    std::string text, want;
  };
  const Case normal[] = {
      {"URGENT", "Urgent"},   {" 🔴 Critical ", "Critical"}, {"🟠🟡 high", "High"},  {"crit", "Critical"},
      {"blocker", "Critical"}, {"Major", "High"},            {"moderate", "Medium"}, {"med", "Medium"},
      {"lowest", "Low"},       {"info", "Low"},              {"informational", "Low"}, {"P2", "Medium"},
      {"p0", "Critical"},      {"", "Medium"},               {"🟢", "Medium"},      {"ÉLEVÉ", "Élevé"},
      {"hi", "Hi"},            {"straße", "Straße"},
  };
  for (const auto& c : normal) EXPECT_EQ(ramplark::normalize_priority(c.text), c.want) << c.text;
  const Case words[] = {
      {"critical_count", "Critical"}, {"High priority", "High"}, {"count_high", ""}, {"p1", ""},
      {"blockers", ""},               {"__minor__", "Low"},      {"info", ""},       {"MEDIUM-2", "Medium"},
  };
  for (const auto& c : words) EXPECT_EQ(ramplark::priority_word(c.text).value_or(""), c.want) << c.text;
}

TEST(RamplarkImport, Readiness) {
  struct Case {
    uint32_t critical, high;
    std::optional<bool> ready;
    std::string want;
  };
  const Case cases[] = {
      {1, 0, true, R"({"ready":false,"text":"Not ready: 1 critical finding in the Ramplark report."})"},
      {3, 0, std::nullopt, R"({"ready":false,"text":"Not ready: 3 critical findings in the Ramplark report."})"},
      {0, 5, false, R"({"ready":false,"text":"Not ready: Ramplark says \"Almost\"."})"},
      {0, 0, std::nullopt, R"({"ready":null,"text":"The Ramplark report does not say whether the product is ready."})"},
      {0, 1, true, R"({"ready":true,"text":"No critical findings. 1 high priority finding worth fixing."})"},
      {0, 2, true, R"({"ready":true,"text":"No critical findings. 2 high priority findings worth fixing."})"},
      {0, 0, true, R"({"ready":true,"text":"No critical findings in the Ramplark report."})"},
  };
  for (const auto& c : cases) {
    ramplark::AuditSummary s;
    s.verdict = "Almost";
    s.ready = c.ready;
    s.counts = {{"critical", c.critical}, {"high", c.high}};
    EXPECT_EQ(pl::json::to_compact(ramplark::ready_from_audit(s)), c.want);
  }
}

TEST(RamplarkImport, SavedPerProduct) {
  testkit::TempDir t;
  auto store = pl::store::Store::open(t / "store");
  ASSERT_TRUE(store);
  EXPECT_EQ(*ramplark::load_audit(*store, "p1"), std::nullopt);
  testkit::write_file(t / "report.json", R"({"findings":[{"title":"A"}],"site":"s"})");
  auto s = ramplark::import_ramplark(t / "report.json");
  ASSERT_TRUE(s);
  ASSERT_TRUE(ramplark::save_audit(*store, "p1", *s));
  auto back = ramplark::load_audit(*store, "p1");
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(pl::json::to_compact(**back), pl::json::to_compact(*s));
  // Reading back needs the required keys.
  testkit::write_file(store->doc_path("p2", "ramplark"), R"({"source":"x","verdict":"v","counts":{}})");
  EXPECT_FALSE(ramplark::load_audit(*store, "p2"));
}

}  // namespace
