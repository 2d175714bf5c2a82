// portlark accounts end to end with memory secrets and a temporary store:
// values piped in and typed at a pseudo-terminal, key files, the refusals
// that come before anything is read, and the sign-in's checks.
#include <gtest/gtest.h>

#include "pl/model/host.hpp"
#include "testkit/pty.hpp"
#include "testkit/testkit.hpp"

namespace {

struct AccountsProgram : ::testing::Test {
  testkit::TempDir dir;
  testkit::FakeTools tools{dir / "home"};

  testkit::Env env() const {
    auto e = tools.env();
    e["PORTLARK_HOME"] = (dir / "store").string();
    e["PORTLARK_SECRETS"] = "memory";
    return e;
  }
  testkit::RunResult run(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
    return testkit::run_portlark(args, env(), input);
  }
};

TEST_F(AccountsProgram, ValuesNeverComeFromTheCommandLine) {
  for (std::vector<std::string> args : {std::vector<std::string>{"accounts", "set", "npm:token", "extra"},
                                        {"accounts", "set", "npm:token", "extra", "words"},
                                        {"accounts", "set", "asc:key_p8", "--file", "x.p8", "v"}}) {
    auto r = run(args, "piped\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The clipboard program of this machine (xclip -o, or wl-paste under Wayland), never pbpaste off a Mac.
    EXPECT_EQ(r.err, "A value is never taken as an argument (it would show in the process list and the shell "
                     "history). Leave it out and type it at the prompt, or pipe it in: " +
                         std::string(pl::model::clipboard_paste()) + " | portlark accounts set <key>.\n");
  }
}

// The key that seals the person's yeses cannot be set from a pipe (or a
// file), nor removed: one sentence, exit 1, nothing stored.
TEST_F(AccountsProgram, TheSealKeysNamesAreRefused) {
  const std::string refused =
      "Names beginning with approvals-key: are kept for the key that seals your yeses: Portlark makes it itself, and "
      "nothing else may set, read or remove it.\n";
  testkit::write_file(dir / "key", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  const std::string account = "approvals-key:0123456789abcdef0123456789abcdef";
  for (std::vector<std::string> args : {std::vector<std::string>{"accounts", "set", account},
                                        {"accounts", "set", account, "--file", (dir / "key").string()},
                                        {"accounts", "set", "Approvals-Key:x", "--account", "work"},
                                        {"accounts", "remove", account}}) {
    SCOPED_TRACE(args[1] + " " + args[2]);
    auto r = run(args, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refused);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "store" / "secret-index.json"));
}

TEST_F(AccountsProgram, PipedValues) {
  auto r = run({"accounts", "set", "zz:qq"}, "tok1234\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // Memory secrets end with the process, and the line says so.
  EXPECT_EQ(r.out,
            "Stored for this process only (PORTLARK_SECRETS=memory): zz:qq (default account). It is gone when this "
            "command ends.\nNote: zz:qq is not a key any destination uses, so nothing reads it. Remove it with: "
            "portlark accounts remove zz:qq\n");
  EXPECT_EQ(run({"accounts", "set", "env:NPM_TOKEN", "--account", "work"}, "v\n").out,
            "Stored for this process only (PORTLARK_SECRETS=memory): env:NPM_TOKEN for the work account. It is gone "
            "when this command ends.\n");
  for (const char* input : {"", "\n", "  \t\r\n", "\r\n"}) {
    auto empty = run({"accounts", "set", "zz:qq"}, input);
    EXPECT_EQ(empty.status, 1) << input;
    EXPECT_EQ(empty.err, "No value was given: pipe the value in, or run this in a terminal and type it at the prompt.\n");
  }
  // A key is one line: more than one, or a value past 4096 bytes, is refused
  // whole rather than stored cut.
  for (const std::string& input :
       {std::string("tok1234\nsecond\n"), std::string("tok1234\r\n\r\n"), std::string("tok\rmore"),
        std::string(4097, 'k') + "\n"}) {
    auto cut = run({"accounts", "set", "zz:qq"}, input);
    EXPECT_EQ(cut.status, 1) << input.substr(0, 20);
    EXPECT_EQ(cut.out, "");
    EXPECT_EQ(cut.err, input.size() > 4096
                           ? "The value piped in for zz:qq is longer than 4096 bytes, so nothing was stored. A key "
                             "that comes as a file is given with --file.\n"
                           : "The value piped in for zz:qq has more than one line, so nothing was stored: a key is one "
                             "line. A key that comes as a file is given with --file.\n");
  }
  EXPECT_EQ(run({"accounts", "set", "zz:qq"}, std::string(4096, 'k') + "\n").status, 0);
  auto twice = run({"accounts", "set", "npm:token#home", "--account", "work"}, "v\n");
  EXPECT_EQ(twice.err, "npm:token#home already names its account; drop --account work.\n");
  auto file_key = testkit::run_portlark({"accounts", "set", "asc:key_p8", "--account", "work"}, env(), std::nullopt);
  EXPECT_EQ(file_key.status, 1);
  EXPECT_EQ(file_key.err, "asc:key_p8 comes as a file: portlark accounts set asc:key_p8 --account work --file <path>.\n");
}

TEST_F(AccountsProgram, KeyFiles) {
  auto made = testkit::run_program(
      "/bin/sh", {"-c", "cd '" + dir.path().string() +
                            "' && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out AuthKey_ABCDE12345.p8 2>/dev/null"});
  ASSERT_EQ(made.status, 0);
  auto r = run({"accounts", "set", "asc:key_p8", "--file", (dir / "AuthKey_ABCDE12345.p8").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Stored for this process only (PORTLARK_SECRETS=memory): asc:key_p8 (default account) from "
            "AuthKey_ABCDE12345.p8. It is gone when this command ends.\n"
            "Key ID ABCDE12345 was taken from the file name and stored as asc:key_id.\n");
  testkit::write_file(dir / "not.json", "{}");
  auto wrong = run({"accounts", "set", "play:service_account_json", "--file", (dir / "not.json").string()});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_FALSE(wrong.err.empty());
}

TEST_F(AccountsProgram, TypedAtAHiddenPrompt) {
  auto typed = testkit::run_in_pty(testkit::programs::portlark, {"accounts", "set", "zz:qq", "--account", "work"},
                                   env(), {{"Value for zz:qq#work (hidden): ", "s3cr3t-value\n"}});
  EXPECT_EQ(typed.status, 0) << typed.err;
  EXPECT_NE(typed.screen.find("zz:qq for the work account."), std::string::npos) << typed.screen;
  EXPECT_EQ(typed.screen.find("s3cr3t-value"), std::string::npos) << typed.screen;
  EXPECT_TRUE(typed.echo_at_end);
  auto blank = testkit::run_in_pty(testkit::programs::portlark, {"accounts", "set", "zz:qq"}, env(),
                                   {{"Value for zz:qq (hidden): ", "   \n"}});
  EXPECT_EQ(blank.status, 1);
  EXPECT_EQ(blank.err, "No value was typed.\n");
  EXPECT_TRUE(blank.echo_at_end);
  // Ctrl+C at the prompt stops the program with 130, the terminal as it was.
  auto stopped = testkit::run_in_pty(testkit::programs::portlark, {"accounts", "set", "zz:qq"}, env(),
                                     {{"Value for zz:qq (hidden): ", "\x03"}});
  EXPECT_EQ(stopped.status, 130) << stopped.screen << stopped.err;
  EXPECT_TRUE(stopped.screen.ends_with("Stopped.\n")) << stopped.screen;
  EXPECT_TRUE(stopped.echo_at_end);
}

TEST_F(AccountsProgram, ListFindAndRemove) {
  auto list = run({"accounts"});
  EXPECT_EQ(list.status, 0);
  EXPECT_TRUE(list.out.ends_with("Remove: portlark accounts remove <key> [--account <name>].\n")) << list.out;
  EXPECT_NE(list.out.find("npm:token  npm access token: not stored  [npm]\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("pypi:token  PyPI API token: not stored  [PyPI]\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("crates:token  crates.io API token: not stored  [crates.io]\n"), std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("dockerhub:user  Docker ID: not stored  [Docker registry]\n"), std::string::npos) << list.out;
  auto json = run({"accounts", "--json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_NE(json.out.find("\"other\": []"), std::string::npos) << json.out;
  EXPECT_EQ(run({"accounts", "remove", "npm:token", "--account", "work"}).out,
            "Nothing is stored for npm:token for the work account.\n");
  auto netlify = run({"accounts", "find", "Netlify "});
  EXPECT_EQ(netlify.status, 1);
  EXPECT_EQ(netlify.err, "There is nothing to find for \"Netlify\". It works for: netlify, vercel, cloudflare.\n");
  auto vercel = run({"accounts", "find", "vercel", "--json"});
  EXPECT_EQ(vercel.status, 2) << "find takes no --json";
  vercel = run({"accounts", "find", "vercel"});
  EXPECT_EQ(vercel.status, 1);
  EXPECT_EQ(vercel.out, "");
  EXPECT_EQ(vercel.err, "No Vercel token is stored: portlark accounts set vercel:token\n");
}

TEST_F(AccountsProgram, SignInChecksComeBeforeTheBrowser) {
  tools.fake("xdg-open");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  auto play = run({"accounts", "sign-in", "play"});
  EXPECT_EQ(play.status, 1);
  EXPECT_EQ(play.out, "");
  EXPECT_EQ(play.err, "There is no sign in for \"play\". It exists for: chrome.\n");
  auto chrome = run({"accounts", "sign-in", "chrome"});
  EXPECT_EQ(chrome.status, 1);
  EXPECT_TRUE(chrome.out.starts_with("Before you sign in (once, in Google Cloud):\n")) << chrome.out;
  EXPECT_TRUE(chrome.out.ends_with(testkit::app_beside_portlark() ? "(in the app: Accounts, Chrome Web Store).\n\n"
                                                                   : "chrome:client_secret.\n\n"))
      << chrome.out;
  EXPECT_EQ(chrome.out.find("Opening Google"), std::string::npos);
  EXPECT_EQ(chrome.err,
            "Save the OAuth client ID and secret first (Accounts, Chrome Web Store, or portlark accounts set "
            "chrome:client_id and chrome:client_secret): chrome:client_id is empty.\n");
  auto bad = run({"accounts", "sign-in", "chrome-web-store", "--account", "a#b"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(tools.calls("xdg-open").empty());
}

}  // namespace
