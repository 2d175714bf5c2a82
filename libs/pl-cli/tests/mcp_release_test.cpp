// The version, change-log and update-key tools through the MCP server over
// pipes: a real git project in the test's home, secrets in memory.
#include <gtest/gtest.h>

#include "mcp_pipes.hpp"
#include "testkit/scoped_env.hpp"
#include "pl/base/encoding.hpp"
#include "pl/base/text.hpp"
#include "pl/library/context.hpp"
#include "pl/release/history.hpp"
#include "pl/store/store.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;
using mcp_test::compact;

// ~/app: package.json at 1.2.0, tagged v1.2.0, then one feature.
struct App : mcp_test::Server {
  // Set before root and repo are built, so the ~/app given to add_product means root and a missing
  // folder can be shown as ~/gone. Members go in reverse order, so this one outlives repo.
  testkit::ScopedEnv home{testkit::Env{{"HOME", t.str()}}};
  fs::path root = t / "app";
  testkit::GitRepo repo{root};
  // The full hash of the feature commit. The change log's entries carry it whole, its "to" field
  // only the first seven characters.
  std::string head;

  // The order matters: the repository is complete before the server starts, and the handshake
  // comes before the first tool call. add_product runs last, so the saved record already has
  // version 1.2.0, which the tests later read back as the previous version.
  App() {
    repo.write("package.json", R"({"name":"app","version":"1.2.0","scripts":{"build":"node build.js"}})");
    repo.commit("first");
    // The tag sits between the two commits, so exactly one commit, the feature, lies after v1.2.0.
    // Tagged after the second commit, the change log would have nothing to list.
    repo.tag("v1.2.0");
    repo.write("search.js", "search();\n");
    // Trimmed because the tests compare the hash exactly, and a line end left on it would break
    // them.
    head = std::string(pl::text::trim_unicode(repo.commit("feat: add search")));
    start();
    initialize();
    Outcome added = tool("add_product", R"({"source":"~/app"})");
    // EXPECT and not ASSERT: a fatal assertion returns from its function, which gtest does not
    // allow in a constructor. After a failure here the test body still runs.
    EXPECT_FALSE(added.failed) << added.error();
  }
  // The ASSERT leaves only this helper, so a failed save marks the test as failed but its
  // remaining lines still run.
  void save(pl::model::Product p) { ASSERT_TRUE(ctx.store.save_product(p)); }
  // app's record under another id, name and folder.
  pl::model::Product like_app(std::string id, std::string name, fs::path folder) {
    // Needs the record that the constructor added. Everything not overwritten below is carried
    // over, the version 1.2.0 included, so a test that wants a product without a version has to
    // reset it.
    pl::model::Product p = *ctx.store.product("app");
    p.id = std::move(id);
    p.name = std::move(name);
    p.root = std::move(folder);
    return p;
  }
};

TEST(McpReleaseTools, ChangelogSinceTheLastTag) {
  App s;
  auto o = s.tool("changelog", R"({"product":"app"})");
  ASSERT_FALSE(o.failed) << o.error();
  json::Value& a = o.content;
  // Each value is printed as JSON with its quotes, so the joined text stays unambiguous without
  // separators. One feat commit after 1.2.0 raises the minor number and gives 1.3.0; the "v" is
  // what the tag has in front of its version.
  EXPECT_EQ(compact(a["from"]) + compact(a["suggested_version"]) + compact(a["suggested_reason"]) +
                compact(a["tag_prefix"]) + compact(a["to"]),
            R"("v1.2.0""1.3.0""minor: 1 feature""v")" + compact(json::Value(s.head.substr(0, 7))));
  // The subject "feat: add search" is split at the colon into kind and text, and scope is null
  // because no parentheses follow feat. The commit "first" is missing because the tag already
  // covers it.
  EXPECT_EQ(compact(a["entries"]), R"([{"author":"Test Person","hash":")" + s.head +
                                        R"(","kind":"feat","scope":null,"text":"add search"}])");
  EXPECT_TRUE(a["markdown"].as_string()->starts_with("## Unreleased (")) << compact(a["markdown"]);
  // The five fields joined above plus entries and markdown make seven, so a field added to the
  // answer fails here until the test knows it.
  EXPECT_EQ(a.as_object()->size(), 7u);

  // A start that reads as an option never reaches git as one.
  EXPECT_EQ(s.tool("changelog", R"({"product":"app","from":"--output=/tmp/x"})").error(),
            "--output=/tmp/x is not a tag or commit here. Recent tags: v1.2.0.");
}

