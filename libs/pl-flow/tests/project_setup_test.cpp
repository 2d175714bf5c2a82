// The project setup file: its text, its path rules, cleaning, building from
// the library, reading and saving, and the status against the library.
#include <gtest/gtest.h>

#include <fstream>

#include "pl/flow/project_setup.hpp"
#include "pl/flow/setting_check.hpp"
#include "pl/flow/signing.hpp"
#include "pl/json/codec.hpp"
#include "pl/json/in_order.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/package/dmg/document.hpp"
#include "pl/release/sparkle.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace setup = pl::flow::project_setup;
namespace fs = std::filesystem;
namespace json = pl::json;
using setup::ProjectSetup;
using Strings = std::vector<std::string>;

const std::string kGhToken = "ghp_abcdefghijklmnopqrstuvwxyz0123456789";

std::string parsed(std::string_view text) {
  auto s = setup::parse(text);
  return s ? setup::file_text(*s) : "error: " + s.error().display();
}

TEST(SetupFormat, ReadingAndWriting) {
  EXPECT_EQ(parsed(R"({"schema":1})"),
            "{\n  \"schema\": 1,\n  \"saved\": \"\",\n  \"saved_by\": \"\",\n  \"targets\": [],\n  \"destinations\": [],\n"
            "  \"signing\": null,\n  \"dmg\": null,\n  \"scenario\": null,\n  \"update_keys\": {\n    \"tauri\": null,\n"
            "    \"sparkle\": null\n  },\n  \"environments\": []\n}\n");
  struct Case {
    std::string text;
    std::string starts;
  };
  const Case errors[] = {
      {"{}", "error: missing field `schema`"},
      {R"({"schema":1,"saved":"a","saved":"b"})", "error: duplicate field `saved`"},
      {R"({"schema":1,"signing":{"notary":{"name":"p"}}})", "error: missing field `kind`"},
      {R"({"schema":1,"signing":{"notary":{"kind":"file"}}})", "error: unknown variant `file`"},
      {R"({"schema":"1"})", "error: invalid type"},
  };
  for (const auto& c : errors) EXPECT_TRUE(parsed(c.text).starts_with(c.starts)) << c.text << " -> " << parsed(c.text);

  // Unknown keys are ignored; a target without `custom` has no such key; a
  // custom one writes all five keys; maps come out in key order; the
  // accounts key is the kind alone.
  auto s = setup::parse(R"({"schema":1,"extra":true,
    "targets":[{"id":"mac","enabled":false},{"id":"own","enabled":true,"custom":{"name":"Own","platform":"web",
      "build":[{"program":"make","args":[],"cwd":"","env":{}}]}}],
    "destinations":[{"kind":"github-releases","label":"GitHub","settings":{"tag_prefix":"v","repo":"o/r"}}],
    "signing":{"notary":{"kind":"accounts_key"}}})");
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(json::to_compact(s->targets),
            R"([{"id":"mac","enabled":false},{"id":"own","enabled":true,"custom":{"name":"Own","platform":"web",)"
            R"("build":[{"program":"make","args":[],"cwd":"","env":{}}],"outputs":[],"requires":[]}}])");
  EXPECT_EQ(json::to_compact(s->destinations),
            R"([{"kind":"github-releases","label":"GitHub","channel":"stable","environment":"",)"
            R"("settings":{"repo":"o/r","tag_prefix":"v"},"paths":{}}])");
  EXPECT_EQ(json::to_compact(s->signing),
            R"({"identity":null,"installer_identity":null,"entitlements":null,"notary":{"kind":"accounts_key"}})");
  EXPECT_EQ(setup::parse(setup::file_text(*s)), *s);
}

TEST(SetupPaths, ToRelAndFromRel) {
  testkit::TempDir t;
  const fs::path root = t / "proj";
  fs::create_directories(root / "dist");
  fs::create_directories(t / "elsewhere");
  fs::create_directory_symlink(t / "elsewhere", root / "out");
  EXPECT_EQ(setup::to_rel(root, root / "dist/app.dmg"), "dist/app.dmg");
  EXPECT_EQ(setup::to_rel(root, root / "not/yet/there.txt"), "not/yet/there.txt");
  EXPECT_EQ(setup::to_rel(root, root), std::nullopt);
  EXPECT_EQ(setup::to_rel(root, root / "out/app.dmg"), std::nullopt);
  EXPECT_EQ(setup::to_rel(root, t / "proj-other/x"), std::nullopt);  // a longer name is no prefix

  struct Case {
    std::string rel;
    bool inside;
  };
  const Case cases[] = {{"dist/app.dmg", true}, {"./dist/a b.txt", true}, {"new/file", true},
                        {"../x", false},        {"dist/../../x", false},  {"/etc/passwd", false},
                        {"~/x", false},         {"", false},              {"   ", false},
                        {"out/app.dmg", false}};
  for (const auto& c : cases) {
    auto r = setup::from_rel(root, c.rel);
    if (c.inside) {
      ASSERT_TRUE(r) << c.rel;
      EXPECT_EQ(*r, root / c.rel);
    } else {
      ASSERT_FALSE(r) << c.rel;
      EXPECT_EQ(r.error().display(), c.rel + " points outside the project; it was not used.");
    }
  }
}

struct SanitizeCase {
  std::string name;
  std::string file;     // the setup's members after "schema"
  std::string section;  // the member to show after cleaning
  std::string kept;
  Strings notes;
};

