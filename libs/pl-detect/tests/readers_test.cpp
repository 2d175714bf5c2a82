/*
 * Checks the readers that turn project files into values without running anything: JSON with
 * comments, TOML, JavaScript configuration modules, shell command lines, and single keys of YAML
 * and Gradle files. The rules of each format are tried on literal text, and the file readers on a
 * temporary folder made by the test itself, so no test depends on another. In the file readers a
 * refusal of whatever kind comes back as an absent value, with no reason given. The configuration
 * module reader goes further and tells apart plain members, computed members and spreads.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "pl/detect/stacks.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"
#include "testkit/unprivileged.hpp"

namespace {

using namespace pl::detect::stacks;
namespace json = pl::json;
namespace fs = std::filesystem;

TEST(Jsonc, StripperRules) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"{\"a\": 1} // note\n", "{\"a\": 1} \n"},
      {"// whole line\r\n{}", "\n{}"},
      {"[1, /* two */ 2]", "[1,  2]"},
      {"{\"url\": \"https://x.org//y\"}", "{\"url\": \"https://x.org//y\"}"},
      {R"({"q": "say \"/* no */\" // still"})", R"({"q": "say \"/* no */\" // still"})"},
      {R"(["a\\", /* c */ "b"])", R"(["a\\",  "b"])"},
      {"[1] /* open", "[1] "},
      {"[1] // end", "[1] "},
      {"[4 / 2]", "[4 / 2]"},
      {"/**/[1/**/]", "[1]"},
      {"\"unterminated // x", "\"unterminated // x"},
      {"[1,]", "[1,]"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_json_comments(c.in), c.out) << c.in;
}

TEST(Jsonc, ParsesConfigurationWithComments) {
  auto v = parse_jsonc(R"(// tsconfig
{
  /* compiler */
  "compilerOptions": { "baseUrl": "http://localhost//x" }, // trailing
  "files": ["a.ts"]
})");
  ASSERT_TRUE(v);
  // The `//x` sits inside a string and must survive the stripping.
  EXPECT_EQ(*v->at_path({"compilerOptions", "baseUrl"})->as_string(), "http://localhost//x");
  EXPECT_FALSE(parse_jsonc("{\"a\": 1,}"));  // trailing commas are not removed
  // A block comment that never closes runs to the end of the text, so `[1] ` is left, which is
  // valid JSON.
  EXPECT_TRUE(parse_jsonc("[1] /* unterminated ] ["));
}

TEST(Toml, TreeAsJson) {
  // One value of each TOML kind, to show what it becomes in the JSON tree. Inline tables such as
  // `core` turn into ordinary objects that can be walked by path.
  auto v = parse_toml(R"(
[package]
name = "demo"
version = "0.1.0"
authors = ["A", "B"]
edition = 2021
ratio = 1.5
publish = false
released = 1979-05-27
at = 1979-05-27T07:32:00Z
[dependencies]
serde = { version = "1", features = ["derive"] }
core = { path = "../core" }
)");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->at_path({"package", "name"})->as_string(), "demo");
  EXPECT_EQ(json::to_compact(*v->at_path({"package", "authors"})), R"(["A","B"])");
  EXPECT_EQ(v->at_path({"package", "edition"})->as_u64(), 2021u);
  // Exact comparison is fine here, since 1.5 has an exact binary form.
  EXPECT_EQ(v->at_path({"package", "ratio"})->as_f64(), 1.5);
  EXPECT_EQ(v->at_path({"package", "publish"})->as_bool(), false);
  // JSON has no dates, so dates and times come back as strings, spelled as in the file.
  EXPECT_EQ(*v->at_path({"package", "released"})->as_string(), "1979-05-27");
  EXPECT_EQ(*v->at_path({"package", "at"})->as_string(), "1979-05-27T07:32:00Z");
  EXPECT_EQ(*v->at_path({"dependencies", "core", "path"})->as_string(), "../core");
  EXPECT_EQ(parse_toml("x = -3")->find("x")->as_i64(), -3);
  EXPECT_FALSE(parse_toml("[package\nname = 1"));
  // A repeated key refuses the whole document; neither value wins.
  EXPECT_FALSE(parse_toml("a = 1\na = 2"));
}

