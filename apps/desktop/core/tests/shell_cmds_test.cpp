// The window's settings, product, job, approval, secret, tool and link commands
// on a temporary store with secrets in memory.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "fake_host.hpp"
#include "pl/desktop/settings.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/jobs/record.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"

namespace {

using namespace desktoptest;
namespace desktop = pl::desktop;
namespace fs = std::filesystem;

constexpr const char* kDefaults =
    R"({"theme":"system","welcomed":0,"guide_dismissed":false,"notifications":true,"agent_launch":{}})";
constexpr const char* kP8 = "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n";

std::string envelope(const desktop::Answer& a) { return pl::json::to_compact(a.envelope()); }

std::vector<std::string> set_aside(const fs::path& root) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(root))
    if (e.path().filename().string().starts_with("settings.json.bad-")) out.push_back(e.path().filename().string());
  return out;
}

TEST(Settings, ReadsTolerantly) {
  struct Case {
    std::string stored, answer;
  };
  const std::string rest = R"("guide_dismissed":false,"notifications":true,"agent_launch":{})";
  const Case cases[] = {
      {R"({"welcomed":true,"activity_keep_days":30,"mode":"x"})",
       R"({"theme":"system","welcomed":1,)" + rest + R"(,"activity_keep_days":30})"},
      {R"({"welcomed":4294967295,"theme":"dark"})", R"({"theme":"dark","welcomed":4294967295,)" + rest + "}"},
      {R"({"welcomed":-3})", kDefaults},
      {R"({"welcomed":3.0})", kDefaults},
      {R"({"welcomed":4294967296})", kDefaults},
      {R"({"welcomed":"x","theme":"Dark"})", kDefaults},
      {R"({"welcomed":false,"theme":null,"notifications":"x","guide_dismissed":1})", kDefaults},
      {R"({"agent_launch":{"b":{"model":"m"},"a":5}})", kDefaults},
      {R"({"zed":1,"agent_launch":{"codex":{"mode":"plan","model":"o"},"claude":{}}})",
       R"({"theme":"system","welcomed":0,"guide_dismissed":false,"notifications":true,"agent_launch":{)"
       R"("claude":{"model":null,"effort":null,"mode":null},"codex":{"model":"o","effort":null,"mode":"plan"}},"zed":1})"},
  };
  for (const auto& c : cases) {
    Started s;
    testkit::write_file(s.dir / "store/settings.json", c.stored);
    EXPECT_EQ(text_of(s.call("get_settings")), c.answer) << c.stored;
    EXPECT_TRUE(set_aside(s.dir / "store").empty()) << c.stored;
  }
}

TEST(Settings, AnUnreadableDocumentIsSetAsideAndTheDefaultsAnswer) {
  for (const char* stored : {"[]", "not json", R"({"theme":"dark","theme":"light"})"}) {
    Started s;
    testkit::write_file(s.dir / "store/settings.json", stored);
    auto a = s.call("get_settings");
    EXPECT_EQ(envelope(a), std::string(R"({"ok":)") + kDefaults + "}") << stored;
    EXPECT_FALSE(fs::exists(s.dir / "store/settings.json")) << stored;
    auto moved = set_aside(s.dir / "store");
    ASSERT_EQ(moved.size(), 1u) << stored;
    EXPECT_EQ(testkit::read_file(s.dir / "store" / moved[0]), stored);
  }
  Started none;
  EXPECT_EQ(text_of(none.call("get_settings")), kDefaults);
  EXPECT_FALSE(fs::exists(none.dir / "store/settings.json"));
}

TEST(Settings, SavingKeepsWhatChangedElsewhereSinceThePageRead) {
  Started s;
  const fs::path file = s.dir / "store/settings.json";
  testkit::write_file(file, R"({"welcomed":true,"activity_keep_days":30,"mode":"x"})");
  auto page = *pl::json::parse_value(text_of(s.call("get_settings")));
  // The command line changes a library key after the page read the settings.
  testkit::write_file(file, R"({"welcomed":1,"activity_keep_days":7,"build_idle_minutes":5})");
  page["theme"] = "dark";
  page["mode"] = "y";
  page["agent_launch"] = *pl::json::parse_value(R"({"z":{"effort":"high"},"a":{"model":"m"}})");
  pl::json::Object args;
  args["settings"] = page;
  auto saved = s.call("set_settings", pl::json::to_compact(pl::json::Value(args)));
  const std::string written =
      R"({"theme":"dark","welcomed":1,"guide_dismissed":false,"notifications":true,"agent_launch":{)"
      R"("a":{"model":"m","effort":null,"mode":null},"z":{"model":null,"effort":"high","mode":null}},)"
      R"("activity_keep_days":7,"build_idle_minutes":5})";
  EXPECT_EQ(envelope(saved), std::string(R"({"ok":)") + written + "}");
  EXPECT_EQ(pl::json::to_compact(*pl::json::parse_value(testkit::read_file(file))), written);
  EXPECT_EQ(text_of(s.call("get_settings")), written);

  EXPECT_EQ(text_of(s.call("set_settings", R"({"settings":[]})")),
            "invalid args `settings` for command `set_settings`: invalid type: sequence, expected struct AppSettings");
}

