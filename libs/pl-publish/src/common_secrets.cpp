// Secrets under a destination's account, the words for what is missing, the
// private folder for secret files, and where a token may be sent.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/net/url.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/kinds/gitlab.hpp"
#include "pl/store/secrets.hpp"

namespace pl::publish::common {

namespace {

bool usable(const std::optional<std::string>& value) {
  return value && !text::trim_unicode(*value).empty();
}

std::string_view setting_as_stored(const model::DestinationConfig& config, std::string_view key) {
  auto it = config.settings.find(std::string(key));
  return it == config.settings.end() ? std::string_view() : std::string_view(it->second);
}

// ---- The project's git remote, for token_host ----

std::optional<std::string> read_trimmed(const fs::path& path) {
  auto text = fsx::read_project_string(path);
  if (!text) return std::nullopt;
  return std::string(text::trim_unicode(*text));
}

std::optional<fs::path> git_folder(const fs::path& product_dir) {
  std::error_code ec;
  fs::path dir = fs::absolute(product_dir, ec);
  if (ec) dir = product_dir;
  while (true) {
    fs::path dot_git = dir / ".git";
    auto st = fs::symlink_status(dot_git, ec);
    if (!ec && fs::exists(st)) {
      if (fs::is_directory(fs::status(dot_git, ec))) return dot_git;
      auto text = read_trimmed(dot_git);
      if (!text || !text->starts_with("gitdir:")) return std::nullopt;
      fs::path folder = dir / std::string(text::trim_unicode(std::string_view(*text).substr(7)));
      if (auto common = read_trimmed(folder / "commondir")) folder /= *common;
      return folder;
    }
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

std::optional<std::string> remote_address(const fs::path& git_dir) {
  auto config = fsx::read_project_string(git_dir / "config");
  if (!config) return std::nullopt;
  std::optional<std::string> first, origin;
  std::string_view section;
  std::string_view rest = *config;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = text::trim_unicode(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.starts_with('[')) {
      section = line;
      continue;
    }
    if (!section.starts_with("[remote ")) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos || !text::eq_ignore_ascii_case(text::trim_unicode(line.substr(0, eq)), "url"))
      continue;
    std::string_view value = text::trim_unicode(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (!first) first = std::string(value);
    if (section == "[remote \"origin\"]") origin = std::string(value);
  }
  return origin ? origin : first;
}

std::string remote_host(std::string_view address) {
  std::string_view host;
  if (auto scheme = address.find("://"); scheme != std::string_view::npos) {
    host = address.substr(scheme + 3);
    host = host.substr(0, host.find('/'));
    if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    host = host.substr(0, host.find(':'));
  } else if (auto colon = address.find(':');
             colon != std::string_view::npos && address.substr(0, colon).find('/') == std::string_view::npos) {
    host = address.substr(0, colon);
    if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  }
  return text::to_ascii_lower(host);
}

}  // namespace

Result<std::optional<std::string>> profile(const model::DestinationConfig& config) {
  auto parsed = secrets::parse_profile(setting_as_stored(config, "account"));
  if (parsed) return std::move(*parsed);
  std::string why = parsed.error().display();
  if (!why.ends_with('.')) why += '.';
  return std::unexpected(msg(fmt::format("{}: {}", config.label, why)));
}

Result<std::string> account_for(const model::DestinationConfig& config, std::string_view key) {
  auto name = PL_TRY(profile(config));
  return secrets::with_profile(key, name);
}

Result<std::string> secret_for(secrets::Secrets& secrets, const model::DestinationConfig& config,
                               std::string_view key) {
  auto account = PL_TRY(account_for(config, key));
  auto value = PL_TRY(secrets.get(account));
  if (usable(value)) return std::move(*value);
  return std::unexpected(missing_secret(config, account));
}

Result<std::optional<std::string>> login_secret_for(secrets::Secrets& secrets, const model::DestinationConfig& config,
                                                    std::string_view key) {
  auto name = PL_TRY(profile(config));
  auto account = secrets::with_profile(key, name);
  auto value = PL_TRY(secrets.get(account));
  if (usable(value)) return value;
  if (!name) return std::optional<std::string>();
  return std::unexpected(missing_secret(config, account));
}

Error missing_secret(const model::DestinationConfig& config, std::string_view account) {
  auto [base, name] = secrets::split_profile(account);
  if (name)
    return msg(fmt::format(
        "no secret stored for {} in the {} account \"{}\" ({}): add it in Accounts, or pick another account for {}",
        base, service_name(account), *name, account, config.label));
  return msg(fmt::format("no secret stored for {}: add it in Accounts", account));
}

std::string service_name(std::string_view account) {
  std::string_view base = secrets::split_profile(account).first;
  auto colon = base.find(':');
  std::string_view word = base.substr(0, colon);
  std::string_view secret = colon == std::string_view::npos ? std::string_view() : base.substr(colon + 1);
  // A whole "word:secret" first, then the word alone.
  for (const DestinationInfo& info : registry::built())
    for (const auto& [named, name] : info.services)
      if (named.find(':') != std::string::npos && named == base) return name;
  for (const DestinationInfo& info : registry::built())
    for (const auto& [named, name] : info.services) {
      if (named != word) continue;
      if (!name.empty()) return name;
      return std::string(secret.empty() ? word : secret);
    }
  return std::string(word);
}

std::string account_label(const model::DestinationConfig& config, std::string_view account) {
  auto name = profile(config);
  if (name && *name) return fmt::format("{} ({})", service_name(account), **name);
  return fmt::format("{} (default)", service_name(account));
}

// ---- SecretDir ----

Result<SecretDir> SecretDir::create() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  std::string pattern = (tmp / "portlark-XXXXXX").string();
  // mkdtemp makes the folder with mode 700, so it is private from the start.
  if (!::mkdtemp(pattern.data())) return std::unexpected(last_os_error());
  SecretDir dir{fs::path(pattern)};
  if (::chmod(pattern.c_str(), 0700) != 0) return std::unexpected(last_os_error());  // dir removes it
  return dir;
}

SecretDir::~SecretDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

SecretDir::SecretDir(SecretDir&& other) noexcept : path_(std::exchange(other.path_, fs::path())) {}

SecretDir& SecretDir::operator=(SecretDir&& other) noexcept {
  if (this != &other) {
    SecretDir gone(std::move(*this));
    path_ = std::exchange(other.path_, fs::path());
  }
  return *this;
}

Result<fs::path> SecretDir::write(std::string_view name, std::string_view bytes) const {
  // A name that leads out of the folder would put a private key where others may read it.
  auto refuse = [&] { return std::unexpected(io_message(fmt::format("{} is not a file name inside a private folder", name))); };
  if (name.empty() || name.front() == '/') return refuse();
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    auto slash = name.find('/', start);
    std::string_view part = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return refuse();
    parts.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  fs::path folder = path_;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    folder /= std::string(parts[i]);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_os_error());
    // Owner only whatever the umask left, so the owner can always pass through.
    if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(last_os_error());
  }
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(last_os_error());
  fs::path file = folder / std::string(parts.back());
  fsx::File fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.fd() < 0) return std::unexpected(last_os_error());
  for (std::string_view left = bytes; !left.empty();) {
    ssize_t n = ::write(fd.fd(), left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_os_error());
    left.remove_prefix(static_cast<size_t>(n));
  }
  if (::fchmod(fd.fd(), 0600) != 0) return std::unexpected(last_os_error());
  return file;
}