TEST(SetupSanitize, EverySection) {
  testkit::TempDir t;
  fs::create_directories(t / "proj/site");
  const fs::path root = t / "proj";
  const std::string cmd = R"("program":"make","args":[],"cwd":"")";
  const SanitizeCase cases[] = {
      {"targets",
       R"("targets":[{"id":"mac","enabled":true},
         {"id":"a","enabled":true,"custom":{"name":"Up","platform":"web","build":[{"program":"make","args":[],"cwd":"..","env":{}}]}},
         {"id":"b","enabled":true,"custom":{"name":"Env","platform":"web","build":[{)" + cmd +
           R"(,"env":{"PATH":"/bin:/usr/bin","my_Token":"x","PLAIN":")" + kGhToken + R"("}}]}},
         {"id":"c","enabled":true,"custom":{"name":"Arg","platform":"web","build":[{"program":"curl","args":["-H",")" +
           kGhToken + R"("],"cwd":"","env":{}}]}},
         {"id":"d","enabled":true,"custom":{"name":"Empty","platform":"web","build":[]}},
         {"id":")" + kGhToken + R"(","enabled":true}])",
       "targets",
       R"([{"id":"mac","enabled":true},{"id":"b","enabled":true,"custom":{"name":"Env","platform":"web","build":[{)" + cmd +
           R"(,"env":{"PATH":"/bin:/usr/bin"}}],"outputs":[],"requires":[]}}])",
       {"Left out the build command Up: its folder or output is outside the project.",
        "Left out the variable PLAIN of the build command Env: it looks like a secret.",
        "Left out the variable my_Token of the build command Env: it looks like a secret.",
        "Left out the build command Arg: it looks like it holds a secret."}},
      {"destinations and Ship steps",
       R"("destinations":[
         {"kind":"teleport","label":"Beam"},
         {"kind":"github-releases","label":"GitHub","settings":{"repo":"o/r","api_token":"abc","tool_path.gh":"/usr/bin/gh",
           "upload_secret_dir":"x","draft":")" + kGhToken + R"(","target":"/Users/ann/x","unknown":"1"}},
         {"kind":"this-mac","label":"Folder","settings":{"folder":"../up"},"paths":{"folder":"site","other":"x"}},
         {"kind":"this-mac","label":"Folder 2","paths":{"folder":"../away"}}],
         "scenario":{"name":"Ship","steps":[{"step":"publish","destination":0},{"step":"publish","destination":3},
           {"step":"publish","destination":5},{"step":"check","url":"https://ann:pw@host"},{"step":"sign"}]})",
       "destinations",
       R"([{"kind":"github-releases","label":"GitHub","channel":"stable","environment":"","settings":{"repo":"o/r"},"paths":{}},)"
       R"({"kind":"this-mac","label":"Folder","channel":"stable","environment":"","settings":{},"paths":{"folder":"site"}},)"
       R"({"kind":"this-mac","label":"Folder 2","channel":"stable","environment":"","settings":{},"paths":{}}])",
       {"Left out the destination Beam: this Portlark does not know teleport.",
        "Left out the setting api_token of GitHub: it looks like a secret.",
        "Left out the setting draft of GitHub: it looks like a secret.",
        "Left out the setting target of GitHub: it is a path on another computer.",
        "Left out the setting tool_path.gh of GitHub: it is a program path on this computer.",
        "Left out the setting unknown of GitHub: Portlark does not save it.",
        "Left out the setting upload_secret_dir of GitHub: it looks like a secret.",
        "../up points outside the project; it was not used. (setting folder of Folder)",
        "Left out the setting other of Folder: Portlark does not save it.",
        "../away points outside the project; it was not used. (setting folder of Folder 2)",
        "Left out a Ship step that publishes to a destination that was left out.",
        "Left out a Ship step that publishes to a destination that is not in the file.",
        "Left out a Ship step that checks a URL: it looks like a secret."}},
      {"Ship steps renumbered",
       R"("destinations":[{"kind":"teleport","label":"Beam"},{"kind":"this-mac","label":"F"}],
         "scenario":{"name":")" + kGhToken + R"(","steps":[{"step":"publish","destination":1}]})",
       "scenario", R"({"name":"Ship","steps":[{"step":"publish","destination":0}]})",
       {"Left out the destination Beam: this Portlark does not know teleport."}},
      {"signing",
       R"("signing":{"identity":")" + kGhToken + R"(","installer_identity":null,"entitlements":"../e.plist",
         "notary":{"kind":"keychain_profile","name":"password=hunter22"}})",
       "signing", "null",
       {"Left out a signing identity: it looks like a secret.",
        "../e.plist points outside the project; it was not used. (entitlements)",
        "Left out the notarytool profile name: it looks like a secret."}},
      {"DMG layout",
       R"("dmg":{"volume_name":"password=hunter22","window":[660,400],"icon_size":128,"text_size":13,
         "background":{"kind":"image","value":"/abs/bg.png"},"app_pos":[1,2],"applications_pos":[3,4],
         "extras":[{"path":"docs/README","pos":[5,6]},{"path":"../x","pos":[7,8]}],"format":"ulfo"})",
       "dmg",
       R"({"volume_name":"","window":[660,400],"icon_size":128,"text_size":13,"background":{"kind":"none"},)"
       R"("app_pos":[1,2],"applications_pos":[3,4],"extras":[{"path":"docs/README","name":null,"pos":[5,6]}],"format":"ulfo","template":null})",
       {"/abs/bg.png points outside the project; it was not used. (DMG background)",
        "../x points outside the project; it was not used. (DMG file)", "Left out the DMG name: it looks like a secret."}},
      {"update keys",
       R"("update_keys":{"tauri":"a\nb","sparkle":"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="})",
       "update_keys", R"({"tauri":null,"sparkle":"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="})",
       {"Left out an update key: it is not a public key."}},
      {"environments", R"("environments":[" prod","prod ","","staging","password=hunter22","qa\u001b[2K"])",
       "environments", R"(["prod","staging"])", {}},
      // What a shared file brings is what the person later approves: control
      // text anywhere in a build command leaves the command out, said once.
      {"targets with control text",
       R"("targets":[{"id":"a","enabled":true,"custom":{"name":"Run \u001b[2K","platform":"web","build":[{)" + cmd +
           R"(,"env":{}}]}},
         {"id":"b","enabled":true,"custom":{"name":"Site","platform":"web","build":[{"program":"make","args":["x\u202e"],"cwd":"","env":{}}]}},
         {"id":"c","enabled":true,"custom":{"name":"Env","platform":"web","build":[{)" + cmd +
           R"(,"env":{"MODE":"a\u0007"}}]}},
         {"id":"d","enabled":true,"custom":{"name":"Out","platform":"web","build":[{)" + cmd +
           R"(,"env":{}}],"outputs":["dist\u2066"]}}])",
       "targets", "[]",
       {"Left out a build command: The target's name holds an escape character (U+001B); a name is one line without "
        "control characters.",
        "Left out a build command: Word 2 of the build command holds a bidirectional control (U+202E); a word is one "
        "line without control characters.",
        "Left out a build command: The value of MODE in the build command holds the control character U+0007; a "
        "value is one line without control characters.",
        "Left out a build command: Output 1 holds a bidirectional control (U+2066); an output is one line without "
        "control characters."}},
  };
  for (const auto& c : cases) {
    auto s = setup::parse(R"({"schema":1,)" + c.file + "}");
    ASSERT_TRUE(s) << c.name << ": " << s.error().display();
    const Strings notes = setup::sanitize(root, *s);
    EXPECT_EQ(notes, c.notes) << c.name;
    const json::Value whole = json::to_value(*s);
    EXPECT_EQ(json::to_compact(*whole.find(c.section)), c.kept) << c.name;
  }
  EXPECT_FALSE(setup::is_public_key(std::string(401, 'A')));
  EXPECT_TRUE(setup::is_public_key(std::string(400, 'A')));
  for (std::string_view name : {"GH_TOKEN", "api_key_x", "Db_Password", "PRIVATE_PEM"})
    EXPECT_TRUE(setup::sensitive_env_name(name)) << name;
  for (std::string_view name : {"PATH", "CREDENTIALS_FILE", "HOME"}) EXPECT_FALSE(setup::sensitive_env_name(name)) << name;
}

// A library with the product "demo" rooted in a project folder.
struct Library {
  testkit::TempDir t;
  fs::path root = t / "proj";
  pl::Context ctx = std::move(*pl::Context::open_for_tests(t / "store"));
  pl::model::Product product;

  Library() {
    fs::create_directories(root / "dist");
    product.id = "demo";
    product.name = "Demo";
    product.root = root;
    product.added = "2026-01-01T00:00:00Z";
    product.destinations.push_back(
        {"github-releases",
         "GitHub",
         {{"repo", "o/r"}, {"tag_prefix", "v"}, {"api_token", "abc"}, {"tool_path.gh", "/usr/bin/gh"}},
         "",
         pl::model::Channel::stable});
    keep();
  }
  void keep() { ASSERT_TRUE(ctx.store.save_product(product)); }
  fs::path file() const { return setup::file_path(root); }
  std::string save() {
    auto r = setup::save(ctx, product);
    return r ? json::to_compact(*r) : "error: " + r.error().display();
  }
  setup::SetupStatus status() {
    auto r = setup::status(ctx, product);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : setup::SetupStatus{};
  }
};

TEST(SetupBuild, FromTheLibrary) {
  Library lib;
  const fs::path home = testkit::TempDir().path();
  pl::model::Target own;
  own.id = "site";
  own.name = "Site";
  own.platform = pl::model::Platform::web;
  own.stack = pl::model::Stack::other_named("Your build command");
  own.build = {pl::model::CommandSpec("make", {"site"})};
  pl::model::Target detected;
  detected.id = "mac";
  detected.enabled = false;
  lib.product.targets = {detected, own};
  lib.product.destinations.push_back({"this-mac", "Here", {{"folder", (lib.root / "dist").string()}}, "", {}});
  lib.product.destinations.push_back({"this-mac", "There", {{"folder", "/elsewhere/out"}}, "", {}});
  lib.product.environments = {{"prod", {}, {}}};
  pl::flow::signing::SigningSettings signing;
  signing.notary = pl::package::ApiKey{"K1", "I1", "/keys/AuthKey_K1.p8"};
  signing.entitlements = "/elsewhere/app.entitlements";
  ASSERT_TRUE(pl::flow::signing::save_signing_settings(lib.ctx.store, "demo", signing));

  auto built = setup::from_library(lib.ctx, lib.product);
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ(built->notes,
            (Strings{"The setting folder of There is /elsewhere/out, outside the project, so it was left out.",
                     "The entitlements file /elsewhere/app.entitlements is outside the project, so it was left out.",
                     "Notarization uses a key file on this computer, so it was not saved. Move it to Accounts (portlark "
                     "signing demo --move-notary-key).",
                     "Left out the setting api_token of GitHub: it looks like a secret.",
                     "Left out the setting tool_path.gh of GitHub: it is a program path on this computer."}));
  const auto& s = built->setup;
  EXPECT_EQ(s.saved_by, "Portlark 0.1.0");
  EXPECT_EQ(json::to_compact(s.targets),
            R"([{"id":"mac","enabled":false},{"id":"site","enabled":true,"custom":{"name":"Site","platform":"web",)"
            R"("build":[{"program":"make","args":["site"],"cwd":"","env":{}}],"outputs":[],"requires":[]}}])");
  ASSERT_EQ(s.destinations.size(), 3u);
  EXPECT_EQ(json::to_compact(s.destinations[0].settings), R"({"repo":"o/r","tag_prefix":"v"})");
  EXPECT_EQ(json::to_compact(s.destinations[1].paths), R"({"folder":"dist"})");
  EXPECT_TRUE(s.destinations[2].paths.empty() && s.destinations[2].settings.empty());
  EXPECT_EQ(s.signing, std::nullopt);
  EXPECT_EQ(s.dmg, std::nullopt);
  EXPECT_EQ(s.environments, Strings{"prod"});

  lib.product.source.value = pl::model::Source::Artifact{};
  auto refused = setup::from_library(lib.ctx, lib.product);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "A ready-made file has no project folder to keep setup in.");
}

TEST(SetupSave, WritesOnceAndKeepsTheProjectsKeys) {
  Library lib;
  EXPECT_TRUE(std::holds_alternative<setup::NothingThere>(setup::read_inner(lib.root)));
  const std::string first = lib.save();
  EXPECT_EQ(first, R"({"path":")" + lib.file().string() +
                       R"(","written":true,"left_out":["Left out the setting api_token of GitHub: it looks like a secret.",)"
                       R"("Left out the setting tool_path.gh of GitHub: it is a program path on this computer."],)"
                       R"("message":"Saved setup to .toviklabs/portlark.json. Commit it to share it."})");
  const std::string text = testkit::read_file(lib.file());
  EXPECT_TRUE(text.ends_with("}\n"));
  EXPECT_TRUE(lib.save().find(R"("written":false)") != std::string::npos);
  EXPECT_EQ(testkit::read_file(lib.file()), text);

  // The file's update keys stay when this Mac has none, and count as no change.
  auto s = *setup::parse(text);
  s.update_keys.sparkle = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
  testkit::write_file(lib.file(), setup::file_text(s));
  EXPECT_TRUE(lib.save().ends_with(R"("message":"Already saved in .toviklabs/portlark.json; nothing changed."})"));
  EXPECT_TRUE(lib.status().differs.empty());

  // A change on this Mac writes again, still with the key.
  lib.product.environments = {{"prod", {}, {}}};
  lib.keep();
  EXPECT_TRUE(lib.save().find(R"("written":true)") != std::string::npos);
  EXPECT_EQ(setup::parse(testkit::read_file(lib.file()))->update_keys.sparkle, s.update_keys.sparkle);
}

// A file saved by a newer Portlark holds what this one cannot read: a save
// keeps every such entry (a save that changes nothing does not write; one
// that does writes them back, each said), and reading says each is left out.
TEST(SetupSave, KeepsWhatThisVersionCannotRead) {
  Library lib;
  lib.product.destinations.push_back({"this-mac", "Here", {}, "", pl::model::Channel::stable});
  lib.keep();
  ASSERT_TRUE(lib.save().find(R"("written":true)") != std::string::npos);
  auto text = json::parse_in_order(testkit::read_file(lib.file())).value();
  auto& top = *text.as_object();
  json::set_in_place(top, "mirrors", json::Value::array({json::Value("eu")}));
  auto& list = *top.find("destinations")->as_array();
  list[0].as_object()->set("region", json::Value("eu"));
  list.insert(list.begin() + 1, *json::parse_value(R"({"kind":"ftp-next","label":"Old FTP","settings":{"host":"x"}})"));
  // Ship steps: to the kind this Portlark lacks, and to Here after it.
  top.set("scenario", *json::parse_value(R"({"name":"Go","steps":[{"step":"publish","destination":1},)"
                                         R"({"step":"publish","destination":2},{"step":"changelog"}]})"));
  testkit::write_file(lib.file(), json::to_pretty(text) + "\n");
  const std::string edited = testkit::read_file(lib.file());

  auto read = setup::read_noted(lib.root);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->notes, (Strings{"Left out the destination Old FTP: this Portlark does not know ftp-next.",
                                     "Left out a Ship step that publishes to a destination that was left out.",
                                     "Left out \"mirrors\": this Portlark does not read it (it stays in the file).",
                                     "Left out \"region\" of GitHub: this Portlark does not read it (it stays in the "
                                     "file)."}));
  // This computer takes the Ship steps it can read; then nothing differs, and a save writes nothing.
  ASSERT_TRUE(pl::release::save_scenario(lib.ctx.store, "demo", *(*read)->setup.scenario));
  EXPECT_TRUE(lib.status().differs.empty());
  const Strings kept = {"\"mirrors\" stays in the file: this Portlark does not read it.",
                        "\"region\" of GitHub stays in the file: this Portlark does not read it.",
                        "The destination Old FTP stays in the file: this Portlark does not know ftp-next."};
  auto same = setup::save(lib.ctx, lib.product);
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->written);
  EXPECT_EQ(same->kept, kept);
  EXPECT_EQ(testkit::read_file(lib.file()), edited);

  // A real change writes the file with all of it: the unknown destination
  // after the known ones, its Ship step pointing at its new place.
  lib.product.environments = {{"prod", {}, {}}};
  lib.keep();
  auto saved = setup::save(lib.ctx, lib.product);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_TRUE(saved->written);
  EXPECT_EQ(saved->kept, kept);
  auto now = json::parse_in_order(testkit::read_file(lib.file())).value();
  EXPECT_EQ(json::to_compact(*now.find("mirrors")), R"(["eu"])");
  const auto& written = *now.find("destinations")->as_array();
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(json::to_compact(*written[0].find("region")), R"("eu")");
  EXPECT_EQ(json::to_compact(written[2]), R"({"kind":"ftp-next","label":"Old FTP","settings":{"host":"x"}})");
  EXPECT_EQ(json::to_compact(*now.find("scenario")),
            R"({"name":"Go","steps":[{"step":"publish","destination":2},{"step":"publish","destination":1},)"
            R"({"step":"changelog"}]})");
  // The keys in their written order, the new ones last; and the same again changes nothing.
  std::string keys;
  for (const auto& [k, v] : *now.as_object()) keys += k + " ";
  EXPECT_EQ(keys, "schema saved saved_by targets destinations signing dmg scenario update_keys environments mirrors ");
  EXPECT_FALSE(setup::save(lib.ctx, lib.product)->written);

  // This computer's Ship steps changed since: the one to the kept destination is said to go.
  ASSERT_TRUE(pl::release::save_scenario(lib.ctx.store, "demo", pl::release::Scenario{"Other", {}}));
  saved = setup::save(lib.ctx, lib.product);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->kept.back(),
            "Left out 1 Ship step that publishes to a kept destination: the Ship steps of this computer are not the "
            "file's any more.");
}

// Two destinations of one name, each with a key of a newer Portlark: a save
// after this computer removed the first writes the second's key back with
// it, not the first one's, and the same when the two changed places.
TEST(SetupSave, KeepsAnUnreadKeyWithItsOwnDestination) {
  for (const bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swapped" : "first removed");
    Library lib;
    lib.product.destinations = {{"github-releases", "Site", {{"repo", "o/a"}}, "", pl::model::Channel::stable},
                                {"github-releases", "Site", {{"repo", "o/b"}}, "", pl::model::Channel::stable}};
    lib.keep();
    ASSERT_TRUE(lib.save().find(R"("written":true)") != std::string::npos);
    auto text = json::parse_in_order(testkit::read_file(lib.file())).value();
    auto& list = *text.as_object()->find("destinations")->as_array();
    list[0].as_object()->set("region", json::Value("a"));
    list[1].as_object()->set("region", json::Value("b"));
    testkit::write_file(lib.file(), json::to_pretty(text) + "\n");

    if (swap)
      std::swap(lib.product.destinations[0], lib.product.destinations[1]);
    else
      lib.product.destinations.erase(lib.product.destinations.begin());
    lib.keep();
    auto saved = setup::save(lib.ctx, lib.product);
    ASSERT_TRUE(saved) << saved.error().display();
    EXPECT_TRUE(saved->written);
    const auto now = json::parse_value(testkit::read_file(lib.file())).value();
    std::string got;
    for (const auto& d : *now.find("destinations")->as_array())
      got += *d.at_path({"settings", "repo"})->as_string() + "=" +
             (d.find("region") ? *d.find("region")->as_string() : std::string("-")) + " ";
    EXPECT_EQ(got, swap ? "o/b=b o/a=a " : "o/b=b ");
  }
}

// A key of a newer Portlark inside a Ship step is said when read, written
// back with its step by a save while this computer's steps are the file's,
// and said to go when they are not.
TEST(SetupSave, KeepsAnUnreadKeyOfAShipStep) {
  Library lib;
  ASSERT_TRUE(lib.save().find(R"("written":true)") != std::string::npos);
  auto text = json::parse_in_order(testkit::read_file(lib.file())).value();
  text.as_object()->set("scenario", *json::parse_value(R"({"name":"Go","steps":[{"step":"changelog","when":"tag"},)"
                                                       R"({"step":"publish","destination":0,"retries":3}]})"));
  testkit::write_file(lib.file(), json::to_pretty(text) + "\n");
  auto read = setup::read_noted(lib.root);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->notes, (Strings{"Left out \"when\" of a Ship step: this Portlark does not read it (it stays in the "
                                     "file).",
                                     "Left out \"retries\" of a Ship step: this Portlark does not read it (it stays in "
                                     "the file)."}));
  ASSERT_TRUE(pl::release::save_scenario(lib.ctx.store, "demo", *(*read)->setup.scenario));

  lib.product.environments = {{"prod", {}, {}}};
  lib.keep();
  auto saved = setup::save(lib.ctx, lib.product);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_TRUE(saved->written);
  EXPECT_EQ(saved->kept, (Strings{"\"when\" of a Ship step stays in the file: this Portlark does not read it.",
                                  "\"retries\" of a Ship step stays in the file: this Portlark does not read it."}));
  EXPECT_EQ(json::to_compact(*json::parse_value(testkit::read_file(lib.file()))->at_path({"scenario", "steps"})),
            R"([{"step":"changelog","when":"tag"},{"step":"publish","destination":0,"retries":3}])");

  ASSERT_TRUE(pl::release::save_scenario(lib.ctx.store, "demo", pl::release::Scenario{"Other", {}}));
  saved = setup::save(lib.ctx, lib.product);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->kept, (Strings{"Left out \"when\" of a Ship step: the Ship steps of this computer are not the "
                                  "file's any more.",
                                  "Left out \"retries\" of a Ship step: the Ship steps of this computer are not the "
                                  "file's any more."}));
}

