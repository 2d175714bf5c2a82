// Packaging from the window: the ZIP input taken from the newest build,
// packaging runs and notarize requests refused or filed once, the checks over
// the newest files and the bill of materials.
#include "pl/desktop/ship_package.hpp"

#include <gtest/gtest.h>

#include "pl/library/context.hpp"
#include "pl/package/formats.hpp"
#include "ship_home.hpp"

namespace {

using pl::jobs::JobKind;
using pl::jobs::JobState;
using shiptest::Home;
using shiptest::str;
namespace json = pl::json;
namespace fs = std::filesystem;

// Each case writes job records straight into a store and calls fill_input on them, so nothing is
// built or packed. Files named in a record exist only if the loop creates them.
TEST(ShipPackage, AZipWithoutInputPacksTheNewestBuildsFirstFileStillThere) {
  // One job record to write, with artifact_kind given to each of its files.
  struct Job {
    JobKind kind;
    JobState state;
    std::vector<std::string> files;  // under the project folder
    std::string artifact_kind = "file";
  };
  struct Case {
    std::string name;
    std::vector<Job> jobs;  // oldest first
    std::string format = "zip";
    std::optional<std::string> input;  // the request's input, under the project folder
    // The input expected after filling. Empty means that the request is left without one.
    std::optional<std::string> filled;
    bool app_folder = false;  // the product's expected app is there
  };
  // In the first case "gone" is skipped because it is not on the disk, and bin/tool comes before
  // bin/other. In the second, the package run, the failed build and the build without files are
  // passed over in turn until the oldest build gives bin/tool. The app cases leave the input empty
  // although bin/tool is there.
  const Case cases[] = {
      {"plain program", {{JobKind::build, JobState::succeeded, {"gone", "bin/tool", "bin/other"}}}, "zip", {}, "bin/tool"},
      {"a newer build without files is passed over",
       {{JobKind::build, JobState::succeeded, {"bin/tool"}},
        {JobKind::build, JobState::succeeded, {}},
        {JobKind::build, JobState::failed, {"bin/other"}},
        {JobKind::package, JobState::succeeded, {"bin/other"}}},
       "zip", {}, "bin/tool"},
      {"an app by extension", {{JobKind::build, JobState::succeeded, {"bin/tool", "Demo.app"}}}, "zip", {}, {}},
      {"an app by kind", {{JobKind::build, JobState::succeeded, {"bin/tool"}, "app"}}, "zip", {}, {}},
      {"the expected app is there", {{JobKind::build, JobState::succeeded, {"bin/tool"}}}, "zip", {}, {}, true},
      {"every file deleted", {{JobKind::build, JobState::succeeded, {"gone"}}}, "zip", {}, {}},
      {"no build", {}, "zip", {}, {}},
      {"a disk image", {{JobKind::build, JobState::succeeded, {"bin/tool"}}}, "dmg", {}, {}},
      {"an input given", {{JobKind::build, JobState::succeeded, {"bin/tool"}}}, "zip", "bin/other", "bin/other"},
  };
  for (const auto& c : cases) {
    // A new folder and store for each case, so the records of one case are not found by the next.
    testkit::TempDir t;
    auto ctx = pl::Context::open_for_tests(t / "store");
    ASSERT_TRUE(ctx);
    pl::model::Product product;
    product.id = "demo";
    product.name = "Demo";
    product.root = t / "demo";
    testkit::write_file(product.root / "bin/tool", "x");
    testkit::write_file(product.root / "bin/other", "x");
    // The place of the expected app is worked out from the product, so its fields have to be set
    // before this.
    if (c.app_folder) fs::create_directories(pl::package::formats::expected_app(product));
    int n = 0;
    for (const auto& job : c.jobs) {
      pl::jobs::JobRecord r;
      ++n;
      // The id and the creation time rise together, which makes the last job of a case its newest.
      // The first job gets 1700000001-00000001, created at 00:00:01.
      r.id = fmt::format("17000000{:02}-{:08x}", n, n);
      r.product_id = "demo";
      r.kind = job.kind;
      r.title = "t";
      r.state = job.state;
      r.created = fmt::format("2026-01-01T00:00:{:02}Z", n);
      for (const auto& f : job.files) r.artifacts.push_back(pl::model::Artifact{product.root / f, job.artifact_kind});
      // The file is named by the record's id, in the jobs folder of the store opened above.
      ASSERT_TRUE(pl::store::write_json(t / "store/jobs" / (r.id + ".json"), r));
    }
    pl::package::start::PackageRequest request;
    request.format = c.format;
    if (c.input) request.input = product.root / *c.input;
    auto filled = pl::desktop::fill_input(*ctx, product, request);
    EXPECT_EQ(filled.input, c.filled ? std::optional<fs::path>(product.root / *c.filled) : std::nullopt) << c.name;
    // With the request's own input put back, the two must be equal: filling may change the input
    // and nothing else.
    filled.input = request.input;
    EXPECT_EQ(filled, request) << c.name;
  }
}

// Goes from packaging refused outright to a request filed for approval. The counts of job files
// and approvals in between show that the refusals left nothing behind.
TEST(ShipPackage, NotarizingNeedsAnApprovedRequestFiledOnce) {
  Home h;
  // A fragment of the product's JSON, one field with its trailing comma, and not an object of its
  // own.
  h.product(R"("targets":[{"id":"tool","name":"Tool","platform":"cli","stack":{"other":"x"},)"
            R"("build":[{"program":"true"}],"outputs":["bin/tool"]}],)");
  testkit::write_file(h.root() / "bin/tool", "x");
  EXPECT_EQ(h.failure("start_package", R"({"productId":"demo","request":{"format":"zip",)"
                                       R"("notarize":{"kind":"keychain_profile","value":"abc"}}})"),
            "notarizing uploads to Apple and needs an approved request first");
  // Refused while the arguments are read, so the missing format is named before the input is
  // looked at.
  EXPECT_EQ(h.failure("start_package", R"({"productId":"demo","request":{"input":"x"}})"),
            "invalid args `request` for command `start_package`: missing field `format`");
  EXPECT_EQ(h.job_files(), 0u);

  // Left open after "sign_identity": the helper below adds the identity as JSON text and the two
  // braces that close the request and the arguments.
  const std::string request = R"({"format":"zip","input":")" + (h.root() / "bin/tool").string() +
                              R"(","notarize":{"kind":"keychain_profile","value":"abc"},"sign_identity":)";
  auto ask = [&](const std::string& identity) {
    return h.call("request_notarize", R"({"productId":"demo","request":)" + request + identity + "}}");
  };
  // An identity of spaces counts as none chosen.
  auto blank = ask(R"("  ")");
  EXPECT_EQ(blank.status, 1);
  EXPECT_EQ(blank.err,
            "Notarizing needs the app signed with a Developer ID Application identity, and none is chosen for Demo. "
            "Choose one in Settings, Signing.\n");
  EXPECT_EQ(h.ok("list_approvals", "{}").as_array()->size(), 0u);

  // The same request is sent twice. The second has to find the first still waiting and answer with
  // its id instead of filing another.
  auto first = ask(R"x("Developer ID Application: Example (AB12CD34EF)")x");
  auto second = ask(R"x("Developer ID Application: Example (AB12CD34EF)")x");
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  auto a = json::parse_value(first.out), b = json::parse_value(second.out);
  // Compared as JSON text, so a string "false" would not pass for the boolean.
  EXPECT_EQ(json::to_compact(*a->find("already_waiting")), "false");
  EXPECT_EQ(json::to_compact(*b->find("already_waiting")), "true");
  EXPECT_EQ(str(*a->find("approval"), "id"), str(*b->find("approval"), "id"));
  EXPECT_EQ(str(*a->find("approval"), "action"), "notarize");
  // Asked in a call of its own, which shows that the approval was kept once and not just reported
  // once.
  EXPECT_EQ(h.ok("list_approvals", "{}").as_array()->size(), 1u);
}