TEST(McpReleaseTools, NoSuggestionWithoutAVersion) {
  App s;
  pl::model::Product p = *s.ctx.store.product("app");
  // Only the record loses its version; package.json still says 1.2.0 and v1.2.0 is still tagged.
  // The nulls below show that neither is used in place of the record for a suggestion.
  p.version.reset();
  s.save(p);
  auto o = s.tool("changelog", R"({"product":"app","from":"v1.2.0"})");
  ASSERT_FALSE(o.failed) << o.error();
  EXPECT_EQ(compact(o.content["suggested_version"]) + compact(o.content["suggested_reason"]), "nullnull");
}

TEST(McpReleaseTools, SetVersionWritesFilesProductAndDraft) {
  App s;
  // Another product's work waits in the same repository.
  s.repo.write("other/feature.js", "feature();\n");
  // The version is given with spaces and a leading v, and comes back as plain 1.3.0 everywhere.
  // The tool writes the file but makes no commit, so its message has to carry the exact command.
  EXPECT_EQ(compact(s.tool("set_version", R"({"product":"app","version":" v1.3.0 "})").content),
            R"({"files":["package.json"],"messages":["The release wrote 1.3.0 into package.json; it is not )"
            R"(committed. Commit it on its own in )" + s.root.string() +
                R"(, so no other change goes with it: git commit package.json -m 'chore(release): 1.3.0'"],)"
                R"("previous":"1.2.0","product":"app","version":"1.3.0"})");
  EXPECT_NE(testkit::read_file(s.root / "package.json").find(R"("version":"1.3.0")"), std::string::npos);
  // The command said commits the version file alone.
  s.repo.git({"add", "other/feature.js"});
  // Naming the path makes git commit take that file alone and leave the rest of the index as it
  // was. Without the path, the staged other/feature.js would go into the release commit.
  s.repo.git({"commit", "-q", "package.json", "-m", "chore(release): 1.3.0"});
  EXPECT_EQ(pl::text::trim_unicode(s.repo.git({"show", "--name-only", "--format=", "HEAD"})), "package.json");
  // "A" in the first column means added to the index and still uncommitted. package.json is not
  // listed, so its change is fully committed.
  EXPECT_EQ(pl::text::trim_unicode(s.repo.git({"status", "--porcelain"})), "A  other/feature.js");
  EXPECT_EQ(s.ctx.store.product("app")->version, "1.3.0");
  auto drafts = pl::release::history::releases(s.ctx.store, "app");
  // Fatal, because drafts[0] below would read past the end of an empty list.
  ASSERT_EQ(drafts.size(), 1u);
  const auto& draft = drafts[0];
  EXPECT_EQ(draft.version, "1.3.0");
  EXPECT_EQ(draft.channel, pl::model::Channel::stable);
  EXPECT_EQ(draft.state, pl::release::history::ReleaseState::draft);
  ASSERT_TRUE(draft.commit);
  // The draft may hold a shortened hash, so it is tested as the beginning of the full one. It
  // names the feature commit, which was the newest when set_version ran, and not the chore commit
  // made afterwards.
  EXPECT_TRUE(s.head.starts_with(*draft.commit)) << *draft.commit;
  EXPECT_TRUE(draft.notes.starts_with("## 1.3.0 (")) << draft.notes;
  // The draft waits to be finished, so no further bump is suggested.
  EXPECT_EQ(compact(s.tool("changelog", R"({"product":"app"})").content["suggested_version"]), "null");

  // The pre-release text picks the channel.
  const struct {
    // The rows depend on their order: each call's previous version is the one set before it, so
    // alpha.1 follows 1.3.0 and rc.1 follows alpha.1. An rc counts as beta.
    std::string_view version;
    pl::model::Channel channel;
  } channels[] = {{"2.0.0-alpha.1", pl::model::Channel::alpha}, {"2.0.0-rc.1", pl::model::Channel::beta}};
  for (const auto& c : channels) {
    auto o = s.tool("set_version", fmt::format(R"({{"product":"app","version":"{}"}})", c.version));
    ASSERT_FALSE(o.failed) << o.error();
    EXPECT_EQ(compact(o.content["previous"]), c.version == "2.0.0-alpha.1" ? R"("1.3.0")" : R"("2.0.0-alpha.1")");
    bool found = false;
    // Searched by version, so the order of the releases does not matter. found stays false both
    // when the release is missing and when its channel is wrong.
    for (const auto& r : pl::release::history::releases(s.ctx.store, "app"))
      if (r.version == c.version) found = r.channel == c.channel;
    EXPECT_TRUE(found) << c.version;
  }
}