// Keys of a newer Portlark deeper in the file (in a build command, a DMG
// file, the notary entry) are said when read, written back in their place by
// a save while their entry is the file's, wherever it moved, and said to go
// when this computer changed that entry.
TEST(SetupSave, KeepsAnUnreadKeyInsideAnEntry) {
  Library lib;
  pl::model::Target own;
  own.id = "site";
  own.name = "Site";
  own.platform = pl::model::Platform::web;
  own.stack = pl::model::Stack::other_named("Your build command");
  own.build = {pl::model::CommandSpec("make", {"site"}), pl::model::CommandSpec("make", {"docs"})};
  lib.product.targets = {own};
  lib.keep();
  testkit::write_file(lib.root / "dist/README.txt", "read me");
  auto layout = pl::package::DmgLayout::default_for("Demo");
  layout.extras = {{lib.root / "dist/README.txt", std::nullopt, {10, 20}}};
  ASSERT_TRUE(pl::package::dmg::save_layout(lib.ctx.store, "demo", layout));
  pl::flow::signing::SigningSettings signing;
  signing.notary = pl::package::KeychainProfile{"ac"};
  ASSERT_TRUE(pl::flow::signing::save_signing_settings(lib.ctx.store, "demo", signing));
  ASSERT_TRUE(lib.save().find(R"("written":true)") != std::string::npos);

  auto text = json::parse_in_order(testkit::read_file(lib.file())).value();
  auto& top = *text.as_object();
  auto& build = *top.find("targets")->as_array()->at(0).as_object()->find("custom")->as_object()->find("build")->as_array();
  build[1].as_object()->set("shell", json::Value("bash"));
  top.find("dmg")->as_object()->find("extras")->as_array()->at(0).as_object()->set("hidden", json::Value(true));
  top.find("signing")->as_object()->find("notary")->as_object()->set("team", json::Value("T1"));
  testkit::write_file(lib.file(), json::to_pretty(text) + "\n");

  constexpr std::string_view kTail = ": this Portlark does not read it (it stays in the file).";
  auto read = setup::read_noted(lib.root);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->notes, (Strings{"Left out \"shell\" of \"build\" entry 2 of the build target site" + std::string(kTail),
                                     "Left out \"team\" of \"notary\" of the signing settings" + std::string(kTail),
                                     "Left out \"hidden\" of \"extras\" entry 1 of the DMG layout" + std::string(kTail)}));

  // A real change elsewhere, and the first build command gone: each key goes back to its own place.
  lib.product.environments = {{"prod", {}, {}}};
  lib.product.targets[0].build.erase(lib.product.targets[0].build.begin());
  lib.keep();
  auto saved = setup::save(lib.ctx, lib.product);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_TRUE(saved->written);
  EXPECT_EQ(saved->kept, (Strings{"\"shell\" of \"build\" entry 2 of the build target site stays in the file: this "
                                  "Portlark does not read it.",
                                  "\"team\" of \"notary\" of the signing settings stays in the file: this Portlark "
                                  "does not read it.",
                                  "\"hidden\" of \"extras\" entry 1 of the DMG layout stays in the file: this Portlark "
                                  "does not read it."}));
  auto now = json::parse_value(testkit::read_file(lib.file())).value();
  EXPECT_EQ(json::to_compact(*now.at_path({"targets"})->as_array()->at(0).at_path({"custom", "build"})),
            R"([{"program":"make","args":["docs"],"cwd":"","env":{},"shell":"bash"}])");
  EXPECT_EQ(json::to_compact(*now.at_path({"signing", "notary"})), R"({"kind":"keychain_profile","name":"ac","team":"T1"})");
  EXPECT_EQ(json::to_compact(*now.at_path({"dmg", "extras"})->as_array()->at(0).find("hidden")), "true");

  // This computer changes each entry: its key is said to go.
  lib.product.targets[0].build = {pl::model::CommandSpec("make", {"all"})};
  lib.keep();
  signing.notary = pl::package::KeychainProfile{"other"};
  ASSERT_TRUE(pl::flow::signing::save_signing_settings(lib.ctx.store, "demo", signing));
  layout.extras[0].pos = {30, 40};
  ASSERT_TRUE(pl::package::dmg::save_layout(lib.ctx.store, "demo", layout));
  saved = setup::save(lib.ctx, lib.product);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(saved->kept, (Strings{"Left out \"shell\" of \"build\" entry 1 of the build target site: it was in an entry "
                                  "this computer changed.",
                                  "Left out \"team\" of \"notary\" of the signing settings: it was in an entry this "
                                  "computer changed.",
                                  "Left out \"hidden\" of \"extras\" entry 1 of the DMG layout: it was in an entry "
                                  "this computer changed."}));
  const std::string written = testkit::read_file(lib.file());
  for (const char* key : {"shell", "team", "hidden"}) EXPECT_EQ(written.find(key), std::string::npos) << key;
}

