// The npm kind in this process: the .npmrc reader, the package and registry
// resolution over fixture folders, the command lines and the plan.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/kinds/npm.hpp"
#include "pl/publish/readiness.hpp"
#include "pl/publish/registry.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace npm = pl::publish::npm;
using pl::publish::PublishInput;

// Written with its trailing slash, the form normalise() gives, so it can be compared directly with
// the registry in Steps.
constexpr std::string_view kPublic = "https://registry.npm.example/";

// Lets a whole command be compared as one string. An argument that contains a space looks like two
// here.
std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// npm's public registry is a stand-in for each test and absent again after.
struct Npm : ::testing::Test {
  testkit::TempDir t;
  fs::path root = t / "product";
  // Has neither npm_config_registry nor a home folder set, so the settings of the machine running
  // the tests cannot change a result.
  npm::Environment none;
  Npm() { pl::publish::hosts::set_npm_public_for_tests(std::string(kPublic)); }
  ~Npm() override { pl::publish::hosts::set_npm_public_for_tests(std::nullopt); }

  // Builds the request and writes nothing to disk. A test whose code reads the package has to lay
  // out the folder first, with package() or by writing the files itself.
  PublishInput input(std::map<std::string, std::string> settings = {}, std::string version = "1.2.0") const {
    PublishInput in;
    in.product.id = "tool";
    in.product.name = "Tool";
    in.product.root = root;
    in.product.added = "2024-01-01T00:00:00Z";
    in.config.kind = "npm";
    in.config.label = "npm";
    in.config.settings = std::move(settings);
    in.version = std::move(version);
    return in;
  }
  // more is placed right before the closing brace, so it must begin with a comma when it is not
  // empty. The version on disk is fixed at 1.2.0 even where an input asks for another one.
  void package(const fs::path& folder, std::string_view name, std::string_view more = "") const {
    testkit::write_file(folder / "package.json",
                        fmt::format(R"({{"name":"{}","version":"1.2.0"{}}})", name, more));
  }
  // Success comes back as the text "no error", so a test that expects a refusal fails with a
  // readable difference and does not ask for an error that is not there.
  std::string error(const PublishInput& in, const npm::Environment& env) const {
    auto st = npm::steps(in, env);
    return st ? std::string("no error") : st.error().display();
  }
};

TEST_F(Npm, InTheRegistryWithItsInfo) {
  auto kind = pl::publish::registry::destination("npm");
  ASSERT_TRUE(kind);
  const auto info = kind->info();
  EXPECT_EQ(info.name, "npm");
  EXPECT_EQ(info.docs_url, "https://github.com/npm/cli/blob/latest/docs/lib/content/commands/npm-publish.md");
  // An ASSERT, because the entries are read by index from here on.
  ASSERT_EQ(info.requirements.size(), 4u);
  EXPECT_EQ(info.requirements[0].key, "npm");
  EXPECT_FALSE(info.requirements[0].optional);
  EXPECT_EQ(info.requirements[1].key, "npm:token");
  // Optional, because without a stored token npm can still publish with its own login.
  EXPECT_TRUE(info.requirements[1].optional);
  // With no settings the configured requirements equal the general ones, which makes them a fair
  // base for the comparisons that follow.
  EXPECT_EQ(kind->requirements(input().config), info.requirements);
  EXPECT_FALSE(kind->uploads_files(input().config));

  // The token's help speaks of the registry the destination publishes to:
  // npm's public one as it is, another by its own host.
  struct Case {
    std::map<std::string, std::string> settings;
    std::string help;
  } cases[] = {
      {{}, info.requirements[1].help},
      {{{"registry", std::string(kPublic)}}, info.requirements[1].help},
      {{{"registry", "http://127.0.0.1:4873"}},
       "A token 127.0.0.1:4873 gives for publishing, made on that registry, with read and write access. A token of "
       "npm's public registry is never sent there."},
  };
  // The first two cases expect the same text, so writing out the public address must count the
  // same as leaving the registry unset.
  for (const Case& c : cases) {
    const auto needs = kind->requirements(input(c.settings).config);
    ASSERT_EQ(needs.size(), info.requirements.size());
    EXPECT_EQ(needs[1].help, c.help) << joined({c.settings.empty() ? "" : c.settings.begin()->second});
  }
}

