/*
 * Finds out which services a person is already signed in to through their command line programs,
 * and builds the requirement shown when a needed sign-in is missing. The checks come from the
 * registry: declared() gathers the kinds' SignIn entries once, and the lookups and detect_with()
 * work on that list. A Probe carries the home folder and the program names into each check, so a
 * configuration can point them elsewhere. The reading helpers further down serve those checks;
 * they answer nullopt, null or false for input they cannot use, so a broken credential file counts
 * as no login.
 */
#include "pl/publish/logins.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <thread>

#include "pl/tools/user_path.hpp"

#include "pl/base/encoding.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/document.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/publish/kinds/gitlab.hpp"
#include "pl/publish/kinds/npm.hpp"
#include "pl/publish/kinds/site_host.hpp"
#include "pl/publish/registry.hpp"
#include "pl/runner/run.hpp"
#include "pl/store/names.hpp"
#include "pl/store/secrets.hpp"
#include "pl/model/host.hpp"

namespace pl::publish::logins {

namespace {

// A fixed set, unlike std::isspace, which follows the locale and is undefined for negative char
// values.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Takes off every q at both ends, whether or not they pair up.
std::string_view trim_char(std::string_view s, char q) {
  while (!s.empty() && s.front() == q) s.remove_prefix(1);
  while (!s.empty() && s.back() == q) s.remove_suffix(1);
  return s;
}

// The pieces are views into `text`, and a '\r' stays on its line. "a\n" gives "a" and an empty
// piece, and an empty text gives one empty piece, so the result has at least one entry.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::string_view first_word(std::string_view s) {
  s = trim(s);
  size_t i = 0;
  while (i < s.size() && !is_space(s[i])) ++i;
  return s.substr(0, i);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The kinds' sign-ins in their places.
const std::vector<const SignIn*>& declared() {
  // Built on the first call, which C++ runs once even with several threads waiting, and not freed,
  // so it stays usable while other statics are destroyed. It points into registry::built(), whose
  // entries therefore must not move.
  static const auto* all = [] {
    auto* out = new std::vector<const SignIn*>();
    for (const DestinationInfo& info : registry::built())
      for (const SignIn& s : info.sign_ins) out->push_back(&s);
    // Stable, so entries with the same place keep the order of the registry.
    std::ranges::stable_sort(*out, {}, &SignIn::place);
    return out;
  }();
  return *all;
}

}  // namespace

const std::vector<SignInService>& services() {
  static const auto* all = [] {
    auto* out = new std::vector<SignInService>();
    for (const SignIn* s : declared()) out->push_back({s->id, s->tool, s->title, s->command, s->account});
    return out;
  }();
  return *all;
}

std::optional<SignInService> service(std::string_view id) {
  for (const auto& s : services())
    if (s.id == id) return s;
  return std::nullopt;
}

std::optional<SignInService> login_service(const model::DestinationConfig& config) {
  for (const DestinationInfo& info : registry::built()) {
    if (info.kind != config.kind) continue;
    if (info.sign_in_for) {
      // When a kind has this function, its answer is final: nullopt means that this configuration
      // needs no sign-in, and the fixed `sign_in` is not consulted.
      auto id = info.sign_in_for(config);
      return id ? service(*id) : std::nullopt;
    }
    return info.sign_in.empty() ? std::nullopt : service(info.sign_in);
  }
  return std::nullopt;
}

// The key is the tool's name with "_login" behind it, so gh gives gh_login. Adding a token in the
// app is offered only where app_here() says so.
Requirement sign_in(const SignInService& s) {
  return Requirement::tool(fmt::format("{}_login", s.tool), std::string(s.title),
                           model::app_here() ? fmt::format("{}, or add a token in the app: Accounts", s.command)
                                             : std::string(s.command));
}

// The result is used without a test, so the registry has to declare a sign-in with the id
// "github".
Requirement github_sign_in() { return sign_in(*service("github")); }

// Finds the service by its title, which sign_in() put into the label, so titles have to differ
// between services. Another requirement keeps its own help.
std::string sign_in_how_at_terminal(const Requirement& requirement) {
  for (const auto& s : services())
    if (requirement.label == s.title) return fmt::format("{}, or portlark accounts set {}", s.command, s.account);
  return requirement.help;
}

Probe Probe::real() {
  Probe p;
  p.home = store::home_dir();
  p.gh = github::gh_program();
  p.glab = gitlab::glab_program();
  p.npm = std::string(npm::kProgram);
  p.vercel = std::string(site_host::kVercel.program);
  p.wrangler = std::string(site_host::kCloudflare.program);
  // Docker's credential helpers share this prefix and differ in what follows it, so a check can
  // add the helper's name.
  p.docker_helper_prefix = "docker-credential-";
  return p;
}

// Begins with the usual programs and replaces those the configuration sets: "tool_path.gh" changes
// p.gh.
Probe Probe::for_config(const model::DestinationConfig& config) {
  Probe p = real();
  // The slots point into p, so assigning through them in the loop below changes the Probe that is
  // returned.
  std::array<std::pair<std::string_view, std::string*>, 5> tools = {
      {{"gh", &p.gh},
       {"glab", &p.glab},
       {npm::kProgram, &p.npm},
       {site_host::kVercel.program, &p.vercel},
       {site_host::kCloudflare.program, &p.wrangler}}};
  for (auto& [name, slot] : tools)
    if (auto v = common::opt(config, "tool_path." + std::string(name))) *slot = *v;
  if (config.kind == gitlab::kKind)
    if (auto host = gitlab::host_name(config); host && !host->empty()) p.gitlab_host = *host;
  return p;
}

std::optional<AskOutput> ask(const std::string& program, const std::vector<std::string>& args, const fs::path& folder) {
  return ask(program, args, folder, kAskLimit);
}

// nullopt means that the runner gave no outcome. A program that ran and failed comes back with
// success false and its text, which lets a check tell "signed out" from other failures.
std::optional<AskOutput> ask(const std::string& program, const std::vector<std::string>& args, const fs::path& folder,
                             std::chrono::milliseconds limit) {
  AskOutput out;
  runner::RunOptions opts;
  opts.timeout = limit;
  // Sorts the lines by stream and puts the newline back, so that last_line() can split the text
  // again. It writes into `out` by reference, so `out` has to live until the run ends.
  auto sink = [&](const runner::LogLine& line) {
    std::string& to = line.stream == runner::Stream::out ? out.stdout_text : out.stderr_text;
    to += line.text;
    to += '\n';
  };
  auto outcome = runner::run(common::cmd(program, args, ""), folder, std::move(opts), sink);
  if (!outcome) return std::nullopt;
  out.success = outcome->ok();
  return out;
}

ToolLogin found(std::string_view service, std::string_view tool, std::optional<std::string> login) {
  ToolLogin t{std::string(service), std::string(tool), std::move(login), std::nullopt};
  // The note belongs to the sign-in with this id. If several entries share the id, the last one
  // with a note wins.
  for (const DestinationInfo& info : registry::built())
    for (const SignIn& s : info.sign_ins)
      if (s.id == service && !s.note.empty()) t.note = s.note;
  return t;
}

std::optional<ToolLogin> probe_service(const Probe& probe, std::string_view id) {
  // An unknown id and a sign-in without a check both give nullopt, the same answer as "not signed
  // in".
  for (const SignIn* s : declared())
    if (s->id == id) return s->detect ? s->detect(probe) : std::nullopt;
  return std::nullopt;
}

std::vector<ToolLogin> detect() { return detect_with(Probe::real()); }

std::vector<ToolLogin> detect_with(const Probe& probe) {
  // One thread per check, so the listing takes as long as the slowest
  // program; each slot is written by its own thread only.
  const auto& all = declared();
  // Given its full size before the threads start, because a vector that grew would move the slots
  // they write to.
  std::vector<std::optional<ToolLogin>> one(all.size());
  // Learnt before the threads: those that come while the login shell is
  // asked would look for the programs on the PATH without it.
  (void)tools::user_path();
  {
    // The inner scope is needed: a jthread joins when it is destroyed, so at the closing brace
    // each slot is written and can be read. The index is captured by value, since the loop goes on
    // changing it.
    std::vector<std::jthread> checks;
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i]->detect) checks.emplace_back([&, i] { one[i] = all[i]->detect(probe); });
  }
  // Collected by slot, so the order follows the declared places and not which program answered
  // first.
  std::vector<ToolLogin> out;
  for (auto& found : one)
    if (found) out.push_back(std::move(*found));
  return out;
}