// Without anything to keep, the file is written as the record writes it.
TEST(SetupFormat, TheKeptFormIsTheRecordsForm) {
  auto s = setup::parse(R"({"schema":1,"targets":[{"id":"a","enabled":true,"custom":{"name":"A","platform":"web",)"
                        R"("build":[{"program":"make","args":[],"cwd":"","env":{}}]}}],"destinations":[{"kind":"npm",)"
                        R"("label":"n","settings":{"b":"1","a":"2"}}],"signing":{"notary":{"kind":"accounts_key"}},)"
                        R"("scenario":{"name":"S","steps":[]},"environments":["x"]})");
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(json::to_pretty(json::to_value_in_order(*s)) + "\n", setup::file_text(*s));
}

// Two build targets of one id in the file cannot be told apart: the file is
// refused by that id, and nothing is taken from it.
TEST(SetupFile, ARepeatedTargetIdIsRefusedByName) {
  Library lib;
  testkit::write_file(lib.file(), R"({"schema":1,"targets":[{"id":"web","enabled":true},{"id":"web","enabled":false}]})");
  auto read = setup::read_noted(lib.root);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), lib.file().string() +
                                        " (build target web): two build targets of the file have this id, so one "
                                        "would take the other's place. Give one another id. Nothing was taken from it.");
}