TEST_F(Npm, NpmrcLinesReadAsNpmReadsThem) {
  struct Case {
    std::string text, key;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {"registry=https://a.example/\n", "registry", "https://a.example/"},
      {"registry=https://a.example/\r\nregistry = \"https://b.example\"\r\n", "registry", "https://b.example"},
      {"registry=https://a.example/ ; the company one", "registry", "https://a.example/"},
      {"registry=https://a.example/#x", "registry", "https://a.example/"},
      {"registry='https://a.example/;x' trailing", "registry", "https://a.example/;x"},
      {"registry=\"https://a.example/", "registry", "https://a.example/"},
      {"; registry=https://a.example/\n# registry=https://b.example/", "registry", std::nullopt},
      {"\"registry\"=https://a.example/", "registry", "https://a.example/"},
      {"Registry=https://a.example/", "registry", std::nullopt},
      {"registry https://a.example/", "registry", std::nullopt},
      {"registry=https://a.example/\nregistry=", "registry", std::nullopt},
      {"@acme:registry=https://acme.example/\nregistry=https://a.example/", "@acme:registry",
       "https://acme.example/"},
      {"  registry  =  https://a.example/  ", "registry", "https://a.example/"},
  };
  for (const auto& c : cases) EXPECT_EQ(npm::npmrc_value(c.text, c.key), c.value) << c.text;
}

TEST_F(Npm, RegistryForTakesPublishConfigThenTheFirstSourceWithAValue) {
  // The scoped entry is the number 7 and not a string, so it is passed over and the lookup goes on
  // to the files.
  auto pkg = pl::json::parse_value(R"({"publishConfig":{"registry":"https://pc.example/","@a:registry":7}})").value();
  // Sources are asked in list order. An empty registry= counts as no value, so the lookup falls
  // through from the first file to the second, which says x.
  const std::vector<npm::Source> sources = {{"the project's .npmrc", "registry="},
                                            {"your ~/.npmrc", "@a:registry=https://home.example/\nregistry=x"}};
  // Found carries the source's label along with the value, because the messages about disagreeing
  // registries name the place to change.
  EXPECT_EQ(npm::registry_for(&pkg, sources, "registry"),
            (npm::Found{"publishConfig in package.json", "https://pc.example/"}));
  EXPECT_EQ(npm::registry_for(&pkg, sources, "@a:registry"), (npm::Found{"your ~/.npmrc", "https://home.example/"}));
  // A null package is allowed and stands for one without publishConfig.
  EXPECT_EQ(npm::registry_for(nullptr, sources, "registry"), (npm::Found{"your ~/.npmrc", "x"}));
  EXPECT_EQ(npm::registry_for(nullptr, {}, "registry"), std::nullopt);
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {" https://a.example ", "https://a.example/"}, {"https://a.example///", "https://a.example/"},
           {"https://a.example/x/", "https://a.example/x/"}})
    EXPECT_EQ(npm::normalise(in), out);
}

TEST_F(Npm, PrivateUserConfigurationNeverHoldsTheToken) {
  EXPECT_EQ(npm::npmrc("https://registry.npm.example/").value(),
            "registry=https://registry.npm.example/\n//registry.npm.example/:_authToken=${NPM_TOKEN}\n");
  EXPECT_EQ(npm::npmrc("http://127.0.0.1:4873/"), "registry=http://127.0.0.1:4873/\n//127.0.0.1:4873/:_authToken=${NPM_TOKEN}\n");
  // The key starts at the first //, whatever stands in front of it, so even a doubled scheme gives
  // //x.example/.
  EXPECT_EQ(npm::npmrc("https:https://x.example/"), "registry=https:https://x.example/\n//x.example/:_authToken=${NPM_TOKEN}\n");
}