// A folder without git history or a version file gets a VERSION file and a draft without a commit.
TEST(McpReleaseTools, SetVersionWithoutHistoryOrVersionFile) {
  App s;
  // The folder lies beside ~/app, not inside it, so app's repository does not cover it.
  pl::model::Product p = s.like_app("plain", "Plain", s.t / "plain");
  // like_app copied 1.2.0 from app; without the reset the answer would not say "none" as the
  // previous version.
  p.version.reset();
  fs::create_directories(p.root);
  testkit::write_file(p.root / "Makefile", "all:\n\ttrue\n");
  s.save(p);
  // A Makefile has no version to rewrite, so VERSION is created. messages is empty: without a
  // repository there is no commit to advise.
  EXPECT_EQ(compact(s.tool("set_version", R"({"product":"plain","version":"0.1.0"})").content),
            R"({"files":["VERSION"],"messages":[],"previous":"none","product":"plain","version":"0.1.0"})");
  EXPECT_EQ(testkit::read_file(p.root / "VERSION"), "0.1.0\n");
  auto drafts = pl::release::history::releases(s.ctx.store, "plain");
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_TRUE(drafts[0].notes.starts_with("## 0.1.0 (") && drafts[0].notes.ends_with(")\n\nFirst release.\n"))
      << drafts[0].notes;
  EXPECT_FALSE(drafts[0].commit);
}

TEST(McpReleaseTools, RefusalsNameWhatIsWrong) {
  App s;
  // The record is saved but its folder is never created, which is how a moved or deleted project
  // looks to the tools.
  s.save(s.like_app("gone", "Gone", s.t / "gone"));
  // The texts are compared whole, so a reworded refusal has to be changed here too. "1.2" lacks
  // its third number, and the refusal offers it completed as 1.2.0.
  const struct {
    std::string_view tool, args, error;
  } cases[] = {
      {"changelog", R"({"product":"nope"})", "not found: product nope (list_products shows the products)"},
      {"changelog", R"({"product":"gone"})",
       "Folder not found: the folder of Gone is not at ~/gone any more (moved, renamed or deleted). Ask the person to "
       "move it back, or to point Portlark at it with portlark relink gone <folder>."},
      {"set_version", R"({"product":"app","version":"0.0.0"})",
       "0.0.0 is a placeholder, not a release. Give a real first version, for example 0.1.0 or 1.0.0."},
      {"set_version", R"({"product":"app","version":"1.2"})", "\"1.2\" is not a version Portlark can release. Use 1.2.0."},
      {"set_version", R"({"product":"gone","version":"1.3.0"})",
       "Folder not found: the folder of Gone is not at ~/gone any more (moved, renamed or deleted). Ask the person to "
       "move it back, or to point Portlark at it with portlark relink gone <folder>."},
      {"update_key", R"({"product":"nope"})", "not found: product nope (list_products shows the products)"},
  };
  for (const auto& c : cases) {
    auto o = s.tool(c.tool, c.args);
    EXPECT_TRUE(o.failed) << c.tool << c.args;
    EXPECT_EQ(o.error(), c.error) << c.tool << c.args;
  }
  // Nothing was written by the refusals.
  EXPECT_EQ(testkit::read_file(s.root / "package.json").find("1.2.0") != std::string::npos, true);
  EXPECT_EQ(s.ctx.store.product("app")->version, "1.2.0");
  EXPECT_TRUE(pl::release::history::releases(s.ctx.store, "app").empty());
}