TEST(SetupSave, RefusalsLeaveTheFileAlone) {
  const std::string big = R"({"schema":1,"saved":")" + std::string(setup::kReadLimit, 'x') + "\"}";
  struct Case {
    std::string name;
    std::string text;  // the file's content; empty for a link
    std::string error;
    std::string noted;  // read_noted's message
  };
  const std::string file = "R/.toviklabs/portlark.json";
  const Case cases[] = {
      {"link", "", ".toviklabs/portlark.json is a link, so the setup was not saved: replace it with a plain file.",
       file + " is a link or not a plain file, so Portlark does not read it. Nothing was taken from it."},
      {"too large", big,
       file + " is larger than 1 MB, so Portlark does not read it. It was not replaced: fix or delete it, then save again.",
       file + " is larger than 1 MB, so Portlark does not read it. Nothing was taken from it."},
      {"newer", R"({"schema":2})", file + " was made by a newer Portlark (schema 2). Update Portlark to use it.",
       file + " was made by a newer Portlark (schema 2). Update Portlark to use it."},
      {"text schema", R"({"schema":"x"})",
       file + " could not be read (invalid type: string \"x\", expected u32 at line 1 column 13). It was not replaced: fix "
              "or delete it, then save again.",
       file + " could not be read (invalid type: string \"x\", expected u32 at line 1 column 13). Nothing was taken from it."},
  };
  for (const auto& c : cases) {
    Library lib;
    auto shown = [&](std::string s) {
      // Search on past each replacement: a temporary folder's own name may hold "R/".
      const std::string root = lib.root.string();
      for (size_t at = 0; (at = s.find("R/", at)) != std::string::npos; at += root.size()) s.replace(at, 1, root);
      return s;
    };
    fs::create_directories(lib.file().parent_path());
    if (c.text.empty()) {
      testkit::write_file(lib.t / "elsewhere.json", R"({"schema":1})");
      fs::create_symlink(lib.t / "elsewhere.json", lib.file());
    } else {
      testkit::write_file(lib.file(), c.text);
    }
    EXPECT_EQ(lib.save(), "error: " + shown(c.error)) << c.name;
    auto noted = setup::read_noted(lib.root);
    ASSERT_FALSE(noted) << c.name;
    EXPECT_EQ(noted.error().display(), shown(c.noted)) << c.name;
    const auto st = lib.status();
    EXPECT_TRUE(st.exists && st.differs.empty() && st.problem) << c.name;
    EXPECT_EQ(fs::is_symlink(lib.file()), c.text.empty()) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(testkit::read_file(lib.file()), c.text) << c.name;
    }
  }
  // Exactly the limit is read.
  Library lib;
  std::string exact = R"({"schema":1,"saved":")";
  exact += std::string(setup::kReadLimit - exact.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), setup::kReadLimit);
  testkit::write_file(lib.file(), exact);
  EXPECT_TRUE(std::holds_alternative<setup::Noted>(setup::read_inner(lib.root)));

  // A folder link is refused before anything is read.
  Library linked;
  fs::create_directories(linked.t / "shared");
  fs::create_directory_symlink(linked.t / "shared", linked.root / ".toviklabs");
  EXPECT_EQ(linked.save(), "error: .toviklabs is a link, so the setup was not saved: replace it with a plain folder.");
}