TEST(Readers, EveryRefusalIsAbsent) {
  testkit::TempDir t;
  testkit::write_file(t / "ok.json", R"({"version": "1.0.0"})");
  testkit::write_file(t / "ok.toml", "version = \"1.0.0\"\n");
  testkit::write_file(t / "bad.json", "{version: 1}");
  testkit::write_file(t / "bad.toml", "version = ");
  // The byte E9 opens a three-byte sequence in UTF-8, but a quote follows, so the file is not
  // valid UTF-8.
  testkit::write_file(t / "latin1.json", "{\"name\": \"caf\xE9\"}");
  // The target is readable JSON, so only its being a link can be the reason for the refusal.
  fs::create_symlink(t / "ok.json", t / "link.json");
  fs::create_directories(t / "folder.json");
  {
    // A `1` followed by blanks is valid JSON at any length, so the size alone decides. This is one
    // byte over the limit; dropping the last blank gives a file of exactly the limit.
    std::string big(kProjectFileLimit + 1, ' ');
    big[0] = '1';
    testkit::write_file(t / "big.json", big);
    big.pop_back();
    testkit::write_file(t / "limit.json", big);
  }
  EXPECT_TRUE(read_json(t / "ok.json"));
  EXPECT_TRUE(read_jsonc(t / "ok.json"));
  EXPECT_TRUE(read_toml(t / "ok.toml"));
  EXPECT_EQ(read_json(t / "limit.json")->as_u64(), 1u);  // exactly the limit is read
  EXPECT_TRUE(read(t / "bad.json"));
  for (const char* name : {"missing.json", "bad.json", "latin1.json", "link.json", "folder.json", "big.json"}) {
    // bad.json is the exception because it is sound text: read returns it, and only the parsers
    // refuse it.
    if (std::string_view(name) != "bad.json") EXPECT_FALSE(read(t / name)) << name;
    EXPECT_FALSE(read_json(t / name)) << name;
    EXPECT_FALSE(read_jsonc(t / name)) << name;
  }
  EXPECT_FALSE(read_toml(t / "bad.toml"));
  EXPECT_FALSE(read_toml(t / "link.json"));
}

TEST(Readers, UnreadableFileIsAbsent) {
  testkit::TempDir t;
  testkit::write_file(t / "secret.json", "{}");
  // Permission bits do not stop root, so mode 0 means something only when the file is read as an
  // ordinary user.
  PL_AS_UNPRIVILEGED({t.path()}, [&] {
    ::chmod((t / "secret.json").c_str(), 0);
    EXPECT_FALSE(read_json(t / "secret.json"));
  });
}