TEST(Settings, ABrokenLibraryTouchesNothing) {
  Started s(/*broken=*/true);
  for (auto [cmd, args] : {std::pair{"get_settings", "{}"}, {"set_settings", R"({"settings":{}})"},
                           {"list_jobs", "{}"}, {"secret_accounts", "{}"}, {"cancel_job", R"({"id":"x"})"}})
    EXPECT_TRUE(text_of(s.call(cmd, args)).starts_with("Portlark could not open its library: ")) << cmd;
}

TEST(Jobs, LimitsEmptyLogsAndUnknownIds) {
  Started s;
  auto& ctx = *s.app->core().ctx();
  for (int i = 0; i < 230; ++i) {
    pl::jobs::JobRecord r;
    r.id = fmt::format("{}-{:08x}", 1000 + i, i);
    r.product_id = i % 2 ? "odd" : "even";
    r.title = "t";
    r.state = pl::jobs::JobState::succeeded;
    r.created = fmt::format("2026-01-01T00:{:02}:{:02}Z", i / 60, i % 60);
    testkit::write_file(ctx.root() / "jobs" / (r.id + ".json"), pl::json::to_compact(r));
  }
  auto count = [&](std::string_view args) { return s.call("list_jobs", args).value.as_array()->size(); };
  EXPECT_EQ(count("{}"), 200u);
  EXPECT_EQ(count(R"({"limit":10000})"), 230u);
  EXPECT_EQ(count(R"({"limit":3})"), 3u);
  EXPECT_EQ(count(R"({"productId":"odd","limit":null})"), 115u);

  testkit::write_file(ctx.root() / "jobs/1000-00000000.log", "out a\nout b\n");
  EXPECT_EQ(envelope(s.call("job_log", R"({"id":"1000-00000000","max":1})")), R"({"ok":[{"stream":"stdout","text":"b"}]})");
  EXPECT_EQ(envelope(s.call("job_log", R"({"id":"1000-00000000","max":0})")), R"({"ok":[]})");
  EXPECT_EQ(envelope(s.call("job_log", R"({"id":"1001-00000001"})")), R"({"ok":[]})");
  EXPECT_EQ(envelope(s.call("job_log", R"({"id":"nonsense","max":9000})")), R"({"ok":[]})");
  EXPECT_EQ(envelope(s.call("cancel_job", R"({"id":"1-deadbeef"})")), R"({"ok":false})");
  EXPECT_EQ(envelope(s.call("list_approvals")), R"({"ok":[]})");
  EXPECT_EQ(envelope(s.call("list_approvals", R"({"onlyPending":false})")), R"({"ok":[]})");
  EXPECT_EQ(envelope(s.call("remove_product", R"({"id":"ghost"})")), R"({"err":"not found: product ghost"})");
}

TEST(Guards, AddressesAndPaths) {
  const std::string refused(desktop::kOnlyWebAddresses);
  const std::pair<std::string, std::string> urls[] = {
      {"  https://a.b  ", "https://a.b"},
      {"http://x", "http://x"},
      {"\u3000https://a.b/p?q=1\n", "https://a.b/p?q=1"},
      {"https://", refused},
      {"HTTPS://x", refused},
      {"ftp://x", refused},
      {"mailto:x", refused},
      {"https://a b", refused},
      {"https://a\u00a0b", refused},
      {"https://a\u0007b", refused},
      {"https://a\x7f" "b", refused},
      {"https://a\u0085b", refused},
      {"https://a\u009bb", refused},
      {"https://a\u2028b", refused},
  };
  for (const auto& [url, want] : urls) {
    auto r = desktop::check_url(url);
    EXPECT_EQ(r ? *r : r.error(), want) << url;
  }

  testkit::TempDir t;
  testkit::write_file(t / "f", "x");
  fs::create_symlink(t / "gone", t / "dangling");
  const std::pair<std::string, std::string> paths[] = {
      {"rel", "That is not a full path."},
      {"", "That is not a full path."},
      {(t / "f").string(), (t / "f").string()},
      {(t / "dangling").string(), (t / "dangling").string() + " no longer exists."},
      {(t / "none").string(), (t / "none").string() + " no longer exists."},
  };
  for (const auto& [path, want] : paths) {
    auto r = desktop::check_reveal(path);
    EXPECT_EQ(r ? *r : r.error(), want) << path;
  }
}