// A server's folder is a path on the server: saved and taken as it is, never
// judged as one on this computer; its key file is this computer's.
TEST(SetupFile, RemotePathsStayAndBadSettingsRefuseTheFile) {
  Library lib;
  lib.product.destinations = {{"server", "Site",
                               {{"host", "deploy.example.test"}, {"path", "/var/www/app"}, {"key_path", "/keys/id_ed25519"}},
                               "", pl::model::Channel::stable},
                              {"bucket", "Files", {{"bucket", "b"}, {"provider", "s3"}, {"prefix", "/releases/app"}},
                               "", pl::model::Channel::stable}};
  lib.keep();
  auto built = setup::from_library(lib.ctx, lib.product);
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ(built->notes,
            (Strings{"The setting key_path of Site is /keys/id_ed25519, outside the project, so it was left out."}));
  EXPECT_EQ(json::to_compact(built->setup.destinations[0].settings),
            R"({"host":"deploy.example.test","path":"/var/www/app"})");
  EXPECT_EQ(json::to_compact(built->setup.destinations[1].settings),
            R"({"bucket":"b","prefix":"/releases/app","provider":"s3"})");

  const std::string site = R"({"schema":1,"destinations":[{"kind":"server","label":"Site","settings":{)";
  testkit::write_file(lib.file(), site + R"("host":"h.example.test","path":"/var/www/app","key_path":"/k/id"}}]})");
  auto taken = setup::read_noted(lib.root);
  ASSERT_TRUE(taken && *taken) << (taken ? "" : taken.error().display());
  EXPECT_EQ(json::to_compact((*taken)->setup.destinations[0].settings), R"({"host":"h.example.test","path":"/var/www/app"})");
  EXPECT_EQ((*taken)->notes, (Strings{"Left out the setting key_path of Site: it is a path on another computer."}));

  // A value the setting check refuses, or a setting the kind does not have,
  // refuses the whole file, as the command line refuses it.
  const std::string file = lib.file().string();
  const std::pair<std::string, std::string> refused[] = {
      {site + R"("host":"h;touch x","path":"/srv"}}]})",
       file + " (destination Site): The host (host) cannot contain \";\": write the server's name or address, like "
              "server.example.com or 192.0.2.10, and an IPv6 address in brackets, like [2001:db8::1]. Nothing was "
              "taken from it."},
      {site + R"("host":"h","path":"/srv","colour":"red"}}]})",
       file + " (destination Site): colour is not a setting of Your server (rsync or scp)."},
      {R"({"schema":1,"destinations":[{"kind":"docker","label":")" + kGhToken +
           R"(","settings":{"image":"a/b","context":"-x"}}]})",
       file + " (destination 1 of the file): The build folder (context) cannot begin with -"},
      // A name, kind or environment every list shows follows the same rule as a value.
      {R"({"schema":1,"destinations":[{"kind":"docker","label":"\u001b[2K","settings":{"image":"a/b"}}]})",
       file + " (destination 1 of the file): The destination's name holds an escape character (U+001B); a name is "
              "one line without control characters."},
      {R"({"schema":1,"destinations":[{"kind":"server","label":"Site"},{"kind":"docker","label":"Ok\u202egnp.exe"}]})",
       file + " (destination 2 of the file): The destination's name holds a bidirectional control (U+202E)"},
      {R"({"schema":1,"destinations":[{"kind":"tele\u0007port","label":"Beam"}]})",
       file + " (destination 1 of the file): The destination's kind holds the control character U+0007"},
      {R"({"schema":1,"destinations":[{"kind":"server","label":"Site","environment":"prod\u0085"}]})",
       file + " (destination 1 of the file): The destination's environment holds a next-line character (U+0085)"},
  };
  for (const auto& [text, want] : refused) {
    testkit::write_file(lib.file(), text);
    auto r = setup::read_noted(lib.root);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().display().starts_with(want)) << r.error().display();
    EXPECT_TRUE(r.error().display().ends_with(" Nothing was taken from it.")) << r.error().display();
    EXPECT_TRUE(pl::flow::destinations::is_refused_setting(r.error()));
  }
}