std::optional<Requirement> login_requirement(const model::DestinationConfig& config, const secrets::Secrets& secrets) {
  return login_requirement_with(config, secrets, Probe::for_config(config));
}

// nullopt means that nothing is missing. The probe comes last because it may start programs; a
// saved secret can settle the question without it.
std::optional<Requirement> login_requirement_with(const model::DestinationConfig& config,
                                                  const secrets::Secrets& secrets, const Probe& probe) {
  auto svc = login_service(config);
  if (!svc) return std::nullopt;
  std::string_view always;
  for (const DestinationInfo& info : registry::built())
    if (info.kind == config.kind) always = info.sign_in_always;
  // For a kind with an `always` text a saved token is no substitute for the program's login, so
  // the token test is skipped.
  if (always.empty()) {
    auto profile = common::profile(config);
    // A profile that cannot be read, or one that is set, ends the check here without asking for a
    // sign-in.
    if (!profile || *profile) return std::nullopt;
    auto destination = registry::destination(config.kind);
    if (!destination) return std::nullopt;
    // The first secret the kind requires is taken as its token. A kind that requires none asks for
    // no sign-in.
    std::optional<std::string> key;
    for (const auto& r : destination->requirements(config))
      if (r.kind == RequirementKind::secret) {
        key = r.key;
        break;
      }
    if (!key || secrets.has(*key)) return std::nullopt;
  }
  if (probe_service(probe, svc->id)) return std::nullopt;
  if (!always.empty())
    return Requirement::tool(fmt::format("{}_login", svc->tool), std::string(svc->title),
                             fmt::format("{} {}", svc->command, always));
  return sign_in(*svc);
}

