#pragma once
// What the person asked to add, as typed: folders, ready-made files and
// repository addresses, turned into an ImportInput or one sentence saying what
// was wrong and what can be added.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "pl/base/error.hpp"
#include "pl/json/codec.hpp"
#include "pl/json/path.hpp"
#include "pl/model/product.hpp"

namespace pl::detect::source {

namespace fs = std::filesystem;

// GitHub's web host, for addresses, clones and the sign-in probe.
inline constexpr std::string_view kGitHubHost = "github.com";
// The other code host of the examples shown to the person.
inline constexpr std::string_view kExampleHost = "gitlab.com";

// What can be added, as the refusals list it: "a folder (~/Projects/app), ...".
const std::string& addable();

// What the add-a-product job works from.
struct ImportInput {
  struct Local {
    fs::path path;  // an existing project folder
    friend bool operator==(const Local&, const Local&) = default;
  };
  // url: "https://github.com/{owner}/{repo}"; branch from the caller.
  using GitHub = model::Source::GitHub;
  // url: the address as typed, trimmed, without trailing "/".
  using Git = model::Source::Git;
  // A file, or a folder whose name ends in ".app" or ".xcarchive".
  using Artifact = model::Source::Artifact;
  using Value = std::variant<Local, GitHub, Git, Artifact>;

  Value value;

  template <class Alt>
  const Alt* get_if() const {
    return std::get_if<Alt>(&value);
  }
  friend bool operator==(const ImportInput&, const ImportInput&) = default;
};

struct GitHubRepo {
  std::string owner;
  std::string repo;
  friend bool operator==(const GitHubRepo&, const GitHubRepo&) = default;
};

// Classifies the text; the branch survives only in the two repository kinds.
// Reads metadata only. A git address holding a password or a token is refused
// without repeating it.
Result<ImportInput> parse_source(std::string_view text, std::optional<std::string> branch = std::nullopt);
// Owner and repository of https://github.com/owner/repo (and pages inside it),
// git@github.com:owner/repo.git, github.com/owner/repo, owner/repo and the
// like; the one GitHub refusal otherwise.
Result<GitHubRepo> parse_github(std::string_view text);
// The clone address of any host (https, http, ssh, git, or user@host:path),
// trimmed and without trailing "/"; nothing for anything else, local paths,
// file:// addresses and addresses whose user or host begins with "-".
std::optional<std::string> parse_git_url(std::string_view text);
// Whether a git address carries a secret in its user part: any user part but
// the login of an ssh address (git@host:path, ssh://git@host/path), which is
// how a token or a password is written into an https address.
bool holds_password(std::string_view address);
// The refusal of an address that holds a password; it never repeats the address.
Error password_refusal();
// The address with a user part that holds_password refuses written as "••••":
// every address text a job title, a log line or an error shows goes through it.
std::string masked_address(std::string_view address);

// "~" alone and a leading "~/" become the home folder (HOME) when it is set;
// anything else, "~user" too, is taken unchanged.
fs::path expand_home(std::string_view text);
// Not empty, not starting with "-" or ".", only ASCII letters, digits, "-_.".
bool good_name(std::string_view text);
// The folder name an address suggests: its last piece without ".git", else "repository".
std::string repo_name(std::string_view address);

}  // namespace pl::detect::source

namespace pl::detect::import {
using source::ImportInput;
}

template <>
struct pl::json::Record<pl::detect::source::ImportInput::Local> {
  using T = pl::detect::source::ImportInput::Local;
  static constexpr std::string_view name = "ImportInput::Local";
  static constexpr auto fields = std::make_tuple(Field<&T::path>{"path", Need::Required});
};

// Tagged by "kind" ("local", "git_hub", "git", "artifact"), written first.
template <>
struct pl::json::Codec<pl::detect::source::ImportInput> {
  static constexpr std::array<std::string_view, 4> kinds = {"local", "git_hub", "git", "artifact"};
  static Status read(In in, pl::detect::source::ImportInput& out);
  static void write(Writer& w, const pl::detect::source::ImportInput& v);
  static Value to_value(const pl::detect::source::ImportInput& v);
};