// A name saved with control text in it (by an earlier version) stays out of
// the shared file until it is renamed.
TEST(SetupSave, RefusesADestinationNameWithControlText) {
  Library lib;
  lib.product.destinations = {{"server", "Site", {{"host", "h.example.test"}, {"path", "/srv"}}, "",
                               pl::model::Channel::stable},
                              {"server", "Site\a", {{"host", "h.example.test"}, {"path", "/srv"}}, "",
                               pl::model::Channel::stable}};
  lib.keep();
  EXPECT_EQ(lib.save(), "error: Destination 2 cannot go into .toviklabs/portlark.json: The destination's name holds the "
                        "control character U+0007; a name is one line without control characters. Rename it, then "
                        "save again. Nothing was written.");
  EXPECT_FALSE(fs::exists(lib.file()));
}

TEST(SetupSave, RefusesATextThatLooksLikeASecret) {
  Library lib;
  ASSERT_TRUE(lib.save().find(R"("written":true)") != std::string::npos);
  const std::string before = testkit::read_file(lib.file());
  // A custom target's program list is not cleaned field by field; the whole text is still checked.
  pl::model::Target own;
  own.id = "site";
  own.name = "Site";
  own.stack = pl::model::Stack::other_named("Your build command");
  own.build = {pl::model::CommandSpec("make", {})};
  own.requires_ = {kGhToken};
  lib.product.targets = {own};
  lib.keep();
  EXPECT_EQ(lib.save(), "error: The setup was not saved: something in it looks like a secret. Nothing was written.");
  EXPECT_EQ(testkit::read_file(lib.file()), before);
}