// ---- Reading helpers ----

std::string_view last_line(std::string_view text) {
  // "a\nb\n\n" gives "b". The result is a view, so the text has to outlive it.
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines.empty() ? std::string_view() : lines.back();
}

std::optional<std::string> read_text(const fs::path& path) {
  auto r = fsx::read_all(path);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::optional<json::Value> read_json(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  auto v = json::parse_value(*text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// An RFC 6901 pointer ("/a/b~1c"): "~1" stands for "/", "~0" for "~".
const json::Value* at_pointer(const json::Value& root, std::string_view pointer) {
  // The empty pointer names the whole document; any other has to begin with a slash.
  if (pointer.empty()) return &root;
  if (pointer.front() != '/') return nullptr;
  const json::Value* at = &root;
  pointer.remove_prefix(1);
  while (true) {
    size_t slash = pointer.find('/');
    // On the last token slash is npos, and substr then takes all that is left.
    std::string_view raw = pointer.substr(0, slash);
    std::string token;
    // Both escapes are resolved in a single pass, so "~01" gives "~1". Replacing first one and
    // then the other could turn it into "/".
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        token += raw[i + 1] == '0' ? '~' : '/';
        ++i;
      } else {
        token += raw[i];
      }
    }
    if (at->as_object()) {
      at = at->find(token);
    } else if (const auto* arr = at->as_array()) {
      // An array token has to be a number below the size: "/2" on a list of two gives null.
      auto n = text::read_u64(token);
      at = n && *n < arr->size() ? &(*arr)[*n] : nullptr;
    } else {
      at = nullptr;
    }
    if (!at) return nullptr;
    if (slash == std::string_view::npos) return at;
    pointer.remove_prefix(slash + 1);
  }
}

// The reverse of the unescaping in at_pointer(), for keys that go into a pointer: "a/b~c" becomes
// "a~1b~0c".
std::string pointer_token(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

// Whether one of the files, tried in order, reads and holds the credential.
bool any_holds(const fs::path& dir, std::initializer_list<const char*> places, bool (*holds)(std::string_view)) {
  for (const char* place : places)
    if (auto text = read_text(dir / place); text && holds(*text)) return true;
  return false;
}

// Accepts 1 to 64 characters from a small ASCII set that suits account names and mail addresses. A
// sentence printed by a program contains spaces and gives nullopt, so it is not shown as a login.
std::optional<std::string> plain_name(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty() || t.size() > 64) return std::nullopt;
  for (char c : t) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.' || c == '_' || c == '@';
    if (!ok) return std::nullopt;
  }
  return std::string(t);
}