TEST_F(Npm, PackageFolderNameScopeAndTarball) {
  package(root / "packages/tool", "@acme/tool");
  auto in = input({{"dir", "packages/tool"}});
  // The first entry has the right ending but the kind zip, and the second has the right kind but
  // ends in .tar.gz, so neither is taken. Two candidates remain, and the earlier one,
  // tool-1.2.0.tgz, is expected.
  for (auto [path, kind] : std::vector<std::pair<std::string, std::string>>{
           {"a.tgz", "zip"}, {"tool-1.2.0.tar.gz", "tarball"}, {"tool-1.2.0.tgz", "tarball"}, {"b.tgz", "tarball"}})
    in.artifacts.push_back(pl::model::Artifact{root / path, kind, pl::model::Platform::cli, 1, std::nullopt});
  auto st = npm::steps(in, none).value();
  // The folder stays relative to the product as the setting gave it, while the tarball is a full
  // path.
  EXPECT_EQ(st, (npm::Steps{"@acme/tool", std::string(kPublic), "packages/tool", "@acme",
                            (root / "tool-1.2.0.tgz").string()}));
  // The setting names the package; the scope still comes from package.json.
  in.config.settings["package"] = " other ";
  st = npm::steps(in, none).value();
  EXPECT_EQ(st.package, "other");
  EXPECT_EQ(st.scope, "@acme");
  // No package.json at all is fine when the setting names the package.
  in.config.settings["dir"] = "nothing-here";
  EXPECT_EQ(npm::steps(in, none).value().scope, std::nullopt);
}

TEST_F(Npm, BadPackagesAreRefused) {
  struct Case {
    std::string package_json;  // empty: none
    std::map<std::string, std::string> settings;
    std::string error;
  };
  const std::string priv =
      "npm: package.json says \"private\": true, so this package is never published. Remove that line if it should be.";
  // private counts as a string too, and naming the package in the settings does not lift it. A
  // name that is not a string is treated like a missing one. A broken package.json is refused even
  // when the setting supplies the name, since private could not be read from it. A name with a
  // leading - would look like an option to npm.
  const std::vector<Case> cases = {
      {R"({"name":"tool","private":true})", {}, priv},
      {R"({"name":"tool","private":"true"})", {{"package", "tool"}}, priv},
      {"", {}, "npm: no package.json with a name in " + root.string() + "; set \"package\""},
      {R"({"name":1})", {}, "npm: no package.json with a name in " + root.string() + "; set \"package\""},
      {"{\"name\":", {{"package", "tool"}}, "npm: package.json cannot be read: "},
      {"\xff", {{"package", "tool"}}, "npm: package.json cannot be read"},
      {R"({"name":"-tool"})", {},
       "npm: the package name \"-tool\" begins with - or holds a space or a control character, so it is not passed "
       "to npm. Fix \"package\"."},
      {R"({"name":"tool"})", {{"package", "to ol"}},
       "npm: the package name \"to ol\" begins with - or holds a space or a control character, so it is not passed "
       "to npm. Fix \"package\"."},
      {R"({"name":"tool"})", {{"dir", "../x"}},
       "npm: the setting dir is ../x, which is outside the product folder (" + root.string() +
           "). Name a folder inside it."},
  };
  for (const auto& c : cases) {
    // Starts each case from an empty folder; otherwise the case without a package.json would find
    // the one left by the case before it.
    fs::remove_all(root);
    fs::create_directories(root);
    if (!c.package_json.empty()) testkit::write_file(root / "package.json", c.package_json);
    const std::string got = error(input(c.settings), none);
    // An expected text that ends in ": " is a prefix: the JSON parser's own message follows, and
    // the test asks that there is one without fixing its words. The other texts are compared in
    // full.
    if (c.error.ends_with(": "))
      EXPECT_TRUE(got.starts_with(c.error) && got.size() > c.error.size()) << got;
    else
      EXPECT_EQ(got, c.error);
  }
}