TEST(SetupStatus, SectionRules) {
  struct Case {
    std::string name;
    std::string mine;
    std::string file;
    Strings differs;
  };
  const std::string custom = R"("custom":{"name":"S","platform":"web","build":[]})";
  const Case cases[] = {
      {"same", "", "", {}},
      {"detected switched off",
       R"("targets":[{"id":"mac","enabled":false}])", R"("targets":[{"id":"mac","enabled":true}])", {"build targets"}},
      {"detected on one side only", R"("targets":[{"id":"mac","enabled":false}])", "", {}},
      {"custom target on one side", R"("targets":[{"id":"s","enabled":true,)" + custom + "}]", "", {"build targets"}},
      {"custom targets in another order",
       R"("targets":[{"id":"s","enabled":true,)" + custom + R"(},{"id":"t","enabled":true,)" + custom + "}]",
       R"("targets":[{"id":"t","enabled":true,)" + custom + R"(},{"id":"s","enabled":true,)" + custom + "}]",
       {}},
      {"destinations in another order",
       R"("destinations":[{"kind":"a","label":"A"},{"kind":"b","label":"B"}])",
       R"("destinations":[{"kind":"b","label":"B"},{"kind":"a","label":"A"}])", {"destinations"}},
      {"signing on one side", R"("signing":{"identity":"-"})", "", {"signing"}},
      {"Ship steps", R"("scenario":{"name":"Ship","steps":[]})", R"("scenario":{"name":"Go","steps":[]})", {"Ship steps"}},
      {"key on the file only", "", R"("update_keys":{"sparkle":"AAAA"})", {}},
      {"two different keys", R"("update_keys":{"sparkle":"BBBB"})", R"("update_keys":{"sparkle":"AAAA"})",
       {"update keys"}},
      {"order of labels", R"("environments":["a"],"targets":[{"id":"m","enabled":true}])",
       R"("environments":["b"],"targets":[{"id":"m","enabled":false}])", {"build targets", "environments"}},
  };
  auto setup_of = [](const std::string& members) {
    auto s = setup::parse(R"({"schema":1)" + (members.empty() ? "" : "," + members) + "}");
    EXPECT_TRUE(s) << members;
    return s ? *s : ProjectSetup{};
  };
  for (const auto& c : cases) EXPECT_EQ(setup::sections_differ(setup_of(c.mine), setup_of(c.file)), c.differs) << c.name;

  Library lib;
  auto st = lib.status();
  EXPECT_FALSE(st.exists);
  EXPECT_EQ(st.left_out.size(), 2u);
  EXPECT_TRUE(json::to_compact(st).ends_with(R"("saved":null,"saved_by":null,"differs":[],"left_out":[)"
                                             R"("Left out the setting api_token of GitHub: it looks like a secret.",)"
                                             R"("Left out the setting tool_path.gh of GitHub: it is a program path on this computer."],)"
                                             R"("problem":null})"));
  lib.save();
  st = lib.status();
  EXPECT_TRUE(st.exists && st.saved && st.differs.empty() && !st.problem);
  EXPECT_EQ(st.saved_by, "Portlark 0.1.0");
  lib.product.destinations.push_back({"this-mac", "Here", {}, "", {}});
  lib.keep();
  EXPECT_EQ(lib.status().differs, Strings{"destinations"});
}

TEST(SetupStatus, JoinWords) {
  EXPECT_EQ(setup::join_words({}), "");
  EXPECT_EQ(setup::join_words({"a"}), "a");
  EXPECT_EQ(setup::join_words({"a", "b"}), "a and b");
  EXPECT_EQ(setup::join_words({"a", "b", "c"}), "a, b and c");
}

TEST(ProjectSetup, SaveAndStatusThroughTheStore) {
  testkit::TempDir t;
  const fs::path root = t / "proj";
  fs::create_directories(root / "dist");
  Library lib;  // only for its product shape
  auto ctx = pl::Context::open_for_tests(t / "store");
  ASSERT_TRUE(ctx);
  auto p = lib.product;
  p.root = root;
  ASSERT_TRUE(ctx->store.save_product(p));
  EXPECT_EQ(setup::to_rel(root, root / "dist/app.dmg"), "dist/app.dmg");
  auto out = setup::from_rel(root, "../x");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), "../x points outside the project; it was not used.");
  auto saved = setup::save(*ctx, p);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_NE(pl::json::to_compact(*saved).find(R"("written":true)"), std::string::npos);
  fs::remove(setup::file_path(root));
  fs::create_symlink(t / "x.json", setup::file_path(root));
  auto refused = setup::save(*ctx, p);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            ".toviklabs/portlark.json is a link, so the setup was not saved: replace it with a plain file.");
  auto st = setup::status(*ctx, p);
  ASSERT_TRUE(st);
  EXPECT_NE(pl::json::to_compact(*st).find(R"("exists":true,"saved":null,"saved_by":null,"differs":[],)"),
            std::string::npos)
      << pl::json::to_compact(*st);
}

}  // namespace