TEST(ShipPackage, FormatsChecksAndTheBillOfMaterials) {
  Home h;
  EXPECT_EQ(h.failure("package_formats", R"({"productId":"gone"})"), "not found: product gone");
  h.product();
  auto formats = h.ok("package_formats", R"({"productId":"demo"})");
  ASSERT_TRUE(formats.as_array());

  // The newest build's files, then those of the newest packaging run, notarizing included.
  auto details = [&] {
    // Collects the detail of each plist.readable check, which names the Info.plist it looked for.
    // That tells which apps were checked, although none of these paths has to exist.
    std::vector<std::string> out;
    const auto checks = h.ok("compliance", R"({"productId":"demo"})");
    for (const auto& check : *checks.as_array())
      if (str(check, "id") == "plist.readable") out.push_back(str(check, "detail"));
    return out;
  };
  EXPECT_TRUE(details().empty());
  // Each job is newer than the one before. The notarized app therefore takes the place of the
  // packed one, and the failed run at the end is passed over rather than hiding it.
  h.job(JobKind::build, JobState::succeeded, {"/d/Built.app"});
  h.job(JobKind::package, JobState::succeeded, {"/d/Packed.app"});
  h.job(JobKind::notarize, JobState::succeeded, {"/d/Notarized.app"});
  h.job(JobKind::package, JobState::failed, {"/d/Failed.app"});
  EXPECT_EQ(details(), (std::vector<std::string>{"/d/Built.app/Contents/Info.plist", "/d/Notarized.app/Contents/Info.plist"}));

  auto sbom = [&] { return json::to_compact(h.ok("write_sbom", R"({"productId":"demo"})")); };
  // Without a version, "dev" stands in its place in both the folder and the file name.
  const fs::path dev = h.root() / "dist/portlark/dev/Demo dev sbom.cdx.json";
  // The command answers with the path as a JSON string, so the expected path is turned into JSON
  // before comparing.
  EXPECT_EQ(sbom(), json::to_compact(json::Value(dev.string())));
  EXPECT_TRUE(fs::is_regular_file(dev));

  // The project's own version wins and is kept in the library.
  testkit::write_file(h.root() / "VERSION", "1.4.0\n");
  // The line end in VERSION has to be trimmed, since the version becomes part of a folder and a
  // file name.
  const fs::path written = h.root() / "dist/portlark/1.4.0/Demo 1.4.0 sbom.cdx.json";
  EXPECT_EQ(sbom(), json::to_compact(json::Value(written.string())));
  EXPECT_TRUE(fs::is_regular_file(written));
  // Writing the list also saved the version to the product, which is read here from the store and
  // not from the answer.
  EXPECT_EQ(str(*json::parse_value(h.stored()), "version"), "1.4.0");
}

}  // namespace