TEST_F(Npm, NpmrcFilesFromThePackageFolderUpToTheProductFolder) {
  const fs::path pkg = root / "packages/tool";
  package(pkg, "@acme/tool");
  // The trailing slash on the folder is deliberate input: the lookup must still find the package
  // folder and walk up from there.
  auto in = input({{"dir", "packages/tool/"}});
  // Above the product folder: never read, so its registry never disagrees.
  testkit::write_file(t / ".npmrc", "registry=https://above.example/\n");
  testkit::write_file(root / ".npmrc", "registry=https://root.example/\n");
  // This address lacks the final slash and still has to match the public one. The file one level
  // up names another registry, so the call succeeds only if the nearer file is asked first.
  testkit::write_file(pkg / ".npmrc", "# the company's\nregistry=https://registry.npm.example\n");
  EXPECT_EQ(npm::steps(in, none).value().registry, kPublic) << "the nearest file wins";

  // npm uses a scope's registry before the general one for a package of that scope. For @acme/tool
  // the plain registry line in the same file is therefore not a disagreement.
  testkit::write_file(pkg / ".npmrc", "registry=https://x.example/\n@acme:registry=\"https://registry.npm.example\"\n");
  EXPECT_EQ(npm::steps(in, none).value().registry, kPublic) << "a scoped key comes before registry";

  // Without the nearer file the lookup reaches the one in the product folder, which names a
  // registry other than the default.
  fs::remove(pkg / ".npmrc");
  EXPECT_EQ(error(in, none),
            "npm: the project's .npmrc says https://root.example/, but this destination has no registry set, which "
            "means https://registry.npm.example/. Nothing was published. Pick one: set \"registry\" on the "
            "destination to the project's address, or change the project's .npmrc.");
  // The setting does not simply override the project: it is accepted because it names the same
  // registry as the project's file once the slash is added.
  in.config.settings["registry"] = "https://root.example";
  EXPECT_EQ(npm::steps(in, none).value().registry, "https://root.example/");

  // An .npmrc inside the project that cannot be read stops everything.
  fs::create_symlink(root / "nowhere", pkg / ".npmrc");
  // The link points at nothing, so the name exists but cannot be opened. This is refused although
  // the destination has a registry set, because an unread file could name a different one. A
  // missing file is just skipped.
  EXPECT_EQ(error(in, none), "npm: " + (pkg / ".npmrc").string() + " cannot be read");
}

