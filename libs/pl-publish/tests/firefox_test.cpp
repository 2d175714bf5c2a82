// The Firefox add-ons destination: its plan, the version
// check against a loopback AMO, real unzip of ZIPs made here, and pl-fake as
// web-ext.
#include <gtest/gtest.h>

#include "fake_asc.hpp"
#include "kind_calls.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/kinds/firefox.hpp"
#include "testkit/testkit.hpp"

namespace {

using pl::publish::PublishInput;

struct FirefoxPublish : ::testing::Test {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  testkit::HttpServer amo;
  std::filesystem::path product = t / "acme";

  // A ZIP of the files (name, text; a text starting "->" makes a link to the rest).
  std::filesystem::path zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    const auto src = t / (name + ".d");
    for (const auto& [n, text] : files) {
      if (text.starts_with("->")) {
        std::filesystem::create_directories((src / n).parent_path());
        std::filesystem::create_symlink(text.substr(2), src / n);
      } else {
        testkit::write_file(src / n, text);
      }
    }
    const auto out = product / name;
    std::filesystem::create_directories(product);
    auto r = testkit::run_program("zip", {"-q", "-r", "-y", out.string(), "."}, {}, std::nullopt, src);
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
  }
  PublishInput input(const std::filesystem::path& file) {
    PublishInput in;
    in.product.id = "acme";
    in.product.name = "Acme";
    in.product.root = product;
    in.product.added = "2024-01-01T00:00:00Z";
    in.config.kind = "firefox";
    in.config.label = "Firefox";
    in.config.settings = {{"addon_id", "my-addon"}, {"api_base", amo.url("")},
                          {"tool_path.web-ext", (tools.bin_dir() / "web-ext").string()}};
    in.version = "1.4.0";
    pl::model::Artifact a;
    a.path = file;
    a.kind = "zip";
    a.platform = pl::model::Platform::browser_extension;
    a.size = 10;
    in.artifacts.push_back(a);
    return in;
  }
  testkit::Env env() {
    auto env = tools.env();
    env["PORTLARK_HOME"] = (t / "store").string();
    return env;
  }
  testkit::RunResult planned(const PublishInput& in) { return kind_calls::plan(in, env()); }
  testkit::RunResult execute(const PublishInput& in, std::string_view web_ext = "") {
    tools.fake("web-ext", web_ext.empty() ? R"({"rules":[{"list":[["{arg:4}","{dir}/source.txt"]],"exit":0}],)"
                                            R"("record_env":["WEB_EXT_API_KEY","WEB_EXT_API_SECRET"]})"
                                          : web_ext);
    return kind_calls::execute(in, {{"amo:issuer", "user:12345:67"}, {"amo:secret", "0123456789abcdef0123"}}, env());
  }
};

TEST_F(FirefoxPublish, TheAddOnIdIsOnePartOfTheVersionAddress) {
  auto in = input(product / "x.zip");
  const std::string versions = amo.url("") + "/api/v5/addons/addon/";
  for (auto [id, part] : std::vector<std::pair<std::string, std::string>>{
           {"{ec8030f7-c20a-464f-9b0e-13a3a9e97384}", "%7Bec8030f7-c20a-464f-9b0e-13a3a9e97384%7D"},
           {"tool@example.com", "tool@example.com"},
           {"x/../../other?q", "x%2F..%2F..%2Fother%3Fq"}})
    EXPECT_EQ(pl::publish::firefox::version_url(in, id).value(), versions + part + "/versions/1.4.0/") << id;
  for (std::string dots : {".", ".."})
    EXPECT_EQ(pl::publish::firefox::version_url(in, dots).error().display(),
              "Firefox: \"addon_id\" cannot be empty, \".\" or \"..\": it goes into the service's address as one "
              "part. Nothing was sent.");
}

TEST_F(FirefoxPublish, PlanOfAListedZip) {
  auto in = input(product / "ext.zip");
  auto r = planned(in);
  ASSERT_EQ(r.status, 0) << r.err;
  auto plan = pl::json::parse_value(r.out).value();
  const auto& steps = *plan.find("steps")->as_array();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(*steps[0].find("description")->as_string(), "Check whether 1.4.0 is already on AMO");
  EXPECT_EQ(*steps[0].find("request")->as_string(), "GET " + amo.url("/api/v5/addons/addon/my-addon/versions/1.4.0/"));
  EXPECT_EQ(*steps[1].find("description")->as_string(),
            "Unpack ext.zip into a private temporary folder, removed afterwards");
  EXPECT_EQ(*steps[2].find("description")->as_string(),
            "Upload the built extension to addons.mozilla.org (listed channel) for signing");
  const auto& sign = *steps[2].find("command");
  const std::string args = pl::json::to_compact(*sign.find("args"));
  EXPECT_TRUE(args.ends_with(R"("--channel","listed","--approval-timeout","0"])")) << args;
  EXPECT_EQ(pl::json::to_compact(*sign.find("env")), R"({"WEB_EXT_API_KEY":"••••","WEB_EXT_API_SECRET":"••••"})");

  in.version = "3";
  EXPECT_EQ(pl::publish::firefox::version_url(in, "my-addon"), amo.url("/api/v5/addons/addon/my-addon/versions/v3/"));
  in.config.settings["amo_metadata"] = "listing.json";
  EXPECT_EQ(planned(in).err,
            "Firefox: the metadata file listing.json does not exist in " + product.string() +
                ". Use \"Make a metadata file\" in the destination's setup, or fix the path\n");
  in.artifacts.clear();
  EXPECT_EQ(pl::publish::firefox::source(in).error().display(),
            "Firefox: no built extension to upload (a packaged ZIP or a built folder with a manifest.json); build or "
            "package it first. The project folder is not uploaded, it holds your dev files");
}