// ---- Commands and hosts ----

model::CommandSpec masked(const model::CommandSpec& command, const std::vector<std::string>& names) {
  model::CommandSpec out = command;
  for (const auto& name : names) out.env[name] = "••••";
  return out;
}

std::string host_of(std::string_view address) {
  std::string_view t = text::trim_unicode(address);
  if (auto u = http::url_parts(t); u && !u->host.empty())
    return u->port.empty() ? u->host : fmt::format("{}:{}", u->host, u->port);
  if (auto scheme = t.find("://"); scheme != std::string_view::npos) t = t.substr(scheme + 3);
  while (t.starts_with("//")) t.remove_prefix(2);
  if (auto at = t.rfind('@'); at != std::string_view::npos) t = t.substr(at + 1);
  return std::string(t.substr(0, t.find_first_of("/?#")));
}

Result<std::string> token_host(const fs::path& product_dir, const model::DestinationConfig& config,
                               std::string_view default_host) {
  if (auto value = opt(config, "host")) {
    if (auto host = gitlab::host_of(*value)) return std::move(*host);
    return std::unexpected(msg(fmt::format("{}: \"{}\" is not a host name, like {}", config.label, *value,
                                           hosts::kExampleGitLabHost)));
  }
  const std::string fallback(default_host);
  auto git_dir = git_folder(product_dir);
  if (!git_dir) return fallback;
  auto address = remote_address(*git_dir);
  if (!address) return fallback;
  std::string host = remote_host(*address);
  if (host.empty() || host == text::to_ascii_lower(default_host)) return fallback;
  for (std::string_view known : hosts::kWellKnownCodeHosts)
    if (host == known) return fallback;
  if (host.find('.') == std::string::npos) {
    // An alias from the person's SSH configuration, such as "github-work".
    std::string first_label = text::to_ascii_lower(default_host.substr(0, default_host.find('.')));
    if (host.starts_with(first_label)) return fallback;
  }
  return std::unexpected(msg(fmt::format(
      "{}: this project's git remote is on {}, but the token is for {}, so nothing is sent. Set \"host\" in the "
      "destination settings to say where the release goes ({}, or {} if your token is for it).",
      config.label, host, default_host, default_host, host)));
}

Result<std::optional<std::string>> test_base(const model::DestinationConfig& config, std::string_view key) {
  auto value = opt(config, key);
  if (!value) return std::optional<std::string>();
  auto u = http::url_parts(*value);
  if (u && (u->scheme == "http" || u->scheme == "https") && http::is_loopback_host(u->host)) return value;
  std::string host = host_of(*value);
  return std::unexpected(msg(fmt::format(
      "{}: the test setting {} may only point at this machine (localhost, 127.0.0.1 or [::1]), not at {}. Remove it.",
      config.label, key, host.empty() ? *value : host)));
}

}  // namespace pl::publish::common