// The key pair is made once and kept; only the public half is answered.
TEST(McpReleaseTools, UpdateKeysOfEachKind) {
  App s;
  // One copy is changed and saved three times. The root is never changed, so desk, electro and
  // site share app's folder, and a settings file written there applies to each of them.
  pl::model::Product p = *s.ctx.store.product("app");
  p.id = "desk";
  p.name = "Desk";
  p.stacks = {pl::model::Stack::tauri};
  s.save(p);
  p.id = "electro";
  p.name = "Electro";
  p.stacks = {pl::model::Stack::electron};
  s.save(p);
  p.id = "site";
  p.name = "Site";
  p.stacks.clear();
  pl::model::Target web;
  web.id = "web";
  web.platform = pl::model::Platform::web;
  p.targets = {web};
  s.save(p);

  auto tauri = s.tool("update_key", R"({"product":"desk"})");
  ASSERT_FALSE(tauri.failed) << tauri.error();
  EXPECT_EQ(compact(tauri.content["kind"]) + compact(tauri.content["product"]), R"("tauri""desk")");
  // The answer is base64 twice over: the outer layer holds a whole minisign key file, whose second
  // line is itself base64 of the key bytes.
  auto file = pl::base64::decode(*tauri.content["public_key"].as_string());
  ASSERT_TRUE(file);
  const std::string text(file->begin(), file->end());
  ASSERT_TRUE(text.starts_with("untrusted comment: minisign public key ")) << text;
  std::string_view line = std::string_view(text).substr(text.find('\n') + 1);
  if (line.ends_with('\n')) line.remove_suffix(1);
  auto key = pl::base64::decode(line);
  ASSERT_TRUE(key);
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42.
  ASSERT_EQ(key->size(), 42u);  // "Ed", the key id, the Ed25519 key
  EXPECT_EQ(std::string(key->begin(), key->begin() + 2), "Ed");
  // Asking again must give the same answer; a newly made pair would show another key.
  EXPECT_EQ(compact(s.tool("update_key", R"({"product":"desk"})").content), compact(tauri.content));

  // The kind asked for wins over the one that follows from the stack, so a Tauri product can have
  // a Sparkle key as well. That one is the bare 32-byte key without a file around it.
  auto sparkle = s.tool("update_key", R"({"product":"desk","kind":"sparkle"})");
  ASSERT_FALSE(sparkle.failed) << sparkle.error();
  EXPECT_EQ(pl::base64::decode(*sparkle.content["public_key"].as_string())->size(), 32u);

  EXPECT_EQ(s.tool("update_key", R"({"product":"electro"})").error(),
            "An Electron app's updates need no key: electron-updater checks the file hashes in latest-mac.yml.");
  EXPECT_EQ(s.tool("update_key", R"({"product":"desk","kind":"zip"})").error(),
            "zip is not an update key kind: use tauri or sparkle");
  EXPECT_EQ(s.tool("update_key", R"({"product":"site"})").error(),
            "Site has no updater, so it needs no update key (Web, not a Mac app). Only a Mac app (Sparkle) or a Tauri "
            "app has one.");

  // The project already signs with a key this Mac lacks: a new one would lock installed copies out.
  testkit::write_file(s.root / ".toviklabs/portlark.json",
                      R"({"schema":1,"update_keys":{"sparkle":")" + *sparkle.content["public_key"].as_string() + R"("}})");
  // desk's key plays the foreign one here: electro shares the folder but has made no key itself.
  // Naming the kind also gets past the refusal that electro met above without one.
  EXPECT_EQ(s.tool("update_key", R"({"product":"electro","kind":"sparkle"})").error(),
            "This project's updates are checked against the key in .toviklabs/portlark.json. A new key would make "
            "installed copies reject updates. Import the key from the other Mac: portlark update-key electro --import "
            "<file> (Sparkle), or Releases, Import key (Tauri).");
}

}  // namespace