// The page names what the file manager shows, so only the library's own places go.
TEST(Links, RevealsOnlyPlacesTheLibraryKnows) {
  testkit::TempDir t;
  auto ctx = pl::Context::open_for_tests(t / "store");
  ASSERT_TRUE(ctx) << ctx.error().display();
  pl::model::Product product;
  product.id = "app";
  product.name = "App";
  product.root = t / "app";
  product.added = "2026-01-01T00:00:00Z";
  ASSERT_TRUE(ctx->store.save_product(product));
  testkit::write_file(t / "app/dist/App.zip", "x");
  testkit::write_file(t / "store/reports/r.txt", "x");
  testkit::write_file(t / "out/App-1.0.tar.gz", "x");
  testkit::write_file(t / "out/other.txt", "x");
  testkit::write_file(t / "elsewhere/secret.txt", "x");
  fs::create_symlink(t / "elsewhere", t / "app/escape");
  pl::jobs::JobRecord job;
  job.id = "1700000000-00000001";
  job.product_id = "app";
  job.kind = pl::jobs::JobKind::package;
  job.title = "Package";
  job.state = pl::jobs::JobState::succeeded;
  job.created = "2024-01-01T00:00:00Z";
  job.artifacts.push_back({t / "out/App-1.0.tar.gz", "tar.gz", pl::model::Platform::linux, 1, std::nullopt});
  testkit::write_file(t / "store/jobs" / (job.id + ".json"), pl::json::to_compact(job));

  const std::string refused(desktop::kNotKnownPlace);
  const std::pair<fs::path, std::string> paths[] = {
      {t / "app", ""},
      {t / "app/dist/App.zip", ""},
      {t / "store/reports/r.txt", ""},
      {t / "store/jobs", ""},
      {t / "out/App-1.0.tar.gz", ""},
      {t / "out", ""},  // the folder a package went into
      {t / "out/other.txt", refused},
      {t / "elsewhere", refused},
      {t / "app/escape/secret.txt", refused},  // a link in a product's folder that leads out of it
      {"/etc", refused},
      {t / "gone", (t / "gone").string() + " no longer exists."},
  };
  for (const auto& [path, want] : paths) {
    auto r = desktop::check_known_place(*ctx, path.string());
    EXPECT_EQ(r ? "" : r.error(), want) << path;
  }
}