// A configuration module read without running it: the object it exports or
// its function returns, its plain members kept, what it works out named.
TEST(ConfigModule, ObjectsFunctionsReturnAndWhatTheyCompute) {
  struct Case {
    const char* what;
    const char* text;
    const char* value;  // JSON of the object read; empty when no object is found
    // Dotted paths of members whose value cannot be told from the text, in the order of the file.
    std::vector<std::string> computed;
    // Where a spread stands, as the prefix of its object: empty for the top level, `ios.` for one
    // inside `ios`.
    std::vector<std::string> spreads;
  };
  // For a choice the last alternative counts: `IS_DEV ? 'x' : a ? 'y' : 'z'` gives `z`, also
  // through a constant or a function of the file. A last alternative that is a bare name or stands
  // in parentheses makes the member computed. A function gives its last return, or the closing
  // else if no statement follows it; an async one gives nothing. Statements without a semicolon
  // must not run together: `later = f()` may not pick up the `'never'` of the next line. A member
  // under a computed key such as `[key]` is in neither list.
  const Case cases[] = {
      {"export default of an object", "export default { name: 'a', n: 2, list: [1, 'x'] };", R"({"name":"a","n":2,"list":[1,"x"]})", {}, {}},
      {"module.exports of a const with a type", "const c: Config = { \"name\": \"a\" };\nmodule.exports = c;", R"({"name":"a"})", {}, {}},
      {"an arrow returning a parenthesised object",
       "export default ({ config }: ConfigContext): ExpoConfig => ({ ...config, name: `plain`, ios: { ...config.ios, id: 'x' } });",
       R"({"name":"plain","ios":{"id":"x"}})", {}, {"", "ios."}},
      {"an arrow with a body and an early return",
       "module.exports = (ctx) => {\n  if (ctx.x) { return { name: 'early' }; }\n  const other = { a: 1 };\n  return { name: 'last' };\n};",
       R"({"name":"last"})", {}, {}},
      {"a single parameter without parentheses", "export default config => ({ name: 'a' })", R"({"name":"a"})", {}, {}},
      {"an async function", "export default async function () { return { name: 'a' }; }", R"({"name":"a"})", {}, {}},
      {"a named function", "function make() { return { name: 'a' }; }\nexport default make;", R"({"name":"a"})", {}, {}},
      {"defineConfig around an object", "export default defineConfig({ outDir: 'out' })", R"({"outDir":"out"})", {}, {}},
      {"what it works out", "export default { name: process.env.NAME, id: process.env.ID ?? 'b', version, f() { return 1; }, "
                            "t: `v${x}`, ok: 'yes', [key]: 1, c: a?.b ? 'd' : c }",
       R"({"ok":"yes"})", {"name", "id", "version", "f", "t", "c"}, {}},
      {"a choice gives the text of its condition not holding",
       "const IS_DEV = process.env.APP_VARIANT === 'development';\nconst ID = IS_DEV\n  ? 'com.lark.dev'\n  : 'com.lark';\n"
       "const pick = () => { return IS_DEV ? 'x' : a ? 'y' : 'z'; };\nconst later = f()\nconst other = a ? 'no' : 'never';\n"
       "export default { name: IS_DEV ? 'Lark (Dev)' : \"Lark\", id: ID, v: pick(), w: later, x: a ? ('p') : ('q'),\n"
       "  y: a ?? b ? 'no' : c, z: a ?? b ? 'p' : 'q' };",
       R"({"name":"Lark","id":"com.lark","v":"z","z":"q"})", {"w", "x", "y"}, {}},
      {"text a function of the file gives, or its last return",
       "function title() { return 'Lark'; }\nconst sub = x => \"notes\";\nconst calls = () => { if (a) return 'x'; return 'y'; };\n"
       "const later = async () => 'z';\nexport default { name: title(), slug: sub(1), id: calls(), v: later(), w: other() };",
       R"({"name":"Lark","slug":"notes","id":"y"})", {"v", "w"}, {}},
      {"the closing else of an if chain, and an else something follows",
       "const title = () => {\n  if (dev) {\n    return 'Lark (Dev)';\n  } else if (preview) {\n    return 'Lark (Preview)';\n"
       "  } else {\n    return 'Lark';\n  }\n};\nfunction id() { if (dev) return 'a'; else { return 'b'; } }\n"
       "function pick() { if (dev) { return 'x'; } else { return 'y'; } note(); }\n"
       "export default { name: title(), id: id(), v: pick() };",
       R"({"name":"Lark","id":"b"})", {"v"}, {}},
      {"a choice of another statement after the block a value ends",
       "function title() {\n  if (dev) { return NAME }\n  const x = { a: b ? 'p' : 'q' };\n}\n"
       "if (y) { const OTHER = APP }\nconst more = { a: b ? 'p' : 'q' };\nexport default { name: title(), id: OTHER };",
       "{}", {"name", "id"}, {}},
      {"comments and strings holding braces", "// export default { no: 1 }\nexport default { /* } */ name: '}{', u: 'http://x' };",
       R"({"name":"}{","u":"http://x"})", {}, {}},
      {"a call", "export default withPlugins(base);", "", {}, {}},
      {"nothing exported", "const x = { a: 1 };", "", {}, {}},
      {"never closes", "export default { name: 'a', ", "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = parse_config_module(c.text);
    // An empty expected value means that the module must be refused, unlike `{}`, where an object
    // is found but all its members are computed.
    if (!*c.value) {
      EXPECT_FALSE(read);
      continue;
    }
    ASSERT_TRUE(read) << read.error().display();
    // Parsed values are compared, so the spacing in the table does not matter.
    EXPECT_EQ(read->value, *json::parse_value(c.value));
    EXPECT_EQ(read->computed, c.computed);
    EXPECT_EQ(read->spreads, c.spreads);
  }
  // Objects nested deeper than any configuration are no danger: left out, named once.
  std::string deep = "export default { ok: 1, a: ";
  // At this depth a reader that called itself for each level without a bound would exhaust the
  // stack.
  for (int i = 0; i < 100000; ++i) deep += "{ b: ";
  deep += "1";
  for (int i = 0; i < 100000; ++i) deep += " }";
  deep += " };";
  auto nested = parse_config_module(deep);
  ASSERT_TRUE(nested) << nested.error().display();
  EXPECT_EQ(nested->value.find("ok")->as_u64(), 1u);
  // This has to stop the test on failure, since front() on an empty list is undefined.
  ASSERT_EQ(nested->computed.size(), 1u);
  EXPECT_TRUE(nested->computed.front().starts_with("a.b.b.")) << nested->computed.front();

  // Read whole, a module that computes anything is not plain; a function's plain object is.
  EXPECT_FALSE(*parse_exported_object("export default { name: process.env.NAME };"));
  // There are two layers to unwrap: the outer says whether the module could be read, the inner
  // whether its object is plain.
  EXPECT_EQ(**parse_exported_object("export default () => ({ name: 'a' });"), *json::parse_value(R"({"name":"a"})"));
}

TEST(ShellCommands, SplitAsTheShellSplitsThem) {
  using Commands = std::vector<std::vector<std::string>>;
  // Separators of all kinds just end a command; which one it was is not kept. Quotes are removed,
  // and a blank inside them does not split the word.
  EXPECT_EQ(shell_commands("mkdir -p 'a b' && cp -R x \"y z\"; echo done | tee log & wait"),
            (Commands{{"mkdir", "-p", "a b"}, {"cp", "-R", "x", "y z"}, {"echo", "done"}, {"tee", "log"}, {"wait"}}));
  // Where two separators meet the command between them is empty; an unclosed quote is no word.
  EXPECT_EQ(shell_commands("&& web-ext sign"), (Commands{{}, {"web-ext", "sign"}}));
  // The unclosed word is dropped, but the words before it stay.
  EXPECT_EQ(shell_commands("zip 'open"), (Commands{{"zip"}}));
  // Empty text still gives one command without words, so the list is not empty.
  EXPECT_EQ(shell_commands(""), (Commands{{}}));
}

TEST(YamlTop, Rules) {
  // The first line ends in a carriage return, which must not become part of the value. `version`
  // appears three times: nested, empty, and with a value.
  const char* pubspec =
      "name: \"my_app\"\r\n"
      "description:\n"
      "  version: 9.9.9\n"
      "version:\n"
      "version: '1.2.3+4'\n"
      "environment:\n"
      "  sdk: '>=3.0.0'\n";
  EXPECT_EQ(yaml_top(pubspec, "name"), "my_app");
  EXPECT_EQ(yaml_top(pubspec, "version"), "1.2.3+4");  // the empty match is passed over, nested one never counts
  EXPECT_EQ(yaml_top(pubspec, "sdk"), std::nullopt);
  // A key whose value is on the following indented lines counts as having none.
  EXPECT_EQ(yaml_top(pubspec, "description"), std::nullopt);
  EXPECT_EQ(yaml_top("names: x\n", "name"), std::nullopt);
  // The colon must follow the key at once, but no blank is needed after it, as the next line
  // shows.
  EXPECT_EQ(yaml_top("name :x\n", "name"), std::nullopt);
  EXPECT_EQ(yaml_top("name:x", "name"), "x");
}

TEST(GradleValue, Rules) {
  struct Case {
    const char* text;
    std::optional<std::string> value;
  };
  // The value must be quoted, with the same quote at both ends, after a blank, `=` or `(`. A
  // longer key, an unquoted value or an unclosed quote is passed over and the search goes on:
  // `rootProject.ext.v` is skipped and `3.0.0` from the next line is found.
  const Case cases[] = {
      {"versionName \"1.2.0\"", "1.2.0"},
      {"  versionName = '1.2.0'  ", "1.2.0"},
      {"versionName(\"1.2.0\")", "1.2.0"},
      {"versionName\t= \"1.2.0\" // release", "1.2.0"},
      {"versionNameSuffix \"-dev\"\nversionName \"2.0.0\"", "2.0.0"},
      {"versionName rootProject.ext.v\nversionName \"3.0.0\"", "3.0.0"},
      {"versionName \"open\nversionName \"4.0.0\"", "4.0.0"},
      {"versionName =\nversionName \"5.0.0\"", std::nullopt},  // nothing after the key ends the lookup
      {"versionName", std::nullopt},
      {"versionName 'mixed\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gradle_value(c.text, "versionName"), c.value) << c.text;
}

TEST(FirstWithExt, SmallestStem) {
  testkit::TempDir t;
  // `App` comes before `Beta` and `Zeta`, whatever order the folder is listed in. The `.bak` file
  // has another extension, and `.xcodeproj` is all stem to std::filesystem; counted with an empty
  // stem it would sort first.
  fs::create_directories(t / "Zeta.xcodeproj");
  fs::create_directories(t / "App.xcodeproj");
  testkit::write_file(t / "Beta.xcodeproj", "");
  testkit::write_file(t / "App.xcodeproj.bak", "");
  testkit::write_file(t / ".xcodeproj", "");
  EXPECT_EQ(first_with_ext(t.path(), "xcodeproj"), "App");
  EXPECT_EQ(first_with_ext(t.path(), "sln"), std::nullopt);
  EXPECT_EQ(first_with_ext(t / "missing", "xcodeproj"), std::nullopt);
}

TEST(Patterns, GlobEscapeAndOut) {
  // Each special character is put in a bracket class of its own, which matches just that
  // character.
  EXPECT_EQ(glob_escape("a*b?c[d]e"), "a[*]b[?]c[[]d[]]e");
  // An empty folder adds no slash; a leading one would turn the pattern into an absolute path.
  EXPECT_EQ(out("", "dist/*.zip"), "dist/*.zip");
  EXPECT_EQ(out("apps/web [old]", "dist/*.zip"), "apps/web [[]old[]]/dist/*.zip");
}

}  // namespace
