// The compliance verbs of pl-probe, as an outsider runs them: the answers on
// standard output, a refused record on standard error with status 1.
#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace {

using testkit::run_probe;

TEST(ComplianceProbe, VerbsPrintCompactJson) {
  testkit::TempDir tmp;
  testkit::write_file(tmp / "App.entitlements",
                      R"(<plist version="1.0"><dict><key>com.apple.security.get-task-allow</key><true/></dict></plist>)");
  // The product's root is the temporary folder, which is how the run comes upon App.entitlements.
  const std::string product = R"({"id":"notes","name":"Notes","root":")" + tmp.str() +
                              R"(","source":{"kind":"local"},"added":"2026-01-01T00:00:00Z","stacks":["rust_crate"]})";
  auto r = run_probe({"compliance", "run", product, "[]"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            R"([{"id":"entitlements.get-task-allow","level":"fail","title":"Release entitlements allow debugging",)"
            R"("detail":"get-task-allow is on in App.entitlements",)"
            R"("fix":"Remove com.apple.security.get-task-allow from release entitlements; notarization refuses it."}])"
            "\n");
  // Cuts the leading "[" and the closing "]" with its newline from the report, leaving the single
  // check; the verb must print that same object.
  EXPECT_EQ(run_probe({"compliance", "get-task-allow", (tmp / "App.entitlements").string()}).out,
            r.out.substr(1, r.out.size() - 3) + "\n");  // the report's one check
  // Without any file there is nothing to report, and that is null, not an error.
  EXPECT_EQ(run_probe({"compliance", "get-task-allow"}).out, "null\n");
  EXPECT_EQ(run_probe({"compliance", "number-after", "targetSdk = 35", "targetSdk"}).out, "35\n");
  // The text after the key is no number, so the answer is null and not 0.
  EXPECT_EQ(run_probe({"compliance", "number-after", "targetSdk libs.x", "targetSdk"}).out, "null\n");

  auto bad = run_probe({"compliance", "run", R"({"id":"notes"})"});
  // A record that can't be read gives status 1 and leaves standard output empty; a missing
  // argument, as in the last line, gives status 2.
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("missing field `name`"), std::string::npos) << bad.err;
  EXPECT_EQ(run_probe({"compliance", "number-after", "x"}).status, 2);
}

}  // namespace