TEST(Secrets, ChecksNamesAndCredentialsBeforeStoring) {
  Started s;
  const std::string name = "Use a name like github:token (letters, digits, dots and dashes, parts split by a colon).";
  EXPECT_EQ(envelope(s.call("set_secret", R"({"account":"github:token","value":"   "})")), R"({"err":"empty secret"})");
  EXPECT_TRUE(text_of(s.call("set_secret", R"({"account":"asc:key_p8","value":"   "})"))
                  .starts_with("That is not an App Store Connect key: a .p8 file holds a"));
  EXPECT_EQ(text_of(s.call("set_secret", R"({"account":"github token","value":"t"})")), name);
  EXPECT_EQ(text_of(s.call("set_secret", R"({"account":"github","value":"t"})")), name);
  EXPECT_EQ(text_of(s.call("delete_secret", R"({"account":"github"})")), name);
  EXPECT_EQ(envelope(s.call("secret_accounts")), R"({"ok":[]})");

  EXPECT_EQ(envelope(s.call("set_secret", R"({"account":"asc:key_id","value":" ABC123 "})")), R"({"ok":null})");
  EXPECT_EQ(envelope(s.call("set_secret", R"({"account":"github:token#work","value":"t"})")), R"({"ok":null})");
  EXPECT_EQ(envelope(s.call("set_secret", R"({"account":"github:token","value":"t"})")), R"({"ok":null})");
  EXPECT_EQ(envelope(s.call("plain_values", R"({"accounts":["github:token","asc:key_id","bad name","asc:issuer"]})")),
            R"({"ok":{"asc:key_id":"ABC123"}})");
  EXPECT_EQ(envelope(s.call("secret_accounts")), R"({"ok":["asc:key_id","github:token","github:token#work"]})");
  EXPECT_EQ(envelope(s.call("delete_secret", R"({"account":"asc:key_id"})")), R"({"ok":null})");
  EXPECT_EQ(envelope(s.call("plain_values", R"({"accounts":["asc:key_id"]})")), R"({"ok":{}})");
}

// The key that seals the person's yeses is out of the page's reach: set,
// set from a file and delete refuse its names, and the list never shows it.
TEST(Secrets, TheSealKeysNamesAreRefused) {
  Started s;
  const std::string refused =
      "Names beginning with approvals-key: are kept for the key that seals your yeses: Portlark makes it itself, and "
      "nothing else may set, read or remove it.";
  const std::string account = "approvals-key:0123456789abcdef0123456789abcdef";
  testkit::TempDir t;
  testkit::write_file(t / "key", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  EXPECT_EQ(text_of(s.call("set_secret", R"({"account":")" + account + R"(","value":"made-up"})")), refused);
  EXPECT_EQ(text_of(s.call("set_secret_from_file",
                           R"({"account":")" + account + R"(","path":")" + (t / "key").string() + R"("})")),
            refused);
  EXPECT_EQ(text_of(s.call("delete_secret", R"({"account":")" + account + R"("})")), refused);
  EXPECT_EQ(envelope(s.call("plain_values", R"({"accounts":[")" + account + R"("]})")), R"({"ok":{}})");
  EXPECT_EQ(envelope(s.call("secret_accounts")), R"({"ok":[]})");
}

TEST(Secrets, CredentialFiles) {
  Started s;
  testkit::write_file(s.dir / "AuthKey_ABCDE12345.p8", kP8);
  testkit::write_file(s.dir / "big.p8", std::string(65537, 'A'));
  fs::create_directory(s.dir / "folder.p8");
  auto args = [&](std::string_view account, std::string_view file) {
    return fmt::format(R"({{"account":"{}","path":"{}"}})", account, (s.dir / file).string());
  };
  const std::string info = R"({"file_name":"AuthKey_ABCDE12345.p8","key_id":"ABCDE12345","client_email":null})";
  EXPECT_EQ(text_of(s.call("inspect_credential_file", args("asc:key_p8", "AuthKey_ABCDE12345.p8"))), info);
  EXPECT_EQ(envelope(s.call("secret_accounts")), R"({"ok":[]})");
  EXPECT_EQ(text_of(s.call("set_secret_from_file", args("asc:key_p8", "folder.p8"))), "folder.p8 is not a file.");
  EXPECT_EQ(text_of(s.call("set_secret_from_file", args("asc:key_p8", "big.p8"))),
            "big.p8 is too big to be a key (over 64 KB). Is it the right file?");
  EXPECT_EQ(text_of(s.call("set_secret_from_file", args("asc", "big.p8"))),
            "Use a name like github:token (letters, digits, dots and dashes, parts split by a colon).");
  EXPECT_EQ(envelope(s.call("secret_accounts")), R"({"ok":[]})");
  EXPECT_EQ(text_of(s.call("set_secret_from_file", args("asc:key_p8#work", "AuthKey_ABCDE12345.p8"))), info);
  EXPECT_EQ(envelope(s.call("secret_accounts")), R"({"ok":["asc:key_p8#work"]})");
  EXPECT_EQ(*s.app->core().ctx()->secrets.get("asc:key_p8#work").value(),
            "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----");

  Started broken(/*broken=*/true);
  testkit::write_file(broken.dir / "AuthKey_ABCDE12345.p8", kP8);
  EXPECT_EQ(text_of(broken.call("inspect_credential_file",
                                fmt::format(R"({{"account":"asc:key_p8","path":"{}"}})",
                                            (broken.dir / "AuthKey_ABCDE12345.p8").string()))),
            info);
}

TEST(Shell, ToolsNotesAndKeyChecks) {
  Started s;
  EXPECT_EQ(envelope(s.call("recovery_notes")), R"({"ok":[]})");
  auto tools = s.call("tool_statuses");
  ASSERT_TRUE(tools.ok);
  ASSERT_FALSE(tools.value.as_array()->empty());
  EXPECT_TRUE(tools.value.as_array()->front().find("name"));
  EXPECT_TRUE(s.call("tool_logins").value.as_array());
  EXPECT_EQ(text_of(s.call("check_key", R"({"account":"github"})")),
            "Use a name like github:token (letters, digits, dots and dashes, parts split by a colon).");
  auto checked = s.call("check_key", R"({"account":"github:token"})");
  ASSERT_TRUE(checked.ok) << text_of(checked);
  EXPECT_TRUE(checked.value.find("state")) << text_of(checked);
#if defined(__linux__)
  EXPECT_EQ(envelope(s.call("host_facts")),
            R"({"ok":{"mac":false,"this_computer":"this computer","keyring":"the keyring","file_manager":"the file manager",)"
            R"("trash":"the Trash","videos":"~/Videos","notarizes":false}})");
#endif
}

}  // namespace