// Works line by line and ignores tables, so the key counts wherever it stands. It must be followed
// by "=", with or without spaces: "token" does not match a line with "token_type". A value of two
// quotes alone is empty.
bool toml_has_value(std::string_view text, std::string_view key) {
  for (auto line : lines_of(text)) {
    line = trim(line);
    if (key.empty() || !line.starts_with(key)) continue;
    std::string_view rest = line.substr(key.size());
    size_t i = 0;
    while (i < rest.size() && is_space(rest[i])) ++i;
    if (i >= rest.size() || rest[i] != '=') continue;
    if (!trim_char(trim(rest.substr(i + 1)), '"').empty()) return true;
  }
  return false;
}

// Looks at the top level only; a number, a null or an empty string under the key counts as absent.
bool json_has_string(std::string_view text, std::string_view key) {
  auto v = json::parse_value(text);
  if (!v) return false;
  const json::Value* at = v->find(key);
  return at && at->as_string() && !at->as_string()->empty();
}

// Counts a token for the public registry's host alone; one for another registry in the same file
// does not match the key.
bool npmrc_has_token(std::string_view text) {
  auto registry = hosts::npm_public_registry();
  if (!registry) return false;
  const std::string host = common::host_of(*registry);
  if (host.empty()) return false;
  const std::string key = "//" + host + "/:_authToken";
  for (auto line : lines_of(text)) {
    line = trim(line);
    // The size is tested first, so that line[key.size()] lies within the line.
    if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != '=') continue;
    std::string_view value = trim_char(trim_char(trim(line.substr(key.size() + 1)), '"'), '\'');
    // "${" marks a reference to an environment variable, which does not show that a token is
    // there.
    if (!value.empty() && !contains(value, "${")) return true;
  }
  return false;
}

bool pypirc_has_password(std::string_view text) {
  bool in_pypi = false;
  for (auto line : lines_of(text)) {
    std::string_view t = trim(line);
    // Every section line sets the state anew, so a password under [testpypi] is not taken for one
    // under [pypi].
    if (t.starts_with("[")) {
      in_pypi = t == "[pypi]";
      continue;
    }
    if (in_pypi && toml_has_value(t, "password")) return true;
  }
  return false;
}

std::optional<std::string> wrangler_email(std::string_view text) {
  constexpr std::string_view marker = "associated with the email ";
  size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + marker.size());
  // Stops at a second marker if the text has one; otherwise find() gives npos and the rest stays
  // whole.
  rest = rest.substr(0, rest.find(marker));
  // The word may carry the sentence's full stop. plan_name() would accept it as part of the
  // address, so trailing dots come off first.
  std::string_view word = first_word(rest);
  while (!word.empty() && word.back() == '.') word.remove_suffix(1);
  return plain_name(word);
}

std::optional<std::string> glab_login_name(std::string_view text) {
  constexpr std::string_view marker = "Logged in to ";
  size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(at + marker.size());
  // Keeps the search to the marker's own line, so an " as " further down is not taken for the
  // account. "Logged in to gitlab.com as dev (token)" gives "dev".
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  size_t as = line.find(" as ");
  if (as == std::string_view::npos) return std::nullopt;
  return plain_name(first_word(line.substr(as + 4)));
}

}  // namespace pl::publish::logins
