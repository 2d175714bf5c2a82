// What the person asked to add, as typed.
#include <algorithm>
#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "pl/detect/source.hpp"
#include "pl/json/json.hpp"
#include "pl/runner/redact.hpp"
#include "pl/base/text.hpp"

namespace pl::detect::source {

namespace {

std::string github_forms() {
  return fmt::format("https://{0}/owner/repo, git@{0}:owner/repo.git or owner/repo", kGitHubHost);
}

std::string_view trim_slashes_end(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

bool has_unicode_space(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (text::is_unicode_space(text::decode_at(s, i))) return true;
  return false;
}

std::string shown(const fs::path& p) { return text::from_utf8_lossy(p.native()); }

Error no_such_path(const fs::path& p) {
  return msg(fmt::format("There is no folder or file at {}. To add it, use {}.", shown(p), addable()));
}

constexpr std::array<std::string_view, 4> kSchemes = {"https://", "http://", "ssh://", "git://"};

std::optional<std::string_view> after_scheme(std::string_view t) {
  for (auto scheme : kSchemes)
    if (t.starts_with(scheme)) return t.substr(scheme.size());
  return std::nullopt;
}

// Where the user part of a git address sits ("user" or "user:password" before
// the host), and whether it is the ssh login, which is no secret.
struct UserPart {
  size_t begin = 0;
  size_t end = 0;
  bool ssh_login = false;
};

std::optional<UserPart> user_part(std::string_view t) {
  for (auto scheme : kSchemes) {
    if (!t.starts_with(scheme)) continue;
    std::string_view rest = t.substr(scheme.size());
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view user = authority.substr(0, at);
    return UserPart{scheme.size(), scheme.size() + at, scheme == "ssh://" && user.find(':') == std::string_view::npos};
  }
  // user@host:path, or a mistyped address like it: no "/" before the first "@".
  size_t at = t.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view user = t.substr(0, at);
  if (user.find('/') != std::string_view::npos) return std::nullopt;
  return UserPart{0, at, user.find(':') == std::string_view::npos};
}

}  // namespace

const std::string& addable() {
  static const std::string* text = new std::string(fmt::format(
      "a folder (~/Projects/app), a ready-made file (App.dmg, site.zip), a GitHub repository ({}) or the git "
      "address of another host (https://{}/group/project.git)",
      github_forms(), kExampleHost));
  return *text;
}

fs::path expand_home(std::string_view text) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return fs::path(text);
  if (text == "~") return fs::path(home);
  if (text.starts_with("~/")) return fs::path(home) / text.substr(2);
  return fs::path(text);
}

bool good_name(std::string_view t) {
  if (t.empty() || t[0] == '-' || t[0] == '.') return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

std::string repo_name(std::string_view address) {
  std::string_view s = trim_slashes_end(address);
  size_t cut = s.find_last_of("/:");
  std::string_view piece = cut == std::string_view::npos ? s : s.substr(cut + 1);
  if (piece.size() > 3 && piece.ends_with(".git")) piece.remove_suffix(4);
  return good_name(piece) ? std::string(piece) : std::string("repository");
}

Result<GitHubRepo> parse_github(std::string_view text) {
  auto refuse = [&] {
    return std::unexpected(
        msg(fmt::format("\"{}\" is not a GitHub repository. Use {}.", masked_address(text), github_forms())));
  };
  std::string_view t = text::trim_unicode(text);
  const std::string host(kGitHubHost);
  const std::array<std::string, 7> prefixes = {
      "https://" + host + "/", "http://" + host + "/", "https://www." + host + "/", "ssh://git@" + host + "/",
      "git://" + host + "/",   "git@" + host + ":",    host + "/"};
  bool address = false;
  for (const auto& p : prefixes)
    if (t.starts_with(p)) {
      t.remove_prefix(p.size());
      address = true;
      break;
    }
  if (!address && (t.find("://") != std::string_view::npos || t.find('@') != std::string_view::npos)) return refuse();
  t = t.substr(0, t.find_first_of("?#"));
  std::vector<std::string_view> pieces;
  for (size_t i = 0; i <= t.size();) {
    size_t slash = std::min(t.find('/', i), t.size());
    if (slash > i) pieces.push_back(t.substr(i, slash - i));
    i = slash + 1;
  }
  static constexpr std::array<std::string_view, 14> kPages = {
      "tree", "blob", "pull", "pulls", "issues", "commit", "commits", "releases", "tags", "actions", "wiki",
      "compare", "archive", "branches"};
  if (pieces.size() < 2) return refuse();
  if (pieces.size() > 2 && (!address || std::find(kPages.begin(), kPages.end(), pieces[2]) == kPages.end()))
    return refuse();
  std::string_view owner = pieces[0], repo = pieces[1];
  if (repo.ends_with(".git")) repo.remove_suffix(4);
  if (!good_name(owner) || !good_name(repo)) return refuse();
  return GitHubRepo{std::string(owner), std::string(repo)};
}

std::optional<std::string> parse_git_url(std::string_view text) {
  std::string_view t = text::trim_unicode(text);
  if (t.empty() || t[0] == '-' || has_unicode_space(t)) return std::nullopt;
  if (auto rest = after_scheme(t)) {
    size_t slash = rest->find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    // A user or host beginning with "-" would reach ssh as an option.
    std::string_view authority = rest->substr(0, slash);
    std::string_view host = authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
    if (authority.starts_with('-') || host.starts_with('-')) return std::nullopt;
  } else {
    size_t at = t.find('@');
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    std::string_view user = t.substr(0, at);
    if (user.find_first_of("/:") != std::string_view::npos) return std::nullopt;
    size_t colon = t.find(':', at + 1);
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = t.substr(at + 1, colon - at - 1);
    if (host.empty() || host.find('/') != std::string_view::npos || host.starts_with('-')) return std::nullopt;
    if (colon + 1 >= t.size()) return std::nullopt;
  }
  return std::string(trim_slashes_end(t));
}

bool holds_password(std::string_view address) {
  auto user = user_part(text::trim_unicode(address));
  return user && !user->ssh_login;
}

std::string masked_address(std::string_view address) {
  // Found in the trimmed text, as holds_password looks, and masked in place.
  const std::string_view t = text::trim_unicode(address);
  auto user = user_part(t);
  if (!user || user->ssh_login) return std::string(address);
  const size_t at = static_cast<size_t>(t.data() - address.data());
  return fmt::format("{}{}{}", address.substr(0, at + user->begin), runner::kMask, address.substr(at + user->end));
}

Error password_refusal() {
  return msg(
      "That git address holds a password. Portlark keeps no passwords in addresses: take it out, and let git use its "
      "credential helper or your SSH key.");
}

Result<ImportInput> parse_source(std::string_view text, std::optional<std::string> branch) {
  const std::string_view t = text::trim_unicode(text);
  if (t.empty()) return std::unexpected(msg(fmt::format("Say what to add: {}.", addable())));
  const fs::path path = expand_home(t);
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (!ec && fs::exists(st)) {
    const std::string lower = text::to_ascii_lower(trim_slashes_end(t));
    if (fs::is_regular_file(st) || lower.ends_with(".app") || lower.ends_with(".xcarchive"))
      return ImportInput{ImportInput::Artifact{path}};
    return ImportInput{ImportInput::Local{path}};
  }
  if (t.starts_with('/') || t.starts_with('.') || t.starts_with('~')) return std::unexpected(no_such_path(path));
  // Checked before anything can repeat the text: a password is never shown back.
  if (holds_password(t)) return std::unexpected(password_refusal());

  const bool has_scheme = t.find("://") != std::string_view::npos;
  if (auto gh = parse_github(t)) {
    const std::string_view first = t.substr(0, t.find('/'));
    const bool mistyped_path = !has_scheme && t.find('@') == std::string_view::npos &&
                               !t.starts_with(std::string(kGitHubHost) + "/") && fs::is_directory(fs::path(first), ec);
    if (!mistyped_path)
      return ImportInput{ImportInput::GitHub{fmt::format("https://{}/{}/{}", kGitHubHost, gh->owner, gh->repo),
                                             std::move(branch)}};
  } else if (auto url = parse_git_url(t)) {
    return ImportInput{ImportInput::Git{std::move(*url), std::move(branch)}};
  }
  if (t.find('/') != std::string_view::npos && !has_scheme) return std::unexpected(no_such_path(path));
  return std::unexpected(
      msg(fmt::format("\"{}\" is not something Portlark can add. Use {}.", masked_address(t), addable())));
}

}  // namespace pl::detect::source

namespace pl::json {

using detect::source::ImportInput;

namespace {
template <class V>
Status read_variant(In body, std::string_view expected, ImportInput& out) {
  V v;
  PL_TRY(read_record(body, record_ops<V>(), &v, expected));
  out.value = std::move(v);
  return ok();
}
}  // namespace

Status Codec<ImportInput>::read(In in, ImportInput& out) {
  size_t i = PL_TRY(read_union_tag(in, "kind", kinds, "ImportInput"));
  In body = in.pinned_after();
  switch (i) {
    case 0:
      return read_variant<ImportInput::Local>(body, "struct variant ImportInput::Local", out);
    case 1:
      return read_variant<ImportInput::GitHub>(body, "struct variant ImportInput::GitHub", out);
    case 2:
      return read_variant<ImportInput::Git>(body, "struct variant ImportInput::Git", out);
    default:
      return read_variant<ImportInput::Artifact>(body, "struct variant ImportInput::Artifact", out);
  }
}

void Codec<ImportInput>::write(Writer& w, const ImportInput& v) {
  std::visit([&](const auto& alt) { write_tagged(w, "kind", kinds[v.value.index()], alt); }, v.value);
}

Value Codec<ImportInput>::to_value(const ImportInput& v) {
  return std::visit([&](const auto& alt) { return tagged_to_value("kind", kinds[v.value.index()], alt); }, v.value);
}

}  // namespace pl::json