TEST_F(FirefoxPublish, SignsTheUnpackedTopFolderAfterAHiddenVersion) {
  amo.on("GET", "/api/v5/addons/addon/my-addon/versions/1.4.0/", fake_asc::json_reply(403, "{}"));
  auto in = input(zip("ext.zip", {{"ext/manifest.json", "{}"}, {"ext/bg.js", "x"}}));
  auto r = execute(in);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("AMO does not show this add-on without a sign in; going on to the upload.\n"), std::string::npos);
  auto calls = tools.calls("web-ext");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv[3].substr(calls[0].argv[3].rfind('/')), "/ext");
  EXPECT_NE(calls[0].argv[3].find("portlark-ext-"), std::string::npos);
  EXPECT_EQ(testkit::read_file(tools.dir() / "source.txt"), "bg.js 644\nmanifest.json 644\n");
  EXPECT_EQ(calls[0].env.at("WEB_EXT_API_KEY"), "user:12345:67");
  EXPECT_EQ(calls[0].env.at("WEB_EXT_API_SECRET"), "0123456789abcdef0123");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(calls[0].argv[3]).parent_path()));
  EXPECT_NE(testkit::lines(r.out).back().find(R"("url":"https://addons.mozilla.org/firefox/addon/my-addon/")"),
            std::string::npos);
}

TEST_F(FirefoxPublish, RefusalsBeforeAndFromWebExt) {
  amo.on("GET", "/api/v5/addons/addon/my-addon/versions/1.4.0/", fake_asc::json_reply(500, "{}"));
  auto good = zip("ext.zip", {{"manifest.json", "{}"}});
  auto r = execute(input(good));
  EXPECT_EQ(r.err, "addons.mozilla.org answered 500 when asked whether this version is there; try again later\n");
  EXPECT_TRUE(tools.calls("web-ext").empty());

  amo.on("GET", "/api/v5/addons/addon/my-addon/versions/1.4.0/", fake_asc::json_reply(404, "{}"));
  r = execute(input(good), R"({"rules":[{"stderr":"Error: Metadata is missing\n","exit":1}]})");
  EXPECT_EQ(r.err,
            "AMO wants the listing text (name, summary, categories, license) with the first listed version. Use \"Make "
            "a metadata file\" in the destination's setup, fill it in, and set \"amo_metadata\" to it.\n");

  r = execute(input(zip("two.zip", {{"a/manifest.json", "{}"}, {"b/manifest.json", "{}"}})));
  EXPECT_EQ(r.err, "two.zip has no manifest.json; package the extension again\n");
  r = execute(input(zip("link.zip", {{"manifest.json", "{}"}, {"icons/out", "->/etc/hostname"}})));
  EXPECT_EQ(r.err, "link.zip holds a symbolic link that leads outside it (icons/out); package the extension again.\n");
  EXPECT_EQ(tools.calls("web-ext").size(), 1u);  // only the metadata run
}

TEST_F(FirefoxPublish, MetadataFileWrittenOnce) {
  auto made = pl::publish::firefox::make_metadata_file(t.path(), "Acme", std::nullopt);
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(*made, t / "amo-metadata.json");
  const std::string want =
      "{\n  \"name\": {\n    \"en-US\": \"Acme\"\n  },\n  \"summary\": {\n    \"en-US\": \"Say in one or two sentences "
      "what this extension does.\"\n  },\n  \"categories\": {\n    \"firefox\": [\n      \"other\"\n    ]\n  },\n  "
      "\"version\": {\n    \"license\": \"all-rights-reserved\"\n  }\n}\n";
  EXPECT_EQ(testkit::read_file(t / "amo-metadata.json"), want);
  testkit::write_file(t / "amo-metadata.json", "mine");
  EXPECT_TRUE(pl::publish::firefox::make_metadata_file(t.path(), "Acme", "Other"));
  EXPECT_EQ(testkit::read_file(t / "amo-metadata.json"), "mine");
}

}  // namespace
