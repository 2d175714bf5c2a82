// The one check of destination setting values as they are set, alone and on
// the road every front end saves through (the kind's own rule is asked from
// the window's tests, which have the scripted kind).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pl/flow/destinations.hpp"
#include "pl/flow/setting_check.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/settings.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace dest = pl::flow::destinations;
using pl::model::DestinationConfig;

DestinationConfig of(std::string kind) { return dest::config(kind, "", {}); }

template <class R>
std::string refusal(const R& s) {
  if (s) return "";
  EXPECT_TRUE(dest::is_refused_setting(s.error())) << s.error().display();
  return s.error().display();
}

TEST(SettingCheck, KeysValuesAndTheKindsOwnRule) {
  const std::string server = dest::known_settings_text("server");
  const std::string one_line = "; a setting is one line without control characters.";
  struct Case {
    std::string kind, key, value, refusal;
  };
  for (const Case& c : std::vector<Case>{
           {"server", "port", "2222", ""},
           {"server", "prot", "2222",
            "prot is not a setting of Your server (rsync or scp). Did you mean port? Its settings are " + server + "."},
           {"server", "colour", "red", "colour is not a setting of Your server (rsync or scp). Its settings are " +
                                           server + "."},
           {"homebrew", "typ", "cask", fmt::format("typ is not a setting of Homebrew tap. Did you mean type? Its "
                                                   "settings are {}.",
                                                   dest::known_settings_text("homebrew"))},
           // Read by every kind, or only by tests (refused to agents and files on their own road).
           {"server", "tool_path.rsync", "/usr/bin/rsync", ""},
           {"server", "known_hosts_file", "/tmp/k", ""},
           {"server", "key_path", "x\n-oProxyCommand=touch /tmp/P", "The value of key_path holds a line break (U+000A)" + one_line},
           {"server", "host", "a\tb", "The value of host holds a tab (U+0009)" + one_line},
           {"server", "host", "a\rb", "The value of host holds a carriage return (U+000D)" + one_line},
           {"server", "host", "a\x1b[31mb", "The value of host holds an escape character (U+001B)" + one_line},
           {"server", "host", "a\x7f", "The value of host holds the control character U+007F" + one_line},
           {"server", "path", "/srv/\u2028x", "The value of path holds a line separator (U+2028)" + one_line},
           {"server", "path", "/srv/\xc2\x85", "The value of path holds a next-line character (U+0085)" + one_line},
           {"server", "path", "/srv/\xff", "The value of path is not UTF-8 text."},
           {"server", "path", "/srv/\u202egpj.exe", "The value of path holds a bidirectional control (U+202E)" + one_line},
           {"server", "user", "deploy\u2069", "The value of user holds a bidirectional control (U+2069)" + one_line},
           // npm takes two words for its access.
           {"npm", "access", "restricted", ""},
           {"npm", "access", " public ", ""},
           {"npm", "access", "sometimes", "The value of access is public or restricted, not \"sometimes\"."},
           {"server", "path", "/" + std::string(4095, 'p'), ""},
           {"server", "path", "/" + std::string(4096, 'p'),
            "The value of path is 4097 bytes; a setting holds at most 4 KiB."},
           {"server", "po\nrt", "22", "A setting's name holds a line break (U+000A); a name is one word, such as port."},
           // A list of lines: line breaks and tabs are part of it, nothing else.
           {"command", "commands", "make\n\tmake install\r\n", ""},
           {"command", "commands", "make \x1b", "The value of commands holds an escape character (U+001B); its lines "
                                                "cannot hold control characters."},
           {"command", "commands", std::string(5000, 'm'), ""},
           {"command", "commands", std::string(65537, 'm'),
            "The value of commands is 65537 bytes; a setting holds at most 64 KiB."},
       })
    EXPECT_EQ(refusal(dest::check_setting(of(c.kind), c.key, c.value)), c.refusal) << c.kind << " " << c.key;
}

// Keys that only tests set are accepted from the tests' own roads but never
// offered to a person: not in a kind's list of settings, not as a guess.
TEST(SettingCheck, TestOnlyKeysAreNeverOfferedToAPerson) {
  for (const auto& info : pl::publish::registry::all()) {
    const std::string listed = dest::known_settings_text(info.kind);
    for (std::string_view key : pl::publish::settings::kTestOnly)
      EXPECT_EQ(listed.find(key), std::string::npos) << info.kind << " lists " << key;
  }
  struct Case {
    std::string kind, typed;
  };
  for (const Case& c : std::vector<Case>{{"server", "ssh_di"},
                                         {"server", "known_host_file"},
                                         {"chrome-web-store", "api_bas"},
                                         {"chrome-web-store", "token_ur"},
                                         {"chrome-web-store", "poll_second"},
                                         {"github-releases", "create_rep"}}) {
    const std::string said = refusal(dest::check_setting(of(c.kind), c.typed, "x"));
    EXPECT_EQ(said.find("Did you mean"), std::string::npos) << said;
    for (std::string_view key : pl::publish::settings::kTestOnly)
      EXPECT_EQ(said.find(key), std::string::npos) << said;
  }
}

struct SettingCheckSaved : ::testing::Test {
  testkit::TempDir t;
  pl::Context ctx = *pl::Context::open_for_tests(t / "store");

  void SetUp() override {
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = t.path();
    p.added = "2024-01-01T00:00:00Z";
    p.destinations = {dest::config("server", "Web", {{"host", "example.com"}, {"path", "/srv"}, {"legacy", "a\nb"}})};
    ASSERT_TRUE(ctx.store.save_product(p));
  }
  std::vector<DestinationConfig> stored() { return ctx.store.product("demo")->destinations; }
};

TEST_F(SettingCheckSaved, EveryRoadRefusesBeforeSavingAndOldValuesAreNotAskedAgain) {
  const auto before = stored();
  const std::string prot = "prot is not a setting of Your server (rsync or scp). Did you mean port?";
  // Typed changes (the command line and MCP), a whole destination (the window), an add.
  EXPECT_TRUE(refusal(dest::change_destination_noted(ctx, "demo", 0, {{"prot", "2222"}}, false)).starts_with(prot));
  EXPECT_TRUE(refusal(dest::change_destination_noted(ctx, "demo", 0, {{"port", "22\n"}, {"user", "a\nb"}}, true))
                  .starts_with("The value of user holds a line break"));
  auto whole = before[0];
  whole.settings["key_path"] = std::string(5000, 'k');
  EXPECT_EQ(refusal(dest::put_destination_noted(ctx, "demo", 0, whole, false)),
            "The value of key_path is 5000 bytes; a setting holds at most 4 KiB.");
  EXPECT_EQ(refusal(dest::put_destination_noted(ctx, "demo", std::nullopt, whole, false)),
            "The value of key_path is 5000 bytes; a setting holds at most 4 KiB.");
  EXPECT_EQ(stored(), before);

  // A value saved before the check existed does not stop a change of another one.
  auto changed = dest::change_destination_noted(ctx, "demo", 0, {{"port", "2222"}}, false);
  ASSERT_TRUE(changed) << changed.error().display();
  EXPECT_EQ(stored()[0].settings.at("port"), "2222");
  EXPECT_EQ(stored()[0].settings.at("legacy"), "a\nb");
}

}  // namespace
