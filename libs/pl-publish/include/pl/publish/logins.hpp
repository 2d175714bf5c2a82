#pragma once
// Sign-ins the person already made with their own command-line programs (gh,
// glab, npm, docker, vercel, netlify, wrangler, cargo, twine): found without
// asking anything, by reading only whether a credential is present and by
// running the programs' own "who am I" commands under a short limit. Nothing
// here writes a file, keeps a credential or signs anybody in.

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/json/record.hpp"
#include "pl/json/value.hpp"
#include "pl/model/artifact.hpp"
#include "pl/publish/destination.hpp"

namespace pl::secrets {
class Secrets;
}

namespace pl::publish::logins {

namespace fs = std::filesystem;

struct SignInService {
  std::string_view id;
  std::string_view tool;
  std::string_view title;
  std::string_view command;
  std::string_view account;
};

struct ToolLogin {
  std::string service;
  std::string tool;
  std::optional<std::string> login;
  std::optional<std::string> note;
  friend bool operator==(const ToolLogin&, const ToolLogin&) = default;
};

struct Probe {
  fs::path home;
  std::string gh;
  std::string glab;
  std::string npm;
  std::string vercel;
  std::string wrangler;
  std::string docker_helper_prefix;
  std::optional<std::string> gitlab_host;

  static Probe real();
  static Probe for_config(const model::DestinationConfig& config);
};

struct AskOutput {
  std::string stdout_text;  // standard output, one line feed after each line
  std::string stderr_text;  // every other line, likewise
  bool success = false;
};

inline constexpr std::chrono::seconds kAskLimit{8};

// The services the kinds declare (DestinationInfo::sign_ins), in the order
// detect reports them.
const std::vector<SignInService>& services();
std::optional<SignInService> service(std::string_view id);
std::optional<SignInService> login_service(const model::DestinationConfig& config);
Requirement sign_in(const SignInService& service);
Requirement github_sign_in();
std::string sign_in_how_at_terminal(const Requirement& requirement);

std::optional<AskOutput> ask(const std::string& program, const std::vector<std::string>& args, const fs::path& folder);
std::optional<AskOutput> ask(const std::string& program, const std::vector<std::string>& args, const fs::path& folder,
                             std::chrono::milliseconds limit);

std::optional<ToolLogin> github(const Probe& probe);
std::optional<ToolLogin> gitlab(const Probe& probe);
std::optional<ToolLogin> npm(const Probe& probe);
std::optional<ToolLogin> vercel(const Probe& probe);
std::optional<ToolLogin> cloudflare(const Probe& probe);
std::vector<ToolLogin> docker(const Probe& probe, const std::vector<std::string>& ids);
std::optional<ToolLogin> netlify(const fs::path& home);
std::optional<ToolLogin> crates(const fs::path& home);
std::optional<ToolLogin> pypi(const fs::path& home);
std::optional<ToolLogin> probe_service(const Probe& probe, std::string_view id);
std::vector<ToolLogin> detect();
std::vector<ToolLogin> detect_with(const Probe& probe);

std::optional<Requirement> login_requirement(const model::DestinationConfig& config, const secrets::Secrets& secrets);
std::optional<Requirement> login_requirement_with(const model::DestinationConfig& config,
                                                  const secrets::Secrets& secrets, const Probe& probe);

ToolLogin found(std::string_view service, std::string_view tool, std::optional<std::string> login);

// Reading helpers: line scanners written to the programs' own habits, not
// full TOML or INI readers, which would answer differently. The kinds' own
// finders (in their folders) read with these.
std::optional<std::string> read_text(const fs::path& path);
std::optional<json::Value> read_json(const fs::path& path);
// An RFC 6901 pointer ("/a/b~1c"): "~1" stands for "/", "~0" for "~".
const json::Value* at_pointer(const json::Value& root, std::string_view pointer);
// The key as one pointer token.
std::string pointer_token(std::string_view key);
// The last line that is not empty.
std::string_view last_line(std::string_view text);
// Whether one of the files, tried in order, reads and holds the credential.
bool any_holds(const fs::path& dir, std::initializer_list<const char*> places, bool (*holds)(std::string_view));
std::optional<std::string> plain_name(std::string_view text);
bool toml_has_value(std::string_view text, std::string_view key);
bool json_has_string(std::string_view text, std::string_view key);
bool npmrc_has_token(std::string_view text);
bool pypirc_has_password(std::string_view text);
std::optional<std::string> wrangler_email(std::string_view text);
std::optional<std::string> glab_login_name(std::string_view text);

}  // namespace pl::publish::logins

template <>
struct pl::json::Record<pl::publish::logins::ToolLogin> {
  using T = pl::publish::logins::ToolLogin;
  static constexpr std::string_view name = "ToolLogin";
  static constexpr auto fields = std::make_tuple(
      Field<&T::service>{"service", Need::Required}, Field<&T::tool>{"tool", Need::Required},
      Field<&T::login>{"login", Need::Optional}, Field<&T::note>{"note", Need::Optional, Emit::OmitIfAbsent});
};
