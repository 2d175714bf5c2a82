#include "pl/publish/logins.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <thread>

#include "pl/base/encoding.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/document.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/kinds/crates_io.hpp"
#include "pl/publish/kinds/docker.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/publish/kinds/gitlab.hpp"
#include "pl/publish/kinds/npm.hpp"
#include "pl/publish/kinds/pypi.hpp"
#include "pl/publish/kinds/site_host.hpp"
#include "pl/publish/registry.hpp"
#include "pl/runner/run.hpp"
#include "pl/store/names.hpp"
#include "pl/store/secrets.hpp"

namespace pl::publish::logins {

namespace {

constexpr std::string_view kNpmNote =
    "An npm login lasts 2 hours, then publishing asks for a code. Keep a token with Bypass two-factor authentication "
    "here.";

const std::string kDockerHubAccount = "docker:" + std::string(hosts::kDockerHubHost);
const std::string kGhcrAccount = "docker:" + std::string(hosts::kGhcrHost);
const std::string kGhcrCommand = "docker login " + std::string(hosts::kGhcrHost);
const std::string kCratesTitle = std::string(hosts::kCratesName) + " sign in";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_char(std::string_view s, char q) {
  while (!s.empty() && s.front() == q) s.remove_prefix(1);
  while (!s.empty() && s.back() == q) s.remove_suffix(1);
  return s;
}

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

std::string_view last_line(std::string_view text) {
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
  if (pointer.empty()) return &root;
  if (pointer.front() != '/') return nullptr;
  const json::Value* at = &root;
  pointer.remove_prefix(1);
  while (true) {
    size_t slash = pointer.find('/');
    std::string_view raw = pointer.substr(0, slash);
    std::string token;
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

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// CARGO_HOME belongs to the real home only: a check handed another home
// folder looks in that folder's ".cargo".
fs::path cargo_home(const fs::path& home) {
  const char* env = std::getenv("CARGO_HOME");
  if (env && *env && fsx::same_components(home, store::home_dir())) return fs::path(env);
  return home / ".cargo";
}

// Whether one of the files, tried in order, reads and holds the credential.
bool any_holds(const fs::path& dir, std::initializer_list<const char*> places, bool (*holds)(std::string_view)) {
  for (const char* place : places)
    if (auto text = read_text(dir / place); text && holds(*text)) return true;
  return false;
}

}  // namespace

const std::vector<SignInService>& services() {
  static const std::vector<SignInService> all = {
      {"github", "gh", "GitHub sign in", "gh auth login", github::kTokenKey},
      {"gitlab", "glab", "GitLab sign in", "glab auth login", gitlab::kTokenKey},
      {"npm", "npm", "npm sign in", "npm login", npm::kTokenKey},
      {"docker-hub", "docker", "Docker Hub sign in", "docker login", kDockerHubAccount},
      {"ghcr", "docker", "GitHub Container Registry sign in", kGhcrCommand, kGhcrAccount},
      {"vercel", "vercel", "Vercel sign in", "vercel login", site_host::kVercel.secret_key},
      {"netlify", "netlify", "Netlify sign in", "netlify login", site_host::kNetlify.secret_key},
      {"cloudflare", "wrangler", "Cloudflare sign in", "wrangler login", site_host::kCloudflare.secret_key},
      {"crates", "cargo", kCratesTitle, "cargo login", crates_io::kTokenKey},
      {"pypi", "twine", "PyPI sign in", "put your token in ~/.pypirc", pypi::kTokenKey},
  };
  return all;
}

std::optional<SignInService> service(std::string_view id) {
  for (const auto& s : services())
    if (s.id == id) return s;
  return std::nullopt;
}

std::optional<SignInService> login_service(const model::DestinationConfig& config) {
  const std::string& k = config.kind;
  if (k == "npm" || k == "pypi" || k == "vercel" || k == "netlify" || k == "cloudflare") return service(k);
  if (k == "crates-io") return service("crates");
  if (k == "gitlab-releases") return service("gitlab");
  if (k == "github-releases" || k == "homebrew" || k == "scoop" || k == "winget") return service("github");
  if (k == "docker") {
    auto registry = docker::registry_of(common::opt(config, "image").value_or(""));
    if (registry == hosts::kGhcrHost) return service("ghcr");
    if (registry == hosts::kDockerHubHost) return service("docker-hub");
  }
  return std::nullopt;
}

Requirement sign_in(const SignInService& s) {
  return Requirement::tool(fmt::format("{}_login", s.tool), std::string(s.title),
                           fmt::format("{}, or add a token in the app: Accounts", s.command));
}

Requirement github_sign_in() { return sign_in(*service("github")); }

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
  p.npm = "npm";
  p.vercel = "vercel";
  p.wrangler = "wrangler";
  p.docker_helper_prefix = "docker-credential-";
  return p;
}

Probe Probe::for_config(const model::DestinationConfig& config) {
  Probe p = real();
  std::array<std::pair<std::string_view, std::string*>, 5> tools = {
      {{"gh", &p.gh}, {"glab", &p.glab}, {"npm", &p.npm}, {"vercel", &p.vercel}, {"wrangler", &p.wrangler}}};
  for (auto& [name, slot] : tools)
    if (auto v = common::opt(config, "tool_path." + std::string(name))) *slot = *v;
  if (config.kind == "gitlab-releases")
    if (auto host = gitlab::host_name(config); host && !host->empty()) p.gitlab_host = *host;
  return p;
}

std::optional<AskOutput> ask(const std::string& program, const std::vector<std::string>& args, const fs::path& folder) {
  return ask(program, args, folder, kAskLimit);
}

std::optional<AskOutput> ask(const std::string& program, const std::vector<std::string>& args, const fs::path& folder,
                             std::chrono::milliseconds limit) {
  AskOutput out;
  runner::RunOptions opts;
  opts.timeout = limit;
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
  if (service == "npm") t.note = std::string(kNpmNote);
  return t;
}

// ---- Checks ----

std::optional<ToolLogin> github(const Probe& probe) {
  auto name = github::login_with(std::nullopt, probe.gh);
  if (!name) return std::nullopt;
  return found("github", "gh", std::move(name));
}

std::optional<ToolLogin> gitlab(const Probe& probe) {
  std::vector<std::string> args = {"auth", "status"};
  if (probe.gitlab_host) {
    args.emplace_back("--hostname");
    args.push_back(*probe.gitlab_host);
  }
  auto run = ask(probe.glab, args, probe.home);
  if (!run || !run->success) return std::nullopt;
  return found("gitlab", "glab", glab_login_name(run->stdout_text + "\n" + run->stderr_text));
}

std::optional<ToolLogin> npm(const Probe& probe) {
  auto npmrc = read_text(probe.home / ".npmrc");
  if (!npmrc || !npmrc_has_token(*npmrc)) return std::nullopt;
  auto run = ask(probe.npm, {"whoami"}, probe.home);
  if (!run) return found("npm", "npm", std::nullopt);
  if (run->success) return found("npm", "npm", plain_name(last_line(run->stdout_text)));
  if (contains(run->stderr_text, "E401") || contains(run->stderr_text, "ENEEDAUTH")) return std::nullopt;
  return found("npm", "npm", std::nullopt);
}

std::optional<ToolLogin> vercel(const Probe& probe) {
  if (!any_holds(probe.home,
                 {"Library/Application Support/com.vercel.cli/auth.json", ".local/share/com.vercel.cli/auth.json"},
                 [](std::string_view t) { return json_has_string(t, "token"); }))
    return std::nullopt;
  auto run = ask(probe.vercel, {"whoami"}, probe.home);
  if (!run) return found("vercel", "vercel", std::nullopt);
  if (run->success) return found("vercel", "vercel", plain_name(last_line(run->stdout_text)));
  if (contains(run->stderr_text, "not valid") || contains(run->stderr_text, "No existing credentials"))
    return std::nullopt;
  return found("vercel", "vercel", std::nullopt);
}

std::optional<ToolLogin> cloudflare(const Probe& probe) {
  if (!any_holds(probe.home,
                 {"Library/Preferences/.wrangler/config/default.toml", ".wrangler/config/default.toml",
                  ".config/.wrangler/config/default.toml"},
                 [](std::string_view t) { return toml_has_value(t, "oauth_token"); }))
    return std::nullopt;
  auto run = ask(probe.wrangler, {"whoami"}, probe.home);
  if (!run || !run->success) return found("cloudflare", "wrangler", std::nullopt);
  const std::string both = run->stdout_text + "\n" + run->stderr_text;
  if (contains(both, "not authenticated")) return std::nullopt;
  return found("cloudflare", "wrangler", wrangler_email(both));
}

std::vector<ToolLogin> docker(const Probe& probe, const std::vector<std::string>& ids) {
  std::vector<ToolLogin> out;
  auto config = read_json(probe.home / ".docker/config.json");
  if (!config) return out;
  const json::Value* auths = config->find("auths");
  if (auths && !auths->as_object()) auths = nullptr;
  for (const auto& id : ids) {
    std::vector<std::string> keys;
    if (id == "docker-hub")
      keys.assign(hosts::kDockerHubKeys.begin(), hosts::kDockerHubKeys.end());
    else
      keys.emplace_back(hosts::kGhcrHost);
    const json::Value* entry = nullptr;
    if (auths)
      for (const auto& k : keys)
        if ((entry = auths->find(k))) break;
    std::optional<std::string> helper;
    const json::Value* chosen = nullptr;
    for (const auto& k : keys)
      if ((chosen = at_pointer(*config, "/credHelpers/" + pointer_token(k)))) break;
    if (!chosen) chosen = config->find("credsStore");
    if (chosen && chosen->as_string()) helper = plain_name(*chosen->as_string());
    if (!entry) continue;
    const json::Value* auth = entry->find("auth");
    if (auth && auth->as_string() && !auth->as_string()->empty()) {
      std::optional<std::string> name;
      if (auto bytes = base64::decode(*auth->as_string())) {
        std::string text(bytes->begin(), bytes->end());
        if (text::is_utf8(text)) name = plain_name(std::string_view(text).substr(0, text.find(':')));
        std::fill(text.begin(), text.end(), '\0');  // the password is never kept
        std::fill(bytes->begin(), bytes->end(), 0);
      }
      out.push_back(found(id, "docker", std::move(name)));
      continue;
    }
    if (!helper) continue;
    std::optional<std::string> name;
    if (auto run = ask(probe.docker_helper_prefix + *helper, {"list"}, probe.home); run && run->success) {
      if (auto listed = json::parse_value(run->stdout_text))
        for (const auto& k : keys)
          if (const auto* v = listed->find(k); v && v->as_string()) {
            name = plain_name(*v->as_string());
            break;
          }
    }
    out.push_back(found(id, "docker", std::move(name)));
  }
  return out;
}

std::optional<ToolLogin> netlify(const fs::path& home) {
  for (const char* place :
       {"Library/Preferences/netlify/config.json", ".config/netlify/config.json", ".netlify/config.json"}) {
    auto config = read_json(home / place);
    if (!config) continue;
    const json::Value* id = config->find("userId");
    if (!id || !id->as_string()) continue;
    const json::Value* user = at_pointer(*config, "/users/" + *id->as_string());
    if (!user) continue;
    const json::Value* token = at_pointer(*user, "/auth/token");
    if (!token || !token->as_string() || token->as_string()->empty()) continue;
    const json::Value* shown = user->find("email");
    if (!shown) shown = user->find("name");
    std::optional<std::string> name;
    if (shown && shown->as_string()) name = plain_name(*shown->as_string());
    return found("netlify", "netlify", std::move(name));
  }
  return std::nullopt;
}

std::optional<ToolLogin> crates(const fs::path& home) {
  if (any_holds(cargo_home(home), {"credentials.toml", "credentials"},
                [](std::string_view t) { return toml_has_value(t, "token"); }))
    return found("crates", "cargo", std::nullopt);
  return std::nullopt;
}

std::optional<ToolLogin> pypi(const fs::path& home) {
  auto text = read_text(home / ".pypirc");
  if (text && pypirc_has_password(*text)) return found("pypi", "twine", std::nullopt);
  return std::nullopt;
}

std::optional<ToolLogin> probe_service(const Probe& probe, std::string_view id) {
  if (id == "npm") return npm(probe);
  if (id == "github") return github(probe);
  if (id == "gitlab") return gitlab(probe);
  if (id == "vercel") return vercel(probe);
  if (id == "cloudflare") return cloudflare(probe);
  if (id == "ghcr" || id == "docker-hub") {
    auto list = docker(probe, {std::string(id)});
    if (list.empty()) return std::nullopt;
    return std::move(list.front());
  }
  if (id == "pypi") return pypi(probe.home);
  if (id == "crates") return crates(probe.home);
  if (id == "netlify") return netlify(probe.home);
  return std::nullopt;
}

std::vector<ToolLogin> detect() { return detect_with(Probe::real()); }

std::vector<ToolLogin> detect_with(const Probe& probe) {
  // One thread per check, so the listing takes as long as the slowest
  // program; each slot is written by its own thread only.
  std::array<std::optional<ToolLogin>, 8> one;
  std::vector<ToolLogin> docker_found;
  {
    std::vector<std::jthread> checks;
    checks.emplace_back([&] { one[0] = github(probe); });
    checks.emplace_back([&] { one[1] = gitlab(probe); });
    checks.emplace_back([&] { one[2] = npm(probe); });
    checks.emplace_back([&] { docker_found = docker(probe, {"docker-hub", "ghcr"}); });
    checks.emplace_back([&] { one[3] = vercel(probe); });
    checks.emplace_back([&] { one[4] = netlify(probe.home); });
    checks.emplace_back([&] { one[5] = cloudflare(probe); });
    checks.emplace_back([&] { one[6] = crates(probe.home); });
    checks.emplace_back([&] { one[7] = pypi(probe.home); });
  }
  std::vector<ToolLogin> out;
  for (size_t i = 0; i < 3; ++i)
    if (one[i]) out.push_back(std::move(*one[i]));
  for (auto& d : docker_found) out.push_back(std::move(d));
  for (size_t i = 3; i < one.size(); ++i)
    if (one[i]) out.push_back(std::move(*one[i]));
  return out;
}

std::optional<Requirement> login_requirement(const model::DestinationConfig& config, const secrets::Secrets& secrets) {
  return login_requirement_with(config, secrets, Probe::for_config(config));
}

std::optional<Requirement> login_requirement_with(const model::DestinationConfig& config,
                                                  const secrets::Secrets& secrets, const Probe& probe) {
  auto svc = login_service(config);
  if (!svc) return std::nullopt;
  const bool winget = config.kind == "winget";
  if (!winget) {
    auto profile = common::profile(config);
    if (!profile || *profile) return std::nullopt;
    auto destination = registry::destination(config.kind);
    if (!destination) return std::nullopt;
    std::optional<std::string> key;
    for (const auto& r : destination->requirements(config))
      if (r.kind == RequirementKind::secret) {
        key = r.key;
        break;
      }
    if (!key || secrets.has(*key)) return std::nullopt;
  }
  if (probe_service(probe, svc->id)) return std::nullopt;
  if (winget)
    return Requirement::tool(fmt::format("{}_login", svc->tool), std::string(svc->title),
                             fmt::format("{} (winget opens its pull request with gh's own login)", svc->command));
  return sign_in(*svc);
}

// ---- Reading helpers ----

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

bool json_has_string(std::string_view text, std::string_view key) {
  auto v = json::parse_value(text);
  if (!v) return false;
  const json::Value* at = v->find(key);
  return at && at->as_string() && !at->as_string()->empty();
}

bool npmrc_has_token(std::string_view text) {
  auto registry = hosts::npm_public_registry();
  if (!registry) return false;
  const std::string host = common::host_of(*registry);
  if (host.empty()) return false;
  const std::string key = "//" + host + "/:_authToken";
  for (auto line : lines_of(text)) {
    line = trim(line);
    if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != '=') continue;
    std::string_view value = trim_char(trim_char(trim(line.substr(key.size() + 1)), '"'), '\'');
    if (!value.empty() && !contains(value, "${")) return true;
  }
  return false;
}

bool pypirc_has_password(std::string_view text) {
  bool in_pypi = false;
  for (auto line : lines_of(text)) {
    std::string_view t = trim(line);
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
  rest = rest.substr(0, rest.find(marker));
  std::string_view word = first_word(rest);
  while (!word.empty() && word.back() == '.') word.remove_suffix(1);
  return plain_name(word);
}

std::optional<std::string> glab_login_name(std::string_view text) {
  constexpr std::string_view marker = "Logged in to ";
  size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(at + marker.size());
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  size_t as = line.find(" as ");
  if (as == std::string_view::npos) return std::nullopt;
  return plain_name(first_word(line.substr(as + 4)));
}

}  // namespace pl::publish::logins
