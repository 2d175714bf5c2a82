// What the destination suggestions know of a product's folder: its release
// files, its origin remote, the GitHub repositories its manifests name, and
// the signed-in GitHub user.
#include <fmt/format.h>

#include <future>

#include "pl/base/fsx.hpp"
#include "pl/base/process.hpp"
#include "pl/base/text.hpp"
#include "pl/flow/github_remote.hpp"
#include "pl/flow/suggestion.hpp"
#include "pl/json/json.hpp"
#include "pl/json/toml.hpp"
#include "pl/library/context.hpp"
#include "pl/model/command.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/runner/run.hpp"

namespace pl::flow::destinations {

namespace {

// Caps how long the git call in gather_facts_offline may hold up its caller.
constexpr std::chrono::seconds kRemoteLimit{5};

std::string_view after(std::string_view text, size_t pos, size_t skip) { return text.substr(pos + skip); }

// The part after the scheme, or after a user's "@" in the SSH form; then after
// the last "@", so a user and password never count as the host.
std::optional<std::string_view> past_user(std::string_view address) {
  std::string_view rest;
  if (auto scheme = address.find("://"); scheme != std::string_view::npos)
    rest = after(address, scheme, 3);
  else if (auto at = address.find('@'); at != std::string_view::npos)
    rest = after(address, at, 1);
  else
    return std::nullopt;
  // In the scheme form the user part is still there at this point: "me:word@host/a/b" becomes
  // "host/a/b". Without this step "me" would be read as the host.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = after(rest, at, 1);
  return rest;
}

// A pointer that is returned is sure to hold a string, so the caller may dereference as_string
// without a test.
const json::Value* text_at(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  return found && found->as_string() ? found : nullptr;
}

// A missing file, one that does not parse and one without the key all give no value: a broken
// manifest is treated as one that says nothing.
std::optional<std::string> cargo_repository(const std::filesystem::path& folder) {
  auto text = fsx::read_project_string(folder / "Cargo.toml");
  if (!text) return std::nullopt;
  auto doc = json::from_toml(*text);
  if (!doc) return std::nullopt;
  const json::Value* package = doc->find("package");
  if (!package) return std::nullopt;
  const json::Value* repository = package->find("repository");
  if (!repository) return std::nullopt;
  if (repository->as_string()) return *repository->as_string();
  // `repository.workspace = true`: the workspace's own package table names it.
  if (!repository->as_object()) return std::nullopt;
  // The shared value is looked up in this same document, so it is found only when this Cargo.toml
  // also holds the workspace table.
  const json::Value* shared = doc->at_path({"workspace", "package", "repository"});
  if (shared && shared->as_string()) return *shared->as_string();
  return std::nullopt;
}

// npm allows two forms, a plain string or an object with a url; the text is returned as written,
// and manifest_repo makes sense of it.
std::optional<std::string> npm_repository(const std::filesystem::path& folder) {
  auto text = fsx::read_project_string(folder / "package.json");
  if (!text) return std::nullopt;
  auto doc = json::parse_value(*text);
  if (!doc || !doc->as_object()) return std::nullopt;
  const json::Value* repository = doc->find("repository");
  if (!repository) return std::nullopt;
  if (repository->as_string()) return *repository->as_string();
  if (repository->as_object())
    if (const json::Value* url = text_at(*repository, "url")) return *url->as_string();
  return std::nullopt;
}

bool has_github_destination(const model::Product& product) {
  for (const auto& d : product.destinations)
    if (d.kind == publish::github::kKind) return true;
  return false;
}

}  // namespace

// Gives the host in lower case, without user, port or path: "git@Host:team/app" gives "host". A
// local path has neither a scheme nor an "@" and so gives none.
std::optional<std::string> remote_host(std::string_view address) {
  auto rest = past_user(address);
  if (!rest) return std::nullopt;
  std::string_view host = rest->substr(0, rest->find_first_of(":/"));
  std::string lower = text::to_ascii_lower(text::trim_unicode(host));
  if (lower.empty()) return std::nullopt;
  return lower;
}

std::optional<std::string> remote_path(std::string_view address) {
  std::string_view path;
  if (address.find("://") != std::string_view::npos) {
    // past_user always has a value when "://" is present, which is why rest is used without a
    // test.
    auto rest = past_user(address);
    const size_t slash = rest->find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    path = after(*rest, slash, 1);
  } else {
    const size_t at = address.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    // Searched for only after the "@", so a colon in the user part is not taken for the start of
    // the path.
    const size_t colon = address.find(':', at + 1);
    if (colon == std::string_view::npos) return std::nullopt;
    path = after(address, colon, 1);
  }
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  while (path.ends_with(".git")) path.remove_suffix(4);
  // What is left must have at least two parts: "/team/app.git/" has become "team/app" and passes,
  // while "app" alone is refused. Slashes at the end go before ".git", which would otherwise not
  // be at the end.
  if (path.find('/') == std::string_view::npos || text::has_unicode_space(path)) return std::nullopt;
  return std::string(path);
}

// Clears all three fields first, so nothing of an earlier address survives. Afterwards either
// github is set or host and path are, never both; for an address that cannot be read all three
// stay empty.
void take_remote(Facts& facts, std::string_view address) {
  facts.github.reset();
  facts.host.reset();
  facts.path.reset();
  if (auto repo = github_remote(address)) {
    facts.github = std::move(*repo);
    return;
  }
  facts.host = remote_host(address);
  facts.path = remote_path(address);
}

std::optional<std::string> manifest_repo(std::string_view text) {
  std::string_view t = text::trim_unicode(text);
  // The prefixes are removed in this order: "git+" leaves a full address, and "github:team/app"
  // leaves the short form "team/app".
  if (t.starts_with("git+")) t.remove_prefix(4);
  if (t.starts_with("github:")) t.remove_prefix(7);
  std::optional<detect::source::GitHubRepo> repo;
  if (t.find("://") != std::string_view::npos || t.starts_with("git@")) {
    repo = github_remote(t);
  } else if (auto parsed = detect::source::parse_github(t)) {
    repo = std::move(*parsed);
  }
  // GitHub owner names have no dots, so an owner with one is a host name from some other address,
  // as in "host.tld/app", and is not accepted.
  if (!repo || repo->owner.find('.') != std::string::npos) return std::nullopt;
  return fmt::format("{}/{}", repo->owner, repo->repo);
}

// Pairs each repository with the manifest that names it, Cargo.toml first. When both name the same
// repository it is listed twice.
std::vector<std::pair<std::string, std::string>> manifest_repositories(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  if (auto text = cargo_repository(folder))
    if (auto repo = manifest_repo(*text)) out.emplace_back("Cargo.toml", std::move(*repo));
  if (auto text = npm_repository(folder))
    if (auto repo = manifest_repo(*text)) out.emplace_back("package.json", std::move(*repo));
  return out;
}

Facts gather_facts_offline(const model::Product& product) {
  // The release files are read on a worker while git answers here.
  auto reading = std::async(std::launch::async, [root = product.root] {
    detect::existing::ExistingSetup setup;
    // A reader that throws leaves every member empty.
    if (!catch_all([&] { setup = detect::existing::existing_setup(root); }).empty()) setup = {};
    return setup;
  });
  Facts facts;
  // Git is not started for a folder that is gone. A failed or timed-out call is no error either:
  // the remote fields just stay empty.
  if (fsx::is_dir(product.root)) {
    auto remote =
        runner::capture(model::CommandSpec::git({"remote", "get-url", "origin"}), product.root, kRemoteLimit);
    if (remote) take_remote(facts, text::trim_unicode(*remote));
  }
  // Waits for the worker, so the call takes as long as the slower of the two jobs.
  facts.existing = reading.get();
  return facts;
}

// Adds the signed-in user to the offline facts, but only for a product that has to do with GitHub:
// by its remote, a destination or a manifest. For others the account is not asked at all.
Facts gather_facts(Context& ctx, const model::Product& product) {
  const std::string program = publish::github::gh_program();
  Facts facts = gather_facts_offline(product);
  // Tested from left to right, so the manifests are read only when neither the remote nor a
  // destination has settled it.
  const bool involved =
      facts.github || has_github_destination(product) || !manifest_repositories(product.root).empty();
  if (!involved) return facts;
  facts.login = publish::github::own_login(ctx, program);
  // Tells an empty login that was asked for from one that was never looked up.
  facts.login_looked_up = true;
  return facts;
}

}  // namespace pl::flow::destinations