TEST_F(Npm, HomeAndEnvironmentOnlyWithoutADestinationRegistry) {
  package(root, "tool");
  const fs::path home = t / "home";
  testkit::write_file(home / ".npmrc", "registry=https://npm.corp.example/\n");
  // The members are the value of npm_config_registry, unset here, and the home folder in which
  // .npmrc is looked for.
  npm::Environment env{std::nullopt, home};
  auto in = input();
  EXPECT_EQ(error(in, env),
            "npm: your ~/.npmrc says https://npm.corp.example/, but this destination has no registry set, which means "
            "https://registry.npm.example/. Nothing was published. Pick one: set \"registry\" on the destination to "
            "the project's address, or change your ~/.npmrc.");
  // The home file is still in place, so the message naming the variable shows that the variable is
  // asked before the file.
  env.npm_config_registry = "https://env.example";
  EXPECT_EQ(error(in, env),
            "npm: npm_config_registry says https://env.example/, but this destination has no registry set, which "
            "means https://registry.npm.example/. Nothing was published. Pick one: set \"registry\" on the "
            "destination to the project's address, or change npm_config_registry.");
  testkit::write_file(root / "package.json",
                      R"({"name":"tool","publishConfig":{"registry":"https://registry.npm.example"}})");
  EXPECT_EQ(npm::steps(in, env).value().registry, kPublic) << "publishConfig comes first";

  // A disagreement is refused in this direction too: package.json names the public registry and
  // the destination another one.
  in.config.settings["registry"] = "https://mine.example/";
  EXPECT_EQ(error(in, env),
            "npm: publishConfig in package.json says https://registry.npm.example/, but this destination is set to "
            "https://mine.example/. Nothing was published. Pick one: set \"registry\" on the destination to the "
            "project's address, or change publishConfig in package.json.");
  package(root, "tool");
  // With publishConfig gone, the variable and the home file still name other registries. Success
  // shows that a registry set on the destination is held against the project's own files and not
  // against these two.
  EXPECT_EQ(npm::steps(in, env).value().registry, "https://mine.example/") << "home and environment not consulted";

  // An unreadable home file is no failure.
  fs::remove(home / ".npmrc");
  // A folder under the file's name cannot be read as a file whoever runs the tests, whereas
  // permission bits would not stop root.
  fs::create_directories(home / ".npmrc");
  // The project's .npmrc is treated differently: there an unreadable file is an error.
  EXPECT_EQ(npm::steps(input(), npm::Environment{std::nullopt, home}).value().registry, kPublic);
}

TEST_F(Npm, WithoutAPublicRegistryOnlyAnOwnRegistryWorks) {
  package(root, "tool");
  // Takes back what the fixture's constructor set, so for the rest of this test no public registry
  // is known.
  pl::publish::hosts::set_npm_public_for_tests(std::nullopt);
  // The package is complete, so the missing public address is what stops it, and it is reported in
  // the words for a missing npm.
  EXPECT_EQ(error(input(), none), "npm is not installed (or not on PATH)");
  EXPECT_TRUE(npm::lacks_registry(input().config));
  // Readiness says so as a missing npm, even when the program itself is there.
  auto secrets = pl::secrets::Secrets::memory();
  // Points npm at a program that exists, so an npm entry in the missing list can come from nothing
  // but the unknown registry.
  auto config = input({{"tool_path.npm", "/bin/true"}}).config;
  const auto npm_missing = [&] {
    auto missing = pl::publish::setup_status_checked(npm::make()->info(), config, secrets).missing;
    return std::any_of(missing.begin(), missing.end(), [](const auto& r) { return r.key == "npm"; });
  };
  EXPECT_TRUE(npm_missing());
  // A registry on the destination is enough to clear the entry; the public address is still
  // unknown at this point.
  config.settings["registry"] = "https://npm.corp.example/";
  EXPECT_FALSE(npm_missing());
  auto in = input({{"registry", "https://npm.corp.example"}});
  EXPECT_FALSE(npm::lacks_registry(in.config));
  auto plan = npm::make()->plan(in).value();
  // The note leaves out the public registry's host, which GoldenPlans shows in brackets, because
  // there is none to name here.
  EXPECT_EQ(plan.notes[1], "npm.corp.example is not the public npm registry. Publish there only if you run or trust it.");
}

TEST_F(Npm, CommandLines) {
  auto in = input({{"tool_path.npm", "/opt/npm"}}, "2.0.0-rc.1");
  // Filled in by hand, so the command builders are tested apart from steps() and no package folder
  // is needed.
  npm::Steps st{"@acme/tool", "https://r.example/", "pkg", "@acme", "/p/tool-2.0.0-rc.1.tgz"};
  auto view = npm::view_cmd(in, st, std::nullopt);
  EXPECT_EQ(view.program, "/opt/npm");
  EXPECT_EQ(view.cwd, "pkg");
  // Without a private configuration file the command gets no NPM_TOKEN either; the two go
  // together.
  EXPECT_TRUE(view.env.empty());
  // The scope's registry is passed beside --registry because npm prefers a scoped setting to the
  // general one. Without it, an @acme:registry line in some .npmrc could send the request to
  // another host.
  EXPECT_EQ(joined(view.args), "view @acme/tool@2.0.0-rc.1 version --registry https://r.example/ "
                               "--@acme:registry=https://r.example/");
  // npm treats a new scoped package as restricted unless told otherwise, hence --access public.
  // The tag rc is given explicitly because a publish without a tag would go to latest.
  EXPECT_EQ(joined(npm::publish_cmd(in, st, "/s/.npmrc").args),
            "publish /p/tool-2.0.0-rc.1.tgz --tag rc --access public --userconfig /s/.npmrc --registry "
            "https://r.example/ --@acme:registry=https://r.example/");
  in.config.settings["access"] = "restricted";
  // With no scope and no tarball their arguments disappear. The access setting is still passed on,
  // although the package is unscoped, because it was set explicitly.
  st = npm::Steps{"tool", "https://r.example/", "", std::nullopt, std::nullopt};
  in.version = "1.0.0";
  EXPECT_EQ(joined(npm::publish_cmd(in, st, std::nullopt).args),
            "publish --tag latest --access restricted --registry https://r.example/");
}

TEST_F(Npm, GoldenPlans) {
  struct Case {
    std::string name;
    std::string package;
    std::map<std::string, std::string> settings;
    std::string version;
    std::string publish_args;
    // True where the plan passes NPM_TOKEN: on the public registry, and on another registry when
    // the destination names an account.
    bool masked;
    std::vector<std::string> notes;
  };
  const std::string last =
      "npm never lets the same version be published twice; after 72 hours it cannot be unpublished. With no token "
      "in Accounts npm uses its own login (npm login) and config.";
  const std::string goes = "The npm token goes to registry.npm.example and nowhere else.";
  // The notes are compared as a whole list, so their order counts: where the token or package
  // goes, then what is special about the access, version or registry, and last the warning about
  // versions being final.
  const std::vector<Case> cases = {
      {"plain",
       "tool",
       {},
       "1.2.0",
       "publish --tag latest --userconfig (private temporary .npmrc) --registry https://registry.npm.example/",
       true,
       {goes, last}},
      {"scoped",
       "@acme/tool",
       {},
       "1.2.0",
       "publish --tag latest --access public --userconfig (private temporary .npmrc) --registry "
       "https://registry.npm.example/ --@acme:registry=https://registry.npm.example/",
       true,
       {goes,
        "@acme/tool is a scoped package: it is published as public, so anyone can install it. Set \"access\" to "
        "restricted for a private package (needs a paid npm plan).",
        last}},
      {"restricted",
       "@acme/tool",
       {{"access", "restricted"}},
       "1.2.0",
       "publish --tag latest --access restricted --userconfig (private temporary .npmrc) --registry "
       "https://registry.npm.example/ --@acme:registry=https://registry.npm.example/",
       true,
       {goes, "Published with access restricted (your setting).", last}},
      {"prerelease",
       "tool",
       {},
       "2.0.0-rc.1",
       "publish --tag rc --userconfig (private temporary .npmrc) --registry https://registry.npm.example/",
       true,
       {goes, "2.0.0-rc.1 is a prerelease version, so it goes out as a beta, not as the latest stable release.",
        "Installs get 2.0.0-rc.1 only with npm install tool@rc; plain npm install still gets the latest stable "
        "version.",
        last}},
      {"own registry, no account",
       "tool",
       {{"registry", "http://127.0.0.1:4873"}},
       "1.2.0",
       "publish --tag latest --registry http://127.0.0.1:4873/",
       false,
       {"The package goes to 127.0.0.1:4873 with npm's own sign in: the stored npm token is not sent there. To use a "
        "stored one, name an account on the destination.",
        "127.0.0.1:4873 is not the public npm registry (registry.npm.example). Publish there only if you run or "
        "trust it.",
        last}},
      {"own registry, an account",
       "tool",
       {{"registry", "https://npm.corp.example/"}, {"account", "work"}},
       "1.2.0",
       "publish --tag latest --userconfig (private temporary .npmrc) --registry https://npm.corp.example/",
       true,
       {"The npm token goes to npm.corp.example and nowhere else.",
        "npm.corp.example is not the public npm registry (registry.npm.example). Publish there only if you run or "
        "trust it.",
        last}},
  };
  for (const auto& c : cases) {
    // Removes the previous case's package, so that each plan is made from its own package.json
    // alone.
    fs::remove_all(root);
    package(root, c.package);
    // The prerelease case still has 1.2.0 in package.json, so the plan's version comes from the
    // input and not from the file.
    auto plan = npm::make()->plan(input(c.settings, c.version));
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().display();
    EXPECT_EQ(plan->title, "Publish " + c.package + "@" + c.version + " to npm") << c.name;
    EXPECT_EQ(plan->destination, "npm");
    ASSERT_EQ(plan->steps.size(), 3u);
    const std::string host = c.settings.contains("registry") ? pl::publish::common::host_of(c.settings.at("registry"))
                                                             : "registry.npm.example";
    EXPECT_EQ(plan->steps[0].description, "Check whether " + c.package + "@" + c.version + " is already on " + host);
    // The table has two versions, so anything but 1.2.0 is taken to be the release candidate with
    // the tag rc. A case with a third version would need this expectation changed here and in the
    // checks of the last step.
    EXPECT_EQ(plan->steps[1].description, "Publish " + c.package + "@" + c.version + " to " + host +
                                              " with the dist-tag \"" + (c.version == "1.2.0" ? "latest" : "rc") + "\"");
    EXPECT_EQ(joined(plan->steps[1].command->args), c.publish_args) << c.name;
    EXPECT_EQ(plan->steps[2].description, "Or, when " + c.package + "@" + c.version + " is on " + host +
                                              " already, point its dist-tag \"" +
                                              (c.version == "1.2.0" ? "latest" : "rc") + "\" at it");
    // Compares the beginning only; the registry and configuration arguments after it depend on the
    // case, and publish_args covers them for the publish step.
    EXPECT_TRUE(joined(plan->steps[2].command->args)
                    .starts_with(fmt::format("dist-tag add {}@{} {}", c.package, c.version,
                                             c.version == "1.2.0" ? "latest" : "rc")))
        << c.name;
    const std::map<std::string, std::string> env =
        c.masked ? std::map<std::string, std::string>{{"NPM_TOKEN", "••••"}} : std::map<std::string, std::string>{};
    // All the steps must carry the same environment, the check and the tag move as well as the
    // publish, so none of them runs under a different sign-in.
    for (const auto& s : plan->steps) EXPECT_EQ(s.command->env, env) << c.name;
    EXPECT_EQ(plan->notes, c.notes) << c.name;
    EXPECT_TRUE(plan->irreversible);
    // Empty because these inputs have no tarball among their artifacts; npm packs the folder
    // itself.
    EXPECT_TRUE(plan->files.empty());
  }
}

// What the publish history tells the person before a publish: a version
// sent to this destination before gets its tag back; a prerelease to a
// destination never sent to may become npm's latest.
TEST_F(Npm, RequestNotesFromThePublishHistory) {
  auto ctx = *pl::Context::open_for_tests(t / "store");
  package(root, "tool");
  // Without a url the record counts by its label alone. A url lets a case place the publish on a
  // particular registry.
  const auto line = [](std::string label, std::string version, std::optional<std::string> url = std::nullopt) {
    pl::publish::history::PublishRecord r;
    r.at = "2026-01-01T00:00:00Z";
    r.destination = std::move(label);
    r.version = std::move(version);
    r.ok = true;
    r.url = std::move(url);
    return r;
  };
  const std::string first =
      "If tool is new on registry.npm.example, npm makes this first version its latest too, whatever its dist-tag: "
      "plain npm install gets 2.0.0-rc.1 until a stable version is published.";
  struct Case {
    std::vector<pl::publish::history::PublishRecord> history;
    std::string version;
    std::vector<std::string> notes;
  };
  // After 1.1.0 went out, a prerelease gets no note, because the package is no longer new there
  // and its latest is already taken. 1.2.0 after 1.2.0 gets the note about latest moving.
  const Case cases[] = {
      {{}, "2.0.0-rc.1", {first}},
      {{}, "1.2.0", {}},
      {{line("npm", "1.2.0")}, "1.2.0", {"1.2.0 is on registry.npm.example already; latest moves to it."}},
      {{line("npm", "1.1.0")}, "1.2.0", {}},
      {{line("npm", "1.1.0")}, "2.0.0-rc.1", {}},
      // Another destination, or one of the same label on another registry, is not this one.
      {{line("Other", "1.2.0")}, "2.0.0-rc.1", {first}},
      {{line("npm", "2.0.0-rc.1", "http://127.0.0.1:4873/tool")}, "2.0.0-rc.1", {first}},
  };
  for (const Case& c : cases) {
    // Writes the whole history document, so each case replaces the records of the one before.
    ASSERT_TRUE(ctx.store.put_doc("tool", pl::publish::history::kDocument, c.history));
    EXPECT_EQ(npm::make()->request_notes(ctx, input({}, c.version), pl::approvals::Requester::cli), c.notes)
        << c.version << " after " << c.history.size();
  }
}

TEST_F(Npm, TheDefaultAccountOnlyOnThePublicRegistry) {
  package(root, "@acme/tool");
  // " Default " has spaces and a capital on purpose: it must still be recognised as the default
  // account, whose token belongs to the public registry.
  auto in = input({{"registry", "https://npm.corp.example"}, {"account", " Default "}});
  const std::string refused =
      "No npm token was sent to https://npm.corp.example/: a token saved for the public registry goes only there. "
      "Save one for this registry with `portlark accounts set npm:token --account NAME`, then set account=NAME on the "
      "destination.";
  EXPECT_EQ(npm::make()->plan(in).error().display(), refused);
  // The same refusal comes from check_account() itself, here given the registry already in its
  // final form.
  EXPECT_EQ(npm::check_account(in.config, "https://npm.corp.example/").error().display(), refused);
  // On the public registry the default account is accepted, whether the address is left out or
  // spelled out as in the next line.
  EXPECT_TRUE(npm::make()->plan(input({{"account", "default"}})));
  EXPECT_TRUE(npm::make()->plan(input({{"registry", std::string(kPublic)}, {"account", "default"}})));

  // The package's page: npm's website for the public registry, else the registry's own document.
  npm::Steps st{"@acme/tool", std::string(kPublic), "", "@acme", std::nullopt};
  // The website's address keeps the slash of the scoped name and ends in the version. The
  // registry's document covers the whole package, so the address below has no version and encodes
  // the slash.
  EXPECT_EQ(npm::package_page(st, "1.2.0"), "https://npm.example/package/@acme/tool/v/1.2.0");
  st.registry = "https://npm.corp.example/";
  EXPECT_EQ(npm::package_page(st, "1.2.0"), "https://npm.corp.example/@acme%2ftool");
}

TEST_F(Npm, PlanRefusals) {
  package(root, "tool");
  // The account is what brings a stored token into play. Over plain http it could be read on the
  // way, so the plan is refused before anything runs.
  auto bad = npm::make()->plan(input({{"registry", "http://npm.corp.example/"}, {"account", "work"}}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(),
            "npm: http://npm.corp.example/ is plain http, so the stored npm token is not sent there. Use an https "
            "address (plain http only on this machine).");
  // Without a token it goes, as npm's own sign-in decides; on this machine a token may go too.
  EXPECT_TRUE(npm::make()->plan(input({{"registry", "http://npm.corp.example/"}})));
  for (std::string local : {"http://localhost:4873/", "http://127.0.0.2:4873/", "http://[::1]:4873/"})
    EXPECT_TRUE(npm::make()->plan(input({{"registry", local}, {"account", "work"}}))) << local;
  // # separates the secret from the account in names such as npm:token#work, so an account name
  // that holds one is refused.
  EXPECT_FALSE(npm::make()->plan(input({{"account", "bad#name"}})));

  testkit::write_file(root / "tool-1.2.0.tgz", "tarball");
  auto in = input();
  in.artifacts.push_back(pl::model::Artifact{root / "tool-1.2.0.tgz", "tarball", pl::model::Platform::cli, 7, {}});
  auto plan = npm::make()->plan(in).value();
  // With a tarball among the artifacts the plan lists the file that goes out, and npm gets its
  // path right after publish instead of packing the folder.
  EXPECT_EQ(plan.files, std::vector<std::string>{(root / "tool-1.2.0.tgz").string()});
  EXPECT_EQ(plan.steps[1].command->args[1], (root / "tool-1.2.0.tgz").string());
}

}  // namespace
