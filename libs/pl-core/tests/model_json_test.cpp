#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/model/actor.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/platform.hpp"
#include "pl/model/product.hpp"
#include "pl/model/target.hpp"

namespace {

namespace json = pl::json;
namespace model = pl::model;
using model::Product;
using model::Source;
using model::Stack;

// "ok: " and the compact form of what was read, or the error's display text.
template <class T>
std::string from_text(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? "ok: " + json::to_compact(*r) : r.error().display();
}
// The same without the position: columns are pinned only for missing fields
// and lengths, which stand after the closing bracket.
template <class T>
std::string text_msg(std::string_view text) {
  auto out = from_text<T>(text);
  auto at = out.rfind(" at line ");
  return at == std::string::npos ? out : out.substr(0, at);
}
template <class T>
std::string from_tree(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) return "parse: " + v.error().display();
  auto r = json::from_value<T>(*v);
  return r ? "ok: " + json::to_compact(*r) : r.error().display();
}

struct Case {
  std::string (*read)(std::string_view);
  std::string text;
  std::string expected;
};

void check(std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

TEST(ModelJson, PlatformsStacksChannels) {
  check({
      {from_text<model::Platform>, R"("mac_o_s")", R"(ok: "mac_o_s")"},
      {text_msg<model::Platform>, R"("macOS")",
       "unknown variant `macOS`, expected one of `mac_o_s`, `windows`, `linux`, `i_o_s`, `i_pad_o_s`, `android`, "
       "`web`, `api`, `browser_extension`, `cli`, `package`"},
      {text_msg<model::Platform>, R"("MAC_O_S")", "unknown variant `MAC_O_S`, expected one of `mac_o_s`, `windows`, "
                                                   "`linux`, `i_o_s`, `i_pad_o_s`, `android`, `web`, `api`, "
                                                   "`browser_extension`, `cli`, `package`"},
      {from_text<model::Platform>, R"({"web":null})", R"(ok: "web")"},
      {text_msg<model::Platform>, "3", "expected value"},
      {from_tree<model::Platform>, "3", "invalid type: integer `3`, expected string or map"},
      {from_tree<model::Platform>, R"(" mac_o_s")", "unknown variant ` mac_o_s`, expected one of `mac_o_s`, "
                                                    "`windows`, `linux`, `i_o_s`, `i_pad_o_s`, `android`, `web`, "
                                                    "`api`, `browser_extension`, `cli`, `package`"},
      {from_text<Stack>, R"({"other":"Custom"})", R"(ok: {"other":"Custom"})"},
      {from_text<Stack>, R"({"other":""})", R"(ok: {"other":""})"},
      {text_msg<Stack>, R"("other")", "invalid type: unit variant, expected newtype variant"},
      {from_tree<Stack>, R"("other")", "invalid type: unit variant, expected newtype variant"},
      {text_msg<Stack>, R"({"other":3})", "invalid type: integer `3`, expected a string"},
      {from_text<Stack>, R"("next_js")", R"(ok: "next_js")"},
      {text_msg<Stack>, R"({"tauri":[]})", "invalid type: sequence, expected unit"},
      {from_text<model::Channel>, R"({"alpha":null})", R"(ok: "alpha")"},
      {text_msg<model::Channel>, R"({"alpha":1})", "invalid type: integer `1`, expected unit"},
      {text_msg<model::Channel>, R"({"alpha":null,"beta":null})", "expected value"},
      {from_tree<model::Channel>, R"({"alpha":null,"beta":null})",
       "invalid value: map, expected map with a single key"},
      {text_msg<model::Channel>, R"("Stable")",
       "unknown variant `Stable`, expected one of `stable`, `beta`, `alpha`"},
      {from_tree<model::Channel>, "null", "invalid type: null, expected string or map"},
  });
  EXPECT_EQ(json::to_pretty(Stack::other_named("Custom")), "{\n  \"other\": \"Custom\"\n}");
  EXPECT_EQ(json::to_value(Stack::other_named("Custom")), json::Value::object({{"other", "Custom"}}));
  EXPECT_EQ(json::to_value(Stack(Stack::svelte_kit)), json::Value("svelte_kit"));
  EXPECT_EQ(json::from_value<Stack>(json::to_value(Stack::other_named("x"))), Stack::other_named("x"));
}

TEST(ModelJson, TargetsAndEnvironments) {
  const std::string head = R"("id":"t","name":"T","platform":"web","stack":"vite")";
  check({
      {from_text<model::Target>, "{" + head + R"(,"build":[{"program":"npm"}],"x":{"y":1}})",
       "ok: {" + head +
           R"(,"build":[{"program":"npm","args":[],"cwd":"","env":{}}],"outputs":[],"requires":[],"enabled":true})"},
      {from_text<model::Target>, "{" + head + R"(,"build":[],"enabled":false})",
       "ok: {" + head + R"(,"build":[],"outputs":[],"requires":[],"enabled":false})"},
      {from_text<model::Target>, "{" + head + "}", "missing field `build` at line 1 column 53"},
      {from_text<model::Target>, R"({"id":"t","platform":"web"})", "missing field `name` at line 1 column 27"},
      {text_msg<model::Target>, "{" + head + R"(,"build":[],"outputs":null})",
       "invalid type: null, expected a sequence"},
      {from_text<model::Target>, R"(["t","T","web","vite",[]])",
       "ok: {" + head + R"(,"build":[],"outputs":[],"requires":[],"enabled":true})"},
      {from_text<model::Target>, R"(["t","T","web","vite"])",
       "invalid length 4, expected struct Target with 9 elements at line 1 column 22"},
      {from_text<model::Target>, R"(["t","T","web","vite",[],[],[],true,null,1])",
       "invalid length 10, expected fewer elements in array at line 1 column 43"},
      // What the person changed of a detected target, written only when there is something.
      {from_text<model::Target>, "{" + head + R"(,"build":[],"edited_from":{"name":"Site","outputs":["dist"]}})",
       "ok: {" + head +
           R"(,"build":[],"outputs":[],"requires":[],"enabled":true,"edited_from":{"name":"Site","outputs":["dist"]}})"},
      {text_msg<model::Target>, "true", "invalid type: boolean `true`, expected struct Target"},
      {from_text<model::Environment>, R"({"name":"prod"})", R"(ok: {"name":"prod","vars":{},"secret_keys":[]})"},
      {from_text<model::Environment>, R"({"name":"p","vars":{"B":"1","A":"2","B":"3"}})",
       R"(ok: {"name":"p","vars":{"A":"2","B":"3"},"secret_keys":[]})"},
      {from_text<model::Environment>, R"({"vars":{}})", "missing field `name` at line 1 column 11"},
      {from_text<model::Environment>, R"(["p"])", R"(ok: {"name":"p","vars":{},"secret_keys":[]})"},
      {from_text<model::Environment>, "[]",
       "invalid length 0, expected struct Environment with 3 elements at line 1 column 2"},
      {text_msg<model::Environment>, R"({"name":"p","name":"q"})", "duplicate field `name`"},
  });
  auto a = json::from_text<model::Target>("{" + head + R"(,"build":[]})");
  auto b = a;
  b->enabled = false;
  EXPECT_NE(*a, *b);
  EXPECT_EQ(model::env_secret_account("demo", "prod", "TOKEN"), "env:demo:prod:TOKEN");
}

TEST(ModelJson, ArtifactsAndDestinations) {
  check({
      {from_text<model::Artifact>, R"({"path":"/a.zip","kind":"zip","platform":"web","size":0})",
       R"(ok: {"path":"/a.zip","kind":"zip","platform":"web","size":0,"sha256":null})"},
      {text_msg<model::Artifact>, R"({"path":"/a.zip","kind":"zip","platform":"web","size":-1})",
       "invalid value: integer `-1`, expected u64"},
      {text_msg<model::Artifact>, R"({"path":"/a.zip","kind":"zip","platform":"web","size":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {from_text<model::Artifact>, R"({"path":"/a.zip","kind":"zip","platform":"web"})",
       "missing field `size` at line 1 column 47"},
      {from_text<model::Artifact>, R"({"kind":"zip"})", "missing field `path` at line 1 column 14"},
      {text_msg<model::Artifact>, R"({"path":7})", "invalid type: integer `7`, expected path string"},
      {from_text<model::Artifact>, R"(["/a","zip","cli",18446744073709551615,"ab"])",
       R"(ok: {"path":"/a","kind":"zip","platform":"cli","size":18446744073709551615,"sha256":"ab"})"},
      {from_text<model::Artifact>, R"(["/a","zip","cli"])",
       "invalid length 3, expected struct Artifact with 5 elements at line 1 column 18"},
      {from_text<model::DestinationConfig>, R"({"label":"L","kind":"github-releases","notes":[1]})",
       R"(ok: {"kind":"github-releases","label":"L","settings":{},"environment":"","channel":"stable"})"},
      {from_text<model::DestinationConfig>, R"({"kind":"k","label":"L","settings":{"zone":"z","account":"a"}})",
       R"(ok: {"kind":"k","label":"L","settings":{"account":"a","zone":"z"},"environment":"","channel":"stable"})"},
      {from_text<model::DestinationConfig>, R"({"kind":"k","label":"L","settings":{"a":"1","a":"2"}})",
       R"(ok: {"kind":"k","label":"L","settings":{"a":"2"},"environment":"","channel":"stable"})"},
      {text_msg<model::DestinationConfig>, R"({"kind":"k","label":"L","settings":null})",
       "invalid type: null, expected a map"},
      {text_msg<model::DestinationConfig>, R"({"kind":"k","label":"L","settings":{"n":3}})",
       "invalid type: integer `3`, expected a string"},
      {text_msg<model::DestinationConfig>, R"({"kind":"k","label":"L","channel":null})",
       "expected value"},
      {from_tree<model::DestinationConfig>, R"({"kind":"k","label":"L","channel":null})",
       "invalid type: null, expected string or map"},
      {text_msg<model::DestinationConfig>, R"({"kind":"k","label":"L","environment":null})",
       "invalid type: null, expected a string"},
      {from_text<model::DestinationConfig>, R"(["k","L",{},"prod","beta"])",
       R"(ok: {"kind":"k","label":"L","settings":{},"environment":"prod","channel":"beta"})"},
      {from_text<model::DestinationConfig>, R"(["k"])",
       "invalid length 1, expected struct DestinationConfig with 5 elements at line 1 column 5"},
      {from_text<model::DestinationConfig>, R"({"label":"L"})", "missing field `kind` at line 1 column 13"},
  });
}

TEST(ModelJson, AgentRef) {
  check({
      {from_text<model::AgentRef>, R"({"name":"Claude","client":"claude-code"})",
       R"(ok: {"client":"claude-code","name":"Claude","id":null})"},
      {from_text<model::AgentRef>, R"({"client":"c","name":"n","id":null})", R"(ok: {"client":"c","name":"n","id":null})"},
      {from_text<model::AgentRef>, R"({"client":"c"})", "missing field `name` at line 1 column 14"},
      {from_text<model::AgentRef>, R"(["c","n","claude"])", R"(ok: {"client":"c","name":"n","id":"claude"})"},
      {from_text<model::AgentRef>, R"(["c"])", "invalid length 1, expected struct AgentRef with 3 elements at line 1 column 5"},
      {from_text<model::AgentRef>, R"(["c","n",null,1])",
       "invalid length 4, expected fewer elements in array at line 1 column 16"},
      {text_msg<model::AgentRef>, R"("c")", "invalid type: string \"c\", expected struct AgentRef"},
  });
}

TEST(ModelJson, Sources) {
  const std::string kinds = "expected one of `local`, `git_hub`, `git`, `artifact`";
  check({
      {from_text<Source>, R"({"url":"u","kind":"git"})", R"(ok: {"kind":"git","url":"u","branch":null})"},
      {from_text<Source>, R"({"kind":"git_hub","url":"u","branch":"main"})",
       R"(ok: {"kind":"git_hub","url":"u","branch":"main"})"},
      {from_text<Source>, R"({"kind":"local","url":"u"})", R"(ok: {"kind":"local"})"},
      {from_text<Source>, R"({"path":"/a.dmg","kind":"artifact"})", R"(ok: {"kind":"artifact","path":"/a.dmg"})"},
      {text_msg<Source>, R"({"kind":"svn"})", "unknown variant `svn`, " + kinds},
      {from_tree<Source>, R"({"kind":"svn"})", "unknown variant `svn`, " + kinds},
      {from_text<Source>, R"({"url":"u"})", "missing field `kind` at line 1 column 11"},
      {text_msg<Source>, R"({"kind":"git","kind":"git"})", "duplicate field `kind`"},
      {from_text<Source>, R"({"kind":"git"})", "missing field `url` at line 1 column 14"},
      {text_msg<Source>, R"({"kind":"artifact","path":null})",
       "invalid type: null, expected path string"},
      {text_msg<Source>, "null", "invalid type: null, expected internally tagged enum Source"},
  });
  // The tag may stand anywhere.
  EXPECT_EQ(*json::from_text<Source>(R"({"url":"u","kind":"git_hub"})"),
            *json::from_text<Source>(R"({"kind":"git_hub","url":"u"})"));
}

const std::string kMinimal =
    R"({"id":"a","name":"A","root":"/x","source":{"kind":"local"},"added":"2024-01-01T00:00:00Z")";

TEST(ModelJson, ProductReadingRules) {
  check({
      {from_text<Product>, kMinimal + R"(,"junk":{"deep":[1]}})",
       R"(ok: {"id":"a","name":"A","root":"/x","source":{"kind":"local"},"stacks":[],"targets":[],"version":null,)"
       R"("bundle_id":null,"summary":null,"icon":null,"environments":[],"destinations":[],)"
       R"("added":"2024-01-01T00:00:00Z","updated":null})"},
      {from_text<Product>, R"({"id":"a","name":"A","root":"/x","source":{"kind":"local"}})",
       "missing field `added` at line 1 column 59"},
      {from_text<Product>, R"({"id":"a"})", "missing field `name` at line 1 column 10"},
      {text_msg<Product>, R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {text_msg<Product>, kMinimal + R"(,"stacks":null})", "invalid type: null, expected a sequence"},
      {text_msg<Product>, kMinimal + R"(,"stacks":["tauri","other"]})",
       "invalid type: unit variant, expected newtype variant"},
      {text_msg<Product>, kMinimal + R"(,"source":{"kind":"git"}})", "duplicate field `source`"},
      {text_msg<Product>, "3", "invalid type: integer `3`, expected struct Product"},
      {from_tree<Product>, R"({"id":"a"})", "missing field `name`"},
  });
  // null is absence for the optional members.
  auto p = json::from_text<Product>(
      kMinimal + R"(,"version":null,"bundle_id":null,"summary":null,"icon":null,"updated":null,"added_by":null,)"
                 R"("tag_prefix":null})");
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_FALSE(p->icon || p->added_by || p->tag_prefix || p->version);
  // A blank prefix is written back as stored.
  p = json::from_text<Product>(kMinimal + R"(,"tag_prefix":"  "})");
  EXPECT_EQ(p->effective_tag_prefix(), "v");
  EXPECT_TRUE(json::to_compact(*p).ends_with(R"("updated":null,"tag_prefix":"  "})"));
  // A list fails with its first bad element.
  auto list = json::from_text<std::vector<Product>>("[" + kMinimal + R"(},{"id":"b"},{"id":3}])");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().display(), "missing field `name` at line 1 column 102");
}

Product full_product() {
  Product p;
  p.id = "demo";
  p.name = "Démo \"quoted\"";
  p.root = "/Users/me/Demo";
  p.source = Source::GitHub{"https://github.com/me/demo", "main"};
  p.stacks = {Stack::tauri, Stack::other_named("Custom")};
  model::Target t;
  t.id = "mac";
  t.name = "Mac app";
  t.platform = model::Platform::mac_o_s;
  t.stack = Stack::tauri;
  t.build = {model::CommandSpec("npm", {"run", "tauri", "build"})};
  t.outputs = {"src-tauri/target/release/bundle/dmg/*.dmg"};
  t.requires_ = {"npm", "rustup-target:aarch64-apple-darwin"};
  t.enabled = false;
  p.targets = {t};
  p.version = "1.2.0";
  p.icon = "/Users/me/Demo/icon.png";
  p.environments = {model::Environment{"prod", {{"B", "2"}, {"A", "1"}}, {"TOKEN"}}};
  p.destinations = {model::DestinationConfig{"github-releases", "GitHub", {{"repo", "me/demo"}}, "prod",
                                             model::Channel::beta}};
  p.added = "2024-01-01T00:00:00Z";
  p.updated = "2024-02-01T00:00:00Z";
  p.added_by = model::AgentRef{"claude-code", "Claude Code", std::nullopt};
  p.tag_prefix = "demo-v";
  return p;
}

TEST(ModelJson, ProductRoundTripsThroughEveryWriter) {
  const Product p = full_product();
  const std::string compact = json::to_compact(p);
  const std::string pretty = json::to_pretty(p);
  for (const auto& text : {compact, pretty}) {
    auto back = json::from_text<Product>(text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(json::to_compact(*back), compact);
    EXPECT_EQ(back->targets, p.targets);
    EXPECT_EQ(back->source, p.source);
    EXPECT_EQ(back->added_by, p.added_by);
  }
  auto value = json::to_value(p);
  EXPECT_EQ(json::to_compact(value), compact);  // insertion order in this process
  auto from_tree = json::from_value<Product>(value);
  ASSERT_TRUE(from_tree);
  EXPECT_EQ(json::to_compact(*from_tree), compact);
  EXPECT_NE(pretty.find("\n    \"kind\": \"git_hub\",\n"), std::string::npos);
  EXPECT_NE(pretty.find("\"stacks\": [\n    \"tauri\",\n    {\n      \"other\": \"Custom\"\n    }\n  ],"),
            std::string::npos);
  EXPECT_NE(compact.find(R"("added_by":{"client":"claude-code","name":"Claude Code","id":null},"tag_prefix":"demo-v"})"),
            std::string::npos);
  EXPECT_FALSE(pretty.ends_with("\n"));

  Product artifact = p;
  artifact.source = Source::Artifact{"/builds/Demo.dmg"};
  EXPECT_NE(json::to_compact(artifact).find(R"("source":{"kind":"artifact","path":"/builds/Demo.dmg"})"),
            std::string::npos);
  EXPECT_EQ(json::from_value<Product>(json::to_value(artifact))->source, artifact.source);
}

TEST(ModelJson, PathsThatAreNotUtf8) {
  Product p = full_product();
  EXPECT_TRUE(model::check_paths(p));
  p.icon = std::filesystem::path("/tmp/bad\xff.png");
  auto checked = model::check_paths(p);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().display(), "path contains invalid UTF-8 characters");
  // The writer still gives valid JSON.
  EXPECT_TRUE(json::is_json(json::to_compact(p)));
  EXPECT_FALSE(model::check_paths(model::Artifact{"/x/\xc3(", "zip", model::Platform::web, 1, std::nullopt}));
  EXPECT_TRUE(model::check_paths(model::Artifact{"/x/é", "zip", model::Platform::web, 1, std::nullopt}));
}

TEST(ModelJson, ReadsPastUnknownKeysAndNamesKnownVariants) {
  auto p = json::from_text<Product>(R"({"id":"a","name":"A","root":"/x","source":{"url":"u","kind":"git_hub"},)"
                                    R"("added":"2024-01-01T00:00:00Z","junk":1})");
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(json::to_pretty(*p),
            "{\n  \"id\": \"a\",\n  \"name\": \"A\",\n  \"root\": \"/x\",\n  \"source\": {\n    \"kind\": \"git_hub\",\n"
            "    \"url\": \"u\",\n    \"branch\": null\n  },\n  \"stacks\": [],\n  \"targets\": [],\n"
            "  \"version\": null,\n  \"bundle_id\": null,\n  \"summary\": null,\n  \"icon\": null,\n"
            "  \"environments\": [],\n  \"destinations\": [],\n  \"added\": \"2024-01-01T00:00:00Z\",\n"
            "  \"updated\": null\n}");

  auto source = json::from_text<Source>(R"({"kind":"svn"})");
  ASSERT_FALSE(source);
  EXPECT_TRUE(source.error().display().starts_with(
      "unknown variant `svn`, expected one of `local`, `git_hub`, `git`, `artifact`"))
      << source.error().display();
  auto platform = json::from_text<model::Platform>(R"("macOS")");
  ASSERT_FALSE(platform);
  EXPECT_TRUE(platform.error().display().starts_with("unknown variant `macOS`, expected one of `mac_o_s`, "))
      << platform.error().display();
}

}  // namespace
