// Command lines and what they parse to: a record, help, or a usage error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pl/cli/parse.hpp"

namespace {

using pl::cli::Exit;
using pl::cli::Invocation;

// "build: product=myapp target=web +json"; levels of a subcommand path are
// separated by " / ", an empty level is "-".
std::string render(const Invocation& inv) {
  std::string out = inv.joined() + ":";
  for (size_t i = 0; i < inv.levels.size(); ++i) {
    const auto& l = inv.levels[i];
    if (i > 0) out += " /";
    std::string level;
    for (const auto& [k, v] : l.single) level += " " + k + "=" + v;
    for (const auto& [k, v] : l.lists) {
      level += " " + k + "=[";
      for (size_t j = 0; j < v.size(); ++j) level += (j ? "|" : "") + v[j];
      level += "]";
    }
    for (const auto& f : l.flags) level += " +" + f;
    out += level.empty() ? " -" : level;
  }
  return out;
}

struct Case {
  std::vector<std::string> words;
  // The rendered record, or "usage: " and a piece of the error message.
  std::string expect;
};

const Case kCases[] = {
    // General rules
    {{"build", "myapp", "--json"}, "build: product=myapp +json"},
    {{"build", "--json", "myapp"}, "build: product=myapp +json"},
    {{"build", "myapp", "--target=web"}, "build: product=myapp target=web"},
    {{"build", "myapp", "--target", "web"}, "build: product=myapp target=web"},
    {{"build", "myapp", "--json=true"}, "usage: unexpected value 'true' for '--json'"},
    {{"build", "myapp", "--json="}, "usage: unexpected value '' for '--json'"},
    {{"build", "myapp", "--json", "--json"}, "usage: the argument '--json' cannot be used multiple times"},
    {{"build", "myapp", "--target", "a", "--target", "b"}, "usage: '--target <TARGET>' cannot be used multiple"},
    {{"build", "myapp", "--target", "web", "--env", "staging", "--task", "--json"},
     "build: env=staging product=myapp target=web +json +task"},
    {{"build", "myapp", "--target"}, "usage: a value is required for '--target <TARGET>'"},
    {{"add", "--version"}, "usage: unexpected argument '--version'"},
    {{"list", "--bogus"}, "usage: unexpected argument '--bogus'"},
    {{"list", "--jsn"}, "usage: a similar argument exists: '--json'"},
    {{"list", "-j"}, "usage: unexpected argument '-j'"},
    {{"relese"}, "usage: a similar subcommand exists: 'release'"},
    {{"frobnicate"}, "usage: unrecognized subcommand 'frobnicate'"},
    {{"--bogus"}, "usage: unexpected argument '--bogus'"},
    {{"show", "-"}, "show: product=-"},
    {{"show", "-5"}, "usage: unexpected argument '-5'"},
    {{"show", "--", "-5"}, "show: product=-5"},
    {{"show", "--", "--json"}, "show: product=--json"},
    {{"show", "myapp", "--", "--json"}, "usage: unexpected argument '--json'"},
    // Text must be UTF-8; a path takes any bytes
    {{"show", "caf\xC3\xA9"}, "show: product=caf\xC3\xA9"},
    {{"show", "\xE6\x97\xA5\xF0\x9F\x9A\x80"}, "show: product=\xE6\x97\xA5\xF0\x9F\x9A\x80"},
    {{"show", "a\xFF"}, "usage: not valid UTF-8"},
    {{"show", "\xC0\xAF"}, "usage: not valid UTF-8"},      // overlong '/'
    {{"show", "\xED\xA0\x80"}, "usage: not valid UTF-8"},  // surrogate
    {{"show", "\xE6\x97"}, "usage: not valid UTF-8"},      // cut short
    {{"build", "myapp", "--env=\xFF"}, "usage: not valid UTF-8"},
    {{"relink", "myapp", "old\xFF"}, "relink: folder=old\xFF product=myapp"},
    {{"detect", "\xFF\xFE"}, "detect: path=\xFF\xFE"},
    {{"signing", "myapp", "--entitlements", "e\xFF"}, "signing: entitlements=e\xFF product=myapp"},
    // Product and build commands
    {{"add", "~/code/app"}, "add: source=~/code/app"},
    {{"add", "owner/repo", "--branch", "main"}, "add: branch=main source=owner/repo"},
    {{"add"}, "usage: the following required arguments were not provided:\n  <SOURCE>"},
    {{"add", "a", "b"}, "usage: unexpected argument 'b' found"},
    {{"sample"}, "sample: -"},
    {{"sample", "--json"}, "usage: unexpected argument '--json'"},
    {{"list", "extra"}, "usage: unexpected argument 'extra'"},
    {{"target"}, "target: -"},
    {{"target", "myapp", "--json"}, "target: product=myapp +json"},
    {{"target", "--json", "add", "myapp", "--run", "make"}, "usage: unexpected argument 'myapp'"},
    {{"target", "myapp", "add"}, "usage: unexpected argument 'add'"},
    {{"target", "add", "myapp", "--run", "npm ci && npm run build", "--output", "dist", "--output", "build/app.zip"},
     "target add: - / product=myapp run=npm ci && npm run build output=[dist|build/app.zip]"},
    {{"target", "add", "myapp", "--output", "dist"}, "usage: not provided:\n  --run <RUN>"},
    {{"target", "add", "myapp", "--run", "make", "--name", "a", "--name", "b"}, "usage: multiple times"},
    {{"target", "edit", "myapp", "web", "--enable", "--disable"},
     "usage: the argument '--enable' cannot be used with '--disable'"},
    {{"target", "edit", "myapp", "web"}, "target edit: - / product=myapp target=web"},
    {{"target", "on", "myapp"}, "usage: <TARGET>"},
    {{"target", "on", "myapp", "web", "--json"}, "usage: unexpected argument '--json'"},
    {{"target", "off", "myapp", "web"}, "target off: - / product=myapp target=web"},
    {{"ci", "init", "myapp", "--only", "windows,linux"}, "ci init: - / only=windows,linux product=myapp"},
    {{"ci", "files", "myapp", "--run", "0"}, "ci files: - / product=myapp run=0"},
    {{"ci", "files", "myapp", "--run", "18446744073709551615"}, "ci files: - / product=myapp run=18446744073709551615"},
    {{"ci", "files", "myapp", "--run", "18446744073709551616"}, "usage: invalid value '18446744073709551616'"},
    {{"ci", "files", "myapp", "--run", "-5"}, "usage: a value is required for '--run <RUN>'"},
    {{"ci", "files", "myapp", "--run=-5"}, "usage: invalid value '-5' for '--run <RUN>'"},
    {{"ci", "files", "myapp", "--run", "1.5"}, "usage: invalid value '1.5'"},
    {{"ci", "files", "myapp", "--run", "latest"}, "usage: invalid value 'latest'"},
    {{"ci", "files", "myapp", "--run", "+5"}, "usage: invalid value '+5'"},
    {{"ci", "fils", "myapp"}, "usage: a similar subcommand exists: 'files'"},
    {{"ci", "--json"}, "usage: unexpected argument '--json'"},
    {{"cancel", "job-1", "--json"}, "cancel: job=job-1 +json"},
    {{"relink", "myapp"}, "usage: <FOLDER>"},
    // Packaging and release commands
    {{"package", "myapp"}, "package: product=myapp"},
    {{"package", "--approval", "ap-1"}, "usage: <PRODUCT>"},
    {{"package", "myapp", "--sign", "-"}, "package: product=myapp sign=-"},
    {{"package", "myapp", "--sign", "-x"}, "usage: a value is required for '--sign <SIGN>'"},
    {{"package", "myapp", "--sign=-x"}, "package: product=myapp sign=-x"},
    {{"signing", "myapp", "--apple-id", "me@example.com"}, "signing: apple_id=me@example.com product=myapp"},
    {{"signing", "myapp", "--identity", "-", "--notary-accounts-key"},
     "signing: identity=- product=myapp +notary_accounts_key"},
    {{"signing", "myapp", "--entitlements"}, "usage: a value is required for '--entitlements <ENTITLEMENTS>'"},
    {{"setup", "myapp", "--save", "--load"}, "usage: the argument '--save' cannot be used with '--load'"},
    {{"setup", "myapp"}, "setup: product=myapp"},
    {{"ready", "myapp", "--check", "--json"}, "ready: product=myapp +check +json"},
    {{"update-key", "myapp", "--replace"}, "usage: the argument '--replace' can only be used with '--import <FILE>'"},
    {{"update-key", "myapp", "--import", "key.txt", "--replace"}, "update-key: import=key.txt product=myapp +replace"},
    {{"update-key", "myapp", "--import", "a", "--export", "b"}, "usage: cannot be used with '--export <FILE>'"},
    {{"changelog", "myapp", "v1.0.0"}, "usage: unexpected argument 'v1.0.0'"},
    {{"changelog", "myapp", "--from", "v1.0.0"}, "changelog: from=v1.0.0 product=myapp"},
    {{"release", "myapp"}, "release: product=myapp"},
    {{"release", "myapp", "--bump", "major"}, "release: bump=major product=myapp"},
    {{"release", "myapp", "--bump", "Major"}, "usage: [possible values: auto, major, minor, patch, beta, alpha]"},
    {{"release", "myapp", "--bump", "minimal"}, "usage: [possible values: auto, major, minor, patch, beta, alpha]"},
    {{"release", "myapp", "--bump", "patch", "--set", "1.2.0"}, "usage: '--bump <BUMP>' cannot be used with '--set"},
    {{"release", "myapp", "--resume", "--bump", "minor"}, "usage: '--resume' cannot be used with '--bump <BUMP>'"},
    {{"release", "myapp", "--resume", "--set", "1.2.0"}, "usage: '--resume' cannot be used with '--set <SET>'"},
    {{"publish", "myapp"}, "usage: not provided:\n  --to <TO>"},
    {{"publish", "myapp", "--to", "1", "--version", "1.2.0", "--yes"},
     "publish: product=myapp to=1 version=1.2.0 +yes"},
    {{"publish", "myapp", "--to", "1", "--version"}, "usage: a value is required for '--version <VERSION>'"},
    {{"publish", "myapp", "--to", "-1"}, "publish: product=myapp to=-1"},
    {{"publish", "myapp", "--to", "-x"}, "usage: a value is required for '--to <TO>'"},
    {{"publish", "myapp", "--to", "1", "--version", "-1"}, "usage: a value is required for '--version <VERSION>'"},
    // Destinations
    {{"destinations"}, "destinations: -"},
    {{"destinations", "myapp", "--json"}, "destinations: product=myapp +json"},
    {{"destinations", "--json", "add"}, "destinations: product=add +json"},
    {{"destinations", "add"}, "usage: <PRODUCT>"},
    {{"destinations", "myapp", "add", "npm"}, "usage: unexpected argument 'add'"},
    {{"destinations", "add", "myapp", "npm"}, "destinations add: - / kind=npm product=myapp"},
    {{"destinations", "add", "myapp", "--suggested", "2"}, "destinations add: - / product=myapp suggested=2"},
    {{"destinations", "add", "myapp", "--suggested", "0"}, "destinations add: - / product=myapp suggested=0"},
    {{"destinations", "add", "myapp", "npm", "--suggested", "2"},
     "usage: the argument '--suggested <SUGGESTED>' cannot be used with '<KIND>'"},
    {{"destinations", "add", "myapp", "npm", "--set", "a=1", "--set", "b=2"},
     "destinations add: - / kind=npm product=myapp set=[a=1|b=2]"},
    {{"destinations", "add", "myapp", "--set", "a=1", "npm"}, "destinations add: - / kind=npm product=myapp set=[a=1]"},
    {{"destinations", "set", "myapp", "2", "--set", "site_id="},
     "destinations set: - / destination=2 product=myapp set=[site_id=]"},
    {{"destinations", "set", "myapp"}, "usage: <DESTINATION>"},
    {{"destinations", "remove", "myapp"}, "usage: <DESTINATION>"},
    {{"destinations", "test", "myapp", "1", "--trust", "SHA256:abc+/="},
     "destinations test: - / destination=1 product=myapp trust=SHA256:abc+/="},
    {{"destinations", "make-metadata", "myapp", "x"}, "usage: unexpected argument 'x'"},
    // Accounts, approval and history
    {{"accounts"}, "accounts: -"},
    {{"accounts", "--json"}, "accounts: +json"},
    {{"accounts", "--json", "set", "npm:token"}, "usage: unexpected argument 'set'"},
    {{"accounts", "sett"}, "usage: a similar subcommand exists: 'set'"},
    {{"accounts", "set", "npm:token"}, "accounts set: - / key=npm:token"},
    {{"accounts", "set", "npm:token", "s3cret", "more"}, "accounts set: - / key=npm:token value=[s3cret|more]"},
    {{"accounts", "set"}, "usage: <KEY>"},
    {{"accounts", "set", "asc:key_p8", "--file", "./AuthKey.p8", "--account", "work"},
     "accounts set: - / account=work file=./AuthKey.p8 key=asc:key_p8"},
    {{"accounts", "remove", "npm:token", "--account", "work"}, "accounts remove: - / account=work key=npm:token"},
    {{"accounts", "remove", "--account", "work", "npm:token"}, "accounts remove: - / account=work key=npm:token"},
    {{"accounts", "find"}, "usage: <SERVICE>"},
    {{"accounts", "find", "anything"}, "accounts find: - / service=anything"},
    {{"accounts", "sign-in", "chrome"}, "accounts sign-in: - / service=chrome"},
    {{"approvals", "--all"}, "approvals: +all"},
    {{"approvals", "--json", "--json"}, "usage: multiple times"},
    {{"approve"}, "usage: <ID>"},
    {{"reject", "ap-1"}, "reject: id=ap-1"},
    {{"again", "ap-1", "--json"}, "again: id=ap-1 +json"},
    {{"wait", "job-1"}, "wait: id=job-1"},
    {{"wait", "job-1", "--timeout", "0"}, "wait: id=job-1 timeout=0"},
    {{"wait", "job-1", "--timeout=-1"}, "usage: invalid value '-1' for '--timeout <SECONDS>'"},
    {{"wait", "job-1", "--timeout", "1.5"}, "usage: invalid value '1.5'"},
    {{"wait", "job-1", "--timeout", "soon"}, "usage: invalid value 'soon'"},
    {{"releases", "myapp"}, "releases: product=myapp"},
    {{"rollback", "myapp"}, "usage: <VERSION>"},
    {{"rollback", "myapp", "v1.2.0"}, "rollback: product=myapp version=v1.2.0"},
    {{"tag-prefix", "myapp"}, "tag-prefix: product=myapp"},
    {{"tag-prefix", "myapp", "cli-v"}, "tag-prefix: prefix=cli-v product=myapp"},
    {{"tag-prefix", "myapp", "a", "b"}, "usage: unexpected argument 'b'"},
    // Jobs, tools, AI, MCP, agents and removal
    {{"jobs"}, "jobs: limit=20"},
    {{"jobs", "--limit", "0"}, "jobs: limit=0"},
    {{"jobs", "--product", "myapp", "--limit", "5"}, "jobs: limit=5 product=myapp"},
    {{"jobs", "myapp"}, "usage: unexpected argument 'myapp'"},
    {{"jobs", "--limit", "-5"}, "usage: a value is required for '--limit <LIMIT>'"},
    {{"jobs", "--limit=-5"}, "usage: invalid value '-5'"},
    {{"log", "job-1"}, "log: job=job-1 lines=2000"},
    {{"log", "job-1", "--lines", "50"}, "log: job=job-1 lines=50"},
    {{"log"}, "usage: <JOB>"},
    {{"log", "job-1", "--json"}, "usage: unexpected argument '--json'"},
    {{"tools", "extra"}, "usage: unexpected argument 'extra'"},
    {{"ai", "explain"}, "usage: <JOB>"},
    {{"ai", "explain", "job-1"}, "ai explain: - / job=job-1"},
    {{"ai", "explian", "job-1"}, "usage: a similar subcommand exists: 'explain'"},
    {{"mcp"}, "mcp: -"},
    {{"mcp", "serve"}, "usage: unexpected argument 'serve'"},
    {{"agents"}, "agents: -"},
    {{"agents", "--json", "connect", "claude"}, "agents connect: +json / id=claude"},
    {{"agents", "connect", "claude", "--json"}, "usage: unexpected argument '--json'"},
    {{"agents", "connect"}, "usage: not provided:\n  <ID>"},
    {{"agents", "connect", "claude", "--all"}, "usage: the argument '<ID>' cannot be used with '--all'"},
    {{"agents", "connect", "--all", "--replace"}, "agents connect: - / +all +replace"},
    {{"agents", "disconnect"}, "usage: <ID>"},
    {{"agents", "frob"}, "usage: unrecognized subcommand 'frob'"},
    {{"remove"}, "usage: <PRODUCT>"},
    {{"uninstall", "--dry-run"}, "uninstall: +dry_run"},
    {{"uninstall", "--dry_run"}, "usage: a similar argument exists: '--dry-run'"},
};

TEST(Parse, CommandLines) {
  for (const Case& c : kCases) {
    std::string line;
    for (const auto& w : c.words) line += " " + w;
    SCOPED_TRACE("portlark" + line);
    auto outcome = pl::cli::parse(c.words);
    if (c.expect.starts_with("usage: ")) {
      const auto* exit = std::get_if<Exit>(&outcome);
      ASSERT_NE(exit, nullptr) << render(std::get<Invocation>(outcome));
      EXPECT_EQ(exit->code, 2);
      EXPECT_EQ(exit->out, "");
      EXPECT_NE(exit->err.find(c.expect.substr(7)), std::string::npos) << exit->err;
      EXPECT_TRUE(exit->err.starts_with("error: ")) << exit->err;
      EXPECT_NE(exit->err.find("\nUsage: portlark"), std::string::npos) << exit->err;
      EXPECT_TRUE(exit->err.ends_with("For more information, try '--help'.\n")) << exit->err;
    } else {
      const auto* inv = std::get_if<Invocation>(&outcome);
      ASSERT_NE(inv, nullptr) << std::get<Exit>(outcome).err;
      EXPECT_EQ(render(*inv), c.expect);
    }
  }
}

TEST(Parse, TypedReaders) {
  auto inv = std::get<Invocation>(pl::cli::parse(std::vector<std::string>{"release", "myapp", "--bump", "auto"}));
  EXPECT_EQ(inv.command(), "release");
  EXPECT_EQ(inv.args().text("product"), "myapp");
  EXPECT_EQ(inv.args().bump("bump"), pl::cli::BumpArg::auto_);
  EXPECT_EQ(inv.args().get("set"), std::nullopt);
  EXPECT_FALSE(inv.args().flag("yes"));
  EXPECT_THROW(inv.args().text("set"), pl::cli::ReaderError);

  inv = std::get<Invocation>(pl::cli::parse(std::vector<std::string>{"jobs", "--limit", "18446744073709551615"}));
  EXPECT_EQ(inv.args().number("limit"), UINT64_MAX);
  inv = std::get<Invocation>(pl::cli::parse(std::vector<std::string>{"ci", "files", "app"}));
  EXPECT_EQ(inv.args().number("run"), std::nullopt);
  EXPECT_EQ(inv.joined(), "ci files");
}

}  // namespace
