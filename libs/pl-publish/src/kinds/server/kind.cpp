#include "pl/publish/kinds/server.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>

#include <algorithm>
#include <map>
#include <cctype>
#include <cstdlib>

#include "pl/base/fsx.hpp"
#include "pl/base/process.hpp"
#include "pl/base/text.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/model/host.hpp"
#include "pl/package/checksum.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/common_values.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/server_folder.hpp"
#include "pl/publish/kinds/server_ssh.hpp"
#include "pl/release/rollback.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/names.hpp"
#include "pl/tools/known.hpp"

namespace pl::publish::server {

namespace {

// The first of `chars` in the value, if any.
std::optional<char> first_of(std::string_view value, std::string_view chars) {
  const size_t at = value.find_first_of(chars);
  if (at == std::string_view::npos) return std::nullopt;
  return value[at];
}

bool deletes(const model::DestinationConfig& config) { return common::opt(config, "delete") == "true"; }

// The `source` setting joined to the product folder; none when not set.
std::optional<fs::path> source_path(const PublishInput& input) {
  auto source = common::opt(input.config, "source");
  if (!source) return std::nullopt;
  return input.product.root / fs::path(*source);
}

// The picked website folder whose files go up, when no `source` is set.
const model::Artifact* site_artifact(const PublishInput& input) {
  if (source_path(input)) return nullptr;
  for (const auto& a : input.artifacts)
    if (a.kind == "web" && fsx::is_dir(a.path)) return &a;
  return nullptr;
}

// Whether a folder is sent: rsync's --delete acts only on the folders it
// sends, never on single files.
bool sends_folder(const PublishInput& input) {
  if (auto source = source_path(input)) return fsx::is_dir(*source);
  return site_artifact(input) != nullptr;
}

// The held-back feeds inside the site folder, by their paths inside it.
std::vector<std::string> feeds_inside(const PublishInput& input, const fs::path& folder) {
  std::vector<std::string> out;
  const fs::path base = common::canon_lenient(folder);
  for (auto& feed : held_back(input))
    if (auto rel = fsx::strip_prefix(common::canon_lenient(feed.path), base); rel && !rel->empty())
      out.push_back(rel->generic_string());
  return out;
}

// A word as a person types it into a shell: quoted only when it must be.
std::string typed(std::string_view word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':' || c == '/';
  });
  return plain ? std::string(word) : text::sh_quote(word);
}

// The command line's test of the destination: "portlark destinations test
// {product} {number}".
std::string test_command(const PublishInput& input) {
  const auto& dests = input.product.destinations;
  const auto at = std::find(dests.begin(), dests.end(), input.config);
  const std::string which =
      at != dests.end() ? std::to_string(at - dests.begin()) : typed(input.config.label);
  return fmt::format("portlark destinations test {} {}", typed(input.product.id), which);
}

// How to trust a server whose key this computer has not seen: the command
// line's test with --trust and the key the server shows now, or the setup's
// Test connection where the window is. Never "the key below": none is shown here.
std::string trust_way(const PublishInput& input) {
  const std::string command = test_command(input);
  const std::string_view in_setup = model::app_here() ? " (or Test connection in the destination's setup)" : "";
  const auto keys = scan_host(input.config);
  if (!keys || keys->empty())
    return fmt::format("See its key with {}{}, trust it if it is the one your server shows, then publish again.",
                       command, in_setup);
  const HostFingerprint& key = keys->front().fingerprint;
  return fmt::format("It shows the key {}{}. If that is the key your server shows, trust it with {} --trust {}{}, "
                     "then publish again.",
                     key.fingerprint, key.kind.empty() ? "" : " (" + key.kind + ")", command, key.fingerprint,
                     in_setup);
}

Error nothing_to_upload(const model::DestinationConfig& config) {
  return msg(fmt::format("{}: nothing to upload; pick artifacts or set \"source\" to a built folder", config.label));
}

// scp sends files, so a folder item ("…/") becomes its entries in byte
// order; the stand-in of a copy not made yet stays as it is.
Result<std::vector<std::string>> expanded(const PublishInput& input, const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (!item.ends_with('/') || item.starts_with('<')) {
      out.push_back(item);
      continue;
    }
    std::error_code ec;
    fs::directory_iterator it(fs::path(item), ec);
    if (ec) return std::unexpected(msg(fmt::format("cannot read {}: {}", item, ec.message())));
    std::vector<std::string> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      entries.push_back(common::p(it->path()));
    }
    if (entries.empty())
      return std::unexpected(msg(fmt::format("{} is empty; there is nothing to copy", item)));
    std::sort(entries.begin(), entries.end());
    out.insert(out.end(), entries.begin(), entries.end());
  }
  if (out.empty()) return std::unexpected(nothing_to_upload(input.config));
  return out;
}

// A character as a sentence names it: ASCII in quotes as it is, anything
// else by its code, so no invisible or reordering character reaches a screen.
std::string named(char32_t c) {
  if (c == ' ') return "a space";
  if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) return "a control character";
  if (c >= 0x80) return fmt::format("the character U+{:04X}", static_cast<uint32_t>(c));
  std::string out = "\"";
  text::append_utf8(out, c);
  return out + "\"";
}

std::string refused_char(std::string_view what, std::string_view key, char c, std::string_view how) {
  return fmt::format("The {} ({}) cannot contain {}: {}", what, key, c == ' ' ? std::string("a space") : std::string(1, c),
                     how);
}

constexpr std::string_view kHostHow =
    "write the server's name or address, like server.example.com or 192.0.2.10, and an IPv6 address in brackets, "
    "like [2001:db8::1].";

// A DNS name (letters, digits, "-" and "_" in dot-separated labels, as ssh
// config aliases are too) or an IP literal, IPv6 in brackets: nothing rsync
// or scp would read as a module ("h::mod") or a path ("h:/etc"), nothing a
// shell or ssh would read as its own.
std::optional<std::string> host_refusal(std::string_view value) {
  if (value.starts_with('-')) return "The host (host) cannot begin with -: ssh would read it as an option.";
  if (value.starts_with('[')) {
    const std::string inner(value.substr(1, value.size() >= 2 && value.ends_with(']') ? value.size() - 2 : 0));
    in6_addr addr{};
    if (!value.ends_with(']') || inner.empty() || ::inet_pton(AF_INET6, inner.c_str(), &addr) != 1)
      return fmt::format("The host (host) holds brackets but no IPv6 address between them: {}", kHostHow);
    return std::nullopt;
  }
  for (size_t i = 0; i < value.size();) {
    const char32_t c = text::decode_at(value, i);
    const bool allowed = c < 0x80 && (std::isalnum(static_cast<int>(c)) || c == '.' || c == '-' || c == '_');
    if (!allowed) return fmt::format("The host (host) cannot contain {}: {}", named(c), kHostHow);
  }
  if (value.size() > 253) return "The host (host) is longer than 253 characters, the most a host name can have.";
  if (value.starts_with('.') || value.find("..") != std::string_view::npos ||
      value.find(".-") != std::string_view::npos)
    return fmt::format("The host (host) has an empty part or a part that begins with - between its dots: {}",
                       kHostHow);
  return std::nullopt;
}

// Letters, digits and "._-", as user names are made; never a leading "-".
std::optional<std::string> user_refusal(std::string_view value) {
  if (value.starts_with('-')) return "The SSH user (user) cannot begin with -: ssh would read it as an option.";
  for (size_t i = 0; i < value.size();) {
    const char32_t c = text::decode_at(value, i);
    const bool allowed = c < 0x80 && (std::isalnum(static_cast<int>(c)) || c == '.' || c == '-' || c == '_');
    if (!allowed)
      return fmt::format("The SSH user (user) cannot contain {}: use letters, digits, dots, dashes and underscores.",
                         named(c));
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- settings

std::optional<std::string> check_value(std::string_view key, std::string_view value) {
  value = text::trim_unicode(value);
  if (value.empty()) return std::nullopt;
  if (key == "port") {
    const bool digits = value.size() <= 5 && value.find_first_not_of("0123456789") == std::string_view::npos;
    const uint64_t n = digits ? text::read_u64(value).value_or(0) : 0;
    if (n < 1 || n > 65535) return "The SSH port (port) must be a number from 1 to 65535, written in digits.";
    return std::nullopt;
  }
  if (key == "key_path") {
    if (common::breaks_line(value)) return "The SSH key file (key_path) cannot contain a line break or another control character.";
    if (value.starts_with('-')) return "The SSH key file (key_path) cannot begin with -: ssh would read it as an option.";
    // ssh reads % and ${…} in a key file's name as its own tokens, and the
    // quotes and backslash would only hide a path inside another syntax.
    if (auto c = first_of(value, "'\"\\%$`"))
      return refused_char("SSH key file", key, *c,
                          "write the file's path as it is, without quotes, backslashes, % or $; ~/ stands for your "
                          "home folder.");
    return std::nullopt;
  }
  if (key == "host") return host_refusal(value);
  if (key == "user") return user_refusal(value);
  if (key == "path") {
    if (common::breaks_line(value)) return "The remote folder (path) cannot contain a line break or another control character.";
    if (value.starts_with('-')) return "The remote folder (path) cannot begin with -.";
    // The server's shell may read the folder as a command line (older rsync
    // and scp), so nothing it would read as its own syntax is passed.
    if (auto c = first_of(value, "`$;&|<>()'\"\\*?[]{}!#"))
      return refused_char("remote folder", key, *c,
                          "the server's shell would read it. Use letters, digits, spaces and - _ . / ~ in the "
                          "folder's path.");
    return std::nullopt;
  }
  if (key == "known_hosts_file") {
    if (common::breaks_line(value) || value.find("${") != std::string_view::npos)
      return "The accepted-keys file (known_hosts_file) cannot contain a control character or ${.";
  }
  return std::nullopt;
}

Status check_settings(const model::DestinationConfig& config) { return common::check_each_setting(config, check_value); }

namespace {

Requirement no_key_need() {
  return Requirement::setting(
      "key_path",
      fmt::format("an SSH key ({} has none: make one with ssh-keygen -t ed25519 and add it to the server with "
                  "ssh-copy-id)",
                  model::this_computer()),
      "Choose the file of your private key (often ~/.ssh/id_ed25519)");
}

// Whether the agent at SSH_AUTH_SOCK holds a key: ssh-add -l answers 1 for an
// agent without keys and 2 when none answers. Not known: taken as a key.
bool agent_holds_a_key(const model::DestinationConfig& config) {
  auto listed = ask(config, "ssh-add", {"-l"}, std::chrono::seconds(5));
  return !listed || !listed->code || (*listed->code != 1 && *listed->code != 2);
}

}  // namespace

std::vector<Requirement> needs_of_settings(const model::DestinationConfig& config) {
  std::vector<Requirement> out;
  // ssh would only fail after the approval, so a key file that is not there is a need now.
  if (auto key = common::opt(config, "key_path")) {
    std::error_code ec;
    if (!fs::is_regular_file(expand_home(*key), ec))
      out.push_back(Requirement::setting("key_path", fmt::format("SSH key file (there is no file at {})", *key),
                                         "Choose the file of your private key (often ~/.ssh/id_ed25519)"));
  } else if (!default_key_exists(config) && !std::getenv("SSH_AUTH_SOCK")) {
    // No key named, none of ssh's own, no agent: the login can only fail.
    out.push_back(no_key_need());
  }
  return out;
}

namespace {

// A key ssh would log in with has a passphrase no agent holds: the job, which
// has no terminal to ask it in, can only fail until ssh-add holds it.
Requirement locked_need(std::string_view key) {
  const std::string add = model::this_host() == model::Host::mac
                              ? fmt::format("ssh-add --apple-use-keychain {} in Terminal", text::sh_quote(key))
                              : fmt::format("ssh-add {} in a terminal", text::sh_quote(key));
  return Requirement::setting(
      "key_path",
      fmt::format("an SSH key ssh can use (the key {} has a passphrase, and ssh cannot ask for it here: run {} "
                  "once, then check again)",
                  key, add),
      "Choose the file of your private key (often ~/.ssh/id_ed25519)");
}

}  // namespace

std::optional<std::string> locked_default_key(const model::DestinationConfig& config) {
  const std::vector<std::string> keys = default_keys(config);
  if (keys.empty()) return std::nullopt;
  // A key not read as locked (a file not there, a name of ssh's own tokens)
  // is trusted as the readiness trusts it.
  for (const std::string& key : keys) {
    std::error_code ec;
    if (!fs::is_regular_file(key, ec) || !locked_out(config, key)) return std::nullopt;
  }
  // The agent offers its keys too.
  if (std::getenv("SSH_AUTH_SOCK") && agent_holds_a_key(config)) return std::nullopt;
  return keys.front();
}

std::optional<Requirement> need_of_agent(const model::DestinationConfig& config) {
  if (const auto key = common::opt(config, "key_path")) {
    // A file that is not there is needs_of_settings' to say; one whose
    // passphrase no agent holds cannot log in from a job.
    const fs::path file = expand_home(*key);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || !locked_out(config, common::p(file))) return std::nullopt;
    return locked_need(*key);
  }
  // Every key ssh would offer of its own locked, and no agent key: the same.
  if (auto locked = locked_default_key(config)) return locked_need(*locked);
  // Only the agent is left to ask: it may hold no key at all.
  if (default_key_exists(config) || !std::getenv("SSH_AUTH_SOCK")) return std::nullopt;
  if (agent_holds_a_key(config)) return std::nullopt;
  return no_key_need();
}

Result<std::string> rsync_shell(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) {
    if (word.find('\0') != std::string::npos)
      return std::unexpected(msg("a NUL byte cannot reach ssh through rsync's remote shell"));
    if (!out.empty()) out += ' ';
    if (!word.empty() && word.find_first_of(" '\"") == std::string::npos) {
      out += word;
      continue;
    }
    out += '\'';
    for (char c : word) {
      out += c;
      if (c == '\'') out += '\'';
    }
    out += '\'';
  }
  return out;
}

Result<std::string> ssh_option_path(std::string_view path) {
  if (common::breaks_line(path) || path.find("${") != std::string_view::npos)
    return std::unexpected(msg(fmt::format(
        "{} holds a control character or ${{, which ssh would read as its own; move Portlark's files to a folder "
        "without them (PORTLARK_HOME)",
        text::from_utf8_lossy(path))));
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

Result<std::string> host(const model::DestinationConfig& config) {
  std::string value = PL_TRY(common::req(config, "host", "Host"));
  if (auto refused = host_refusal(value)) return std::unexpected(msg(fmt::format("{}: {}", config.label, *refused)));
  return value;
}

Result<std::string> ssh_host(const model::DestinationConfig& config) {
  std::string value = PL_TRY(host(config));
  if (value.starts_with('[')) value = value.substr(1, value.size() - 2);
  return value;
}

namespace {

Result<std::string> with_user(const model::DestinationConfig& config, std::string h) {
  auto user = common::opt(config, "user");
  if (!user) return h;
  if (auto refused = user_refusal(*user)) return std::unexpected(msg(fmt::format("{}: {}", config.label, *refused)));
  return *user + "@" + h;
}

}  // namespace

Result<std::string> target(const model::DestinationConfig& config) { return with_user(config, PL_TRY(host(config))); }

Result<std::string> ssh_target(const model::DestinationConfig& config) {
  return with_user(config, PL_TRY(ssh_host(config)));
}

Result<std::string> remote(const PublishInput& input) {
  std::string path = PL_TRY(common::req(input.config, "path", "Remote folder"));
  if (!path.ends_with('/')) path += '/';
  return PL_TRY(target(input.config)) + ":" + path;
}

bool is_scp(const model::DestinationConfig& config) { return common::opt(config, "method") == "scp"; }

fs::path expand_home(std::string_view path) {
  if (path.starts_with("~/")) return store::home_dir() / fs::path(path.substr(2));
  return fs::path(path);
}

fs::path known_hosts_file(const model::DestinationConfig& config) {
  if (auto file = common::opt(config, "known_hosts_file")) return fs::path(*file);
  return store::default_root() / "known_hosts";
}

std::vector<std::string> default_keys(const model::DestinationConfig& config) {
  const fs::path dir = common::opt(config, "ssh_dir") ? fs::path(*common::opt(config, "ssh_dir"))
                                                      : store::home_dir() / ".ssh";
  std::vector<std::string> out;
  std::error_code ec;
  for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa", "id_ed25519_sk", "id_ecdsa_sk", "id_xmss", "id_dsa"})
    if (fs::is_regular_file(dir / name, ec)) out.push_back(common::p(dir / name));
  const auto said = fsx::read_if_exists(dir / "config");
  if (!said || !*said) return out;
  std::string_view rest = **said;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = text::trim_unicode(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (text::to_ascii_lower(line.substr(0, 12)) != "identityfile") continue;
    // "IdentityFile path", "IdentityFile=path" or the path in quotes.
    std::string_view value = text::trim_unicode(line.substr(12));
    if (value.starts_with('=')) value = text::trim_unicode(value.substr(1));
    if (value.size() >= 2 && value.starts_with('"') && value.ends_with('"')) value = value.substr(1, value.size() - 2);
    out.push_back(common::p(expand_home(value)));
  }
  return out;
}

bool default_key_exists(const model::DestinationConfig& config) { return !default_keys(config).empty(); }

Result<std::string> known_hosts_option(const model::DestinationConfig& config) {
  auto own = ssh_option_path(common::p(known_hosts_file(config)));
  if (!own) return std::unexpected(msg(fmt::format("{}: the accepted-keys file {}", config.label, own.error().display())));
  return fmt::format("UserKnownHostsFile={} \"~/.ssh/known_hosts\"", *own);
}

Result<std::vector<std::string>> ssh_args(const model::DestinationConfig& config) {
  PL_TRY(check_settings(config));
  std::vector<std::string> args = {"-o", PL_TRY(known_hosts_option(config))};
  if (auto port = common::opt(config, "port")) args.insert(args.end(), {"-p", *port});
  if (auto key = common::opt(config, "key_path")) args.insert(args.end(), {"-i", *key});
  return args;
}

// ---------------------------------------------------------------- what is sent

std::vector<model::Artifact> held_back(const PublishInput& input) {
  std::vector<model::Artifact> out;
  const auto word = channel::feed_word(input.channel, input.version);
  if (!word) return out;
  for (const auto& a : input.artifacts)
    if (a.kind == "feed" && channel::channel_feed_name(common::file_name(a.path), *word)) out.push_back(a);
  return out;
}

Result<std::optional<std::string>> sums_text(const PublishInput& input) {
  if (source_path(input) || site_artifact(input)) return std::nullopt;
  const auto held = held_back(input);
  std::vector<model::Artifact> sent;
  for (const auto& a : input.artifacts)
    if (std::none_of(held.begin(), held.end(), [&](const model::Artifact& h) { return h.path == a.path; }))
      sent.push_back(a);
  return common::sums_beside(sent);
}

Result<std::string> version_sums_name(const PublishInput& input) {
  const std::string_view v = input.version;
  const bool plain = !v.empty() && !v.starts_with('.') && !v.starts_with('-') &&
                     std::all_of(v.begin(), v.end(), [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
                              c == '+';
                     });
  if (!plain)
    return std::unexpected(msg(fmt::format(
        "{}: the version cannot name its checksum file (SHA256SUMS-<version>): use letters, digits and . - + _ in it.",
        input.config.label)));
  return fmt::format("{}-{}", package::checksum::kFileName, v);
}

Result<std::string> version_sums_shown(const PublishInput& input) {
  return fmt::format("<{} of the files listed>", PL_TRY(version_sums_name(input)));
}

Result<std::vector<std::string>> sources(const PublishInput& input, const Made& made) {
  std::vector<std::string> out;
  if (auto source = source_path(input); source && !fsx::is_dir(*source)) {
    out.push_back(common::p(*source));
    return out;
  }
  const model::Artifact* site = site_artifact(input);
  if (source_path(input) || site) {
    std::string copy = made.site ? common::p(*made.site) : std::string(site_files::kCopyShown);
    if (!copy.ends_with('/')) copy += '/';
    out.push_back(std::move(copy));
    if (!site) return out;
  }
  const auto held = held_back(input);
  const fs::path site_base = site ? common::canon_lenient(site->path) : fs::path();
  for (const auto& a : input.artifacts) {
    if (site && &a == site) continue;
    if (std::any_of(held.begin(), held.end(), [&](const model::Artifact& h) { return h.path == a.path; })) continue;
    // A picked file inside the site goes from the site's checked copy, as the site does.
    if (site && made.site)
      if (auto rel = fsx::strip_prefix(common::canon_lenient(a.path), site_base); rel && !rel->empty())
        if (fsx::is_file(*made.site / *rel)) {
          out.push_back(common::p(*made.site / *rel));
          continue;
        }
    out.push_back(common::p(a.path));
  }
  if (PL_TRY(sums_text(input))) {
    out.push_back(made.sums ? common::p(*made.sums) : std::string(kSumsShown));
    out.push_back(made.version_sums ? common::p(*made.version_sums) : PL_TRY(version_sums_shown(input)));
  }
  if (out.empty()) return std::unexpected(nothing_to_upload(input.config));
  return out;
}

namespace {

// rsync's "-e" and its text: ssh in batch mode, strict about host keys.
Result<std::vector<std::string>> rsync_remote_shell(const model::DestinationConfig& config) {
  // An unknown or changed host key must stop the upload whatever the person's ssh config says.
  std::vector<std::string> shell = {"ssh", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o",
                                    PL_TRY(known_hosts_option(config))};
  if (auto port = common::opt(config, "port")) shell.insert(shell.end(), {"-p", *port});
  if (auto key = common::opt(config, "key_path")) shell.insert(shell.end(), {"-i", *key});
  auto text = rsync_shell(shell);
  if (!text) return std::unexpected(msg(fmt::format("{}: {}", config.label, text.error().display())));
  return std::vector<std::string>{"-e", std::move(*text)};
}

// scp's options to the same effect.
Result<std::vector<std::string>> scp_options(const model::DestinationConfig& config) {
  std::vector<std::string> args = {"-B", "-o", "StrictHostKeyChecking=yes", "-o", PL_TRY(known_hosts_option(config))};
  if (auto port = common::opt(config, "port")) args.insert(args.end(), {"-P", *port});
  if (auto key = common::opt(config, "key_path")) args.insert(args.end(), {"-i", *key});
  return args;
}

bool sums_line_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && text::is_utf8(name) &&
         !common::breaks_line(name);
}

}  // namespace

std::string merged_sums(std::string_view existing, std::string_view fresh) {
  std::map<std::string, std::string> by_name;
  const auto take = [&](std::string_view text) {
    while (!text.empty()) {
      const size_t nl = text.find('\n');
      std::string_view line = text.substr(0, nl);
      text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      // "<64 hex digits>  name" or, as sha256sum -b writes it, "<digits> *name".
      if (line.size() < 67 || (line.substr(64, 2) != "  " && line.substr(64, 2) != " *")) continue;
      const std::string_view digest = line.substr(0, 64);
      if (digest.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) continue;
      const std::string_view name = line.substr(66);
      if (!sums_line_name(name)) continue;
      by_name[std::string(name)] = text::to_ascii_lower(digest);
    }
  };
  take(existing);
  take(fresh);  // this release's digests replace the older lines of the same names
  std::string out;
  for (const auto& [name, digest] : by_name) out += fmt::format("{}  {}\n", digest, name);
  return out;
}

Result<model::CommandSpec> fetch_sums_cmd(const PublishInput& input, const fs::path& into) {
  PL_TRY(check_settings(input.config));
  const auto& config = input.config;
  const std::string from = PL_TRY(remote(input)) + std::string(package::checksum::kFileName);
  std::vector<std::string> args;
  if (!is_scp(config)) {
    // Past 1 MB it is no list of a folder's files: rsync leaves it there, and the merge refuses.
    args = {"--max-size=1m"};
    const auto shell = PL_TRY(rsync_remote_shell(config));
    args.insert(args.end(), shell.begin(), shell.end());
    args.insert(args.end(), {from, common::p(into)});
    return model::CommandSpec(common::tool(config, "rsync"), std::move(args));
  }
  args = PL_TRY(scp_options(config));
  args.insert(args.end(), {from, common::p(into)});
  return model::CommandSpec(common::tool(config, "scp"), std::move(args));
}

Result<model::CommandSpec> upload_cmd(const PublishInput& input, const Made& made) {
  PL_TRY(check_settings(input.config));
  const auto items = PL_TRY(sources(input, made));
  const std::string to = PL_TRY(remote(input));
  const auto& config = input.config;
  std::vector<std::string> args;
  if (!is_scp(config)) {
    // --ignore-times: a file of the same size and modification second as the
    // one there (SHA256SUMS of two quick publishes) would otherwise be passed
    // over and the older one stay; rsync still sends only what differs.
    args = {"-az", "--partial", "--ignore-times"};
    const auto shell = PL_TRY(rsync_remote_shell(config));
    args.insert(args.end(), shell.begin(), shell.end());
    if (deletes(config) && sends_folder(input)) args.emplace_back("--delete");
    args.insert(args.end(), items.begin(), items.end());
    args.push_back(to);
    return model::CommandSpec(common::tool(config, "rsync"), std::move(args));
  }
  const auto files = PL_TRY(expanded(input, items));
  args = PL_TRY(scp_options(config));
  if (std::any_of(files.begin(), files.end(), [](const std::string& f) {
        std::error_code ec;
        // A stand-in ending in "/" is the folder copy made when the upload runs; the sums' is a file.
        return fs::is_directory(f, ec) || (f.starts_with('<') && f.ends_with('/'));
      }))
    args.emplace_back("-r");
  args.insert(args.end(), files.begin(), files.end());
  args.push_back(to);
  return model::CommandSpec(common::tool(config, "scp"), std::move(args));
}

// ---------------------------------------------------------------- the kind

DestinationInfo Server::info() const {
  using model::Platform;
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = "Your server (rsync or scp)";
  d.platforms = {Platform::web, Platform::api, Platform::linux, Platform::mac_o_s, Platform::windows};
  d.automation = Automation::full;
  d.requirements = {
      Requirement::tool("rsync", "rsync", tools::hint_on("rsync", "Comes with macOS")),
      Requirement::setting("host", "Host", "e.g. server.example.com"),
      Requirement::setting("path", "Remote folder", "e.g. /var/www/app"),
      Requirement::setting("user", "SSH user", "Your SSH config default when empty", true),
      Requirement::setting("key_path", "SSH key file", "e.g. ~/.ssh/id_ed25519; ssh-agent when empty", true),
  };
  d.docs_url = std::string(kDocsUrl);
  // What the shared modules read of this kind.
  d.further = {
      Requirement::setting("method", "Copy with", "rsync (default, copies only changes) or scp (when the server has no rsync)."),
      Requirement::setting("source", "Folder to send", "The folder whose contents are sent, relative to the product. Every built file when empty."),
      Requirement::setting("port", "SSH port", "22 when empty."),
      Requirement::setting("delete", "Remove old files", "true deletes files on the server that are not in what you send (rsync only). false or empty " "keeps them."),
      Requirement::setting("public_url", "Public address", "Shown as the result link after the upload, e.g. https://example.com/downloads."),
  };
  // The two test-only files are read too: a value set for them is used, so it is no unknown key.
  d.reads = {"delete", "host", "key_path", "method", "path", "port", "public_url", "source", "user",
             "known_hosts_file", "ssh_dir"};
  d.check_setting = &check_value;
  d.needs_of_settings = &needs_of_settings;
  d.need_of_program = &need_of_agent;
  d.shareable = {"host", "path", "user", "key_path", "method", "source", "port", "delete", "public_url"};
  d.remote_paths = {"path"};
  return d;
}

std::vector<Requirement> Server::requirements(const model::DestinationConfig& config) const {
  auto out = info().requirements;
  if (is_scp(config)) out.front() = Requirement::tool("scp", "scp", tools::hint_on("scp", "Comes with macOS"));
  return out;
}

bool Server::uploads_files(const model::DestinationConfig& config) const {
  return !common::opt(config, "source").has_value();
}

std::optional<site_files::Folder> Server::site_folder(const PublishInput& input) const {
  if (auto source = source_path(input); source && fsx::is_dir(*source)) return site_files::Folder{*source};
  if (const model::Artifact* site = site_artifact(input)) return site_files::Folder{site->path};
  return std::nullopt;
}

Result<approvals::Plan> Server::plan(const PublishInput& input) const {
  PL_TRY(common::check_paths(input));
  const auto site = PL_TRY(site_files::planned(*this, input));
  model::CommandSpec command = PL_TRY(upload_cmd(input));
  const std::string to = PL_TRY(remote(input));
  const std::string who = PL_TRY(target(input.config));
  const auto& config = input.config;
  const bool scp = is_scp(config);
  const auto items = PL_TRY(sources(input));

  std::vector<std::string> notes;
  notes.push_back(fmt::format("Your SSH key signs you in to {} and nowhere else.", who));
  if (site)
    for (auto& line : site_files::notes(*site)) notes.push_back(std::move(line));
  // Deleting is said only where it acts: rsync sending a folder.
  const bool folder = sends_folder(input);
  if (deletes(config) && scp)
    notes.emplace_back("\"delete\" is on, but scp cannot delete anything. Use the rsync method to remove files that "
                       "are no longer in what you send.");
  else if (deletes(config) && folder)
    notes.push_back(fmt::format("DELETES: every file in {} that is not in what you send is removed from the server "
                                "(rsync --delete). There is no undo. Turn \"delete\" off to keep them.",
                                to));
  else if (deletes(config))
    notes.push_back(fmt::format("\"delete\" is on, but single files are sent, and rsync removes files only from a "
                                "folder it sends: nothing in {} is deleted. Set \"source\" to a folder to make the "
                                "server's folder hold exactly its files.",
                                to));
  else if (folder)
    notes.push_back(fmt::format("Files already in {} that are not in what you send stay there. Set \"delete\" to "
                                "true to remove them (rsync only).",
                                to));
  else
    notes.push_back(fmt::format("Files already in {} that are not in what you send stay there.", to));
  if (const auto held = held_back(input); !held.empty()) {
    std::string names;
    for (const auto& h : held) names += (names.empty() ? "" : " and ") + common::file_name(h.path);
    notes.push_back(fmt::format("{} is a prerelease, so {} is not uploaded: it would replace the update feed that "
                                "stable installs read. A bucket destination keeps a beta feed at its own address.",
                                input.version, names));
  }
  if (PL_TRY(sums_text(input))) {
    notes.emplace_back(common::kSumsNote);
    notes.push_back(fmt::format("The SHA256SUMS already in {} is read first: its lines for files not sent now stay "
                                "in the new one. {} goes with it, listing this version's files alone.",
                                to, PL_TRY(version_sums_name(input))));
  }
  notes.emplace_back("Files with the same names on the server are replaced.");
  if (scp && site)
    notes.emplace_back("scp copies the items inside the folder, not the folder itself, like rsync does.");
  notes.push_back(fmt::format("Before anything is sent, Portlark asks the server over SSH whether {} is there and "
                              "may be written, and makes it, with any folder above it, when it is missing.",
                              common::opt(config, "path").value_or("")));
  // Said where the person is: the window's setup, or the command line.
  if (!trusted(config))
    notes.push_back(front_end() == FrontEnd::Desktop
                        ? std::string("The first time, use Test connection in the destination's setup to see the "
                                      "server's key and trust it; ssh cannot ask here.")
                        : fmt::format("The first time, run {} to see the server's key and trust it; ssh cannot ask "
                                      "here.",
                                      test_command(input)));

  approvals::Plan plan;
  plan.title = fmt::format("Upload {} {} to {}", input.product.name, input.version, to);
  plan.destination = config.label;
  approvals::PlanStep step;
  const std::string what = site ? text::count(site->files.size() + items.size() - 1, "file")
                                : text::count(items.size(), "item");
  step.description = fmt::format("Copy {} over SSH to {}", what, to);
  step.command = std::move(command);
  plan.steps.push_back(std::move(step));
  for (const auto& a : input.artifacts) plan.files.push_back(common::p(a.path));
  plan.notes = std::move(notes);
  plan.irreversible = true;
  return plan;
}

namespace {

// Why ssh did not log in, as the connection test says it.
Error login_failed(const PublishInput& input, std::string_view text) {
  const ConnectionReport why = explain_ssh(input.config, text);
  if (why.state == ConnectionState::unknown_host)
    return msg(fmt::format("Nothing was uploaded. {} {}", why.message, trust_way(input)));
  return msg(fmt::format("Nothing was uploaded. {}", why.message));
}

// The sentence of an SSH refusal (host key, login) in a failed run, or none.
// A "Permission denied" of rsync or scp writing a file is theirs, not ssh's.
std::optional<Error> ssh_refusal(const PublishInput& input, const common::Output& out) {
  const std::string text = out.out + "\n" + out.err;
  for (std::string_view phrase : {"Host key verification failed", "IDENTIFICATION HAS CHANGED"})
    if (text.find(phrase) != std::string::npos) return login_failed(input, text);
  if (login_refused(text)) return login_failed(input, text);
  return std::nullopt;
}

// A failed rsync or scp run in the person's terms: ssh's refusal, the
// folder or file the server would not write, else the program's first
// complaint. Its command line stays in the job's log.
Error upload_failed(const PublishInput& input, const common::Output& out) {
  if (auto why = ssh_refusal(input, out)) return std::move(*why);
  const std::string tool = is_scp(input.config) ? "scp" : "rsync";
  const std::string text = out.out + "\n" + out.err;
  if (auto refused = transfer_refusal(input.config, tool, text))
    return msg(fmt::format("The upload did not finish. {}", *refused));
  return msg(fmt::format("The upload did not finish. {}", transfer_failure(tool, text, out.code, out.signal)));
}

// The remote folder is asked for before anything goes, and made with the
// folders above it when it is missing (as the this-mac kind makes a local
// one): a folder that cannot be written stops the upload here, named.
Status ensure_folder(const PublishInput& input, jobs::JobCtx& job) {
  const auto& config = input.config;
  const model::CommandSpec check(common::tool(config, "ssh"),
                                 PL_TRY(login_args(config, PL_TRY(folder_command(config, true)))));
  // The question and its answer go to the job's log alone; what they mean is said below.
  std::vector<runner::LogLine> held;
  auto out = common::exec_held(job, check, input.product.root, {}, {}, held);
  common::log_lines(job, held);
  // Without ssh the upload's own program says what is missing.
  if (!out && out.error().is<error::NotInstalled>()) return ok();
  if (!out) return std::unexpected(std::move(out).error());
  if (!out->code || *out->code == 255) return std::unexpected(login_failed(input, out->out + "\n" + out->err));
  const FolderAnswer answer = read_folder_answer(out->out);
  if (auto refused = folder_refusal(config, answer))
    return std::unexpected(msg(fmt::format("Nothing was uploaded. {}", *refused)));
  if (answer.state == FolderState::made)
    job.info(fmt::format("Made {} on {}.", common::opt(config, "path").value_or(""),
                         common::opt(config, "host").value_or("")));
  return ok();
}

constexpr size_t kMostRemoteSums = 1 << 20;

// The SHA256SUMS already in the folder, read first and merged into the one
// about to go, so the files published there before keep their lines. None
// there yet is an empty list; one that cannot be read stops the upload
// rather than replace it.
Status merge_remote_sums(const PublishInput& input, jobs::JobCtx& job, const fs::path& sums) {
  const fs::path into = sums.parent_path() / "remote";
  std::error_code ec;
  fs::create_directories(into, ec);
  const model::CommandSpec fetch = PL_TRY(fetch_sums_cmd(input, into / ""));
  // Held: before a first publish the file is not there, and rsync's lines
  // about that ("link_stat … failed", "code 23") are no failure of this one.
  std::vector<runner::LogLine> held;
  const common::Output out = PL_TRY(common::exec_held(job, fetch, input.product.root, {}, {}, held));
  const std::string said = out.out + "\n" + out.err;
  const bool none_there = out.code != 0 && said.find("No such file") != std::string::npos;
  if (none_there) {
    // The command line stays in the log; what rsync said about the missing file does not.
    std::vector<runner::LogLine> command_line;
    if (!held.empty()) command_line.push_back(held.front());
    common::log_lines(job, command_line);
    job.info(fmt::format("{} has no SHA256SUMS yet: this publish writes the first one.", PL_TRY(remote(input))));
  } else {
    common::show_lines(job, held);
  }
  std::string existing;
  if (out.code == 0) {
    const fs::path got = into / std::string(package::checksum::kFileName);
    if (fs::file_size(got, ec) > kMostRemoteSums || ec)
      return std::unexpected(msg(fmt::format("{}: Nothing was uploaded: the SHA256SUMS in {} is larger than 1 MB or "
                                             "cannot be read, so it is not merged or replaced.",
                                             input.config.label, PL_TRY(remote(input)))));
    existing = PL_TRY(fsx::read_if_exists(got)).value_or("");
  } else if (!none_there) {
    if (auto why = ssh_refusal(input, out)) return std::unexpected(std::move(*why));
    const std::string tool = is_scp(input.config) ? "scp" : "rsync";
    const std::string failed = transfer_refusal(input.config, tool, said, true)
                                   .value_or(transfer_failure(tool, said, out.code, out.signal));
    return std::unexpected(msg(fmt::format("{}: Nothing was uploaded: the SHA256SUMS already in {} could not be read, "
                                           "so it would be replaced without the files sent there before. {}",
                                           input.config.label, PL_TRY(remote(input)), failed)));
  }
  const std::string fresh = PL_TRY(fsx::read_if_exists(sums)).value_or("");
  PL_TRY(store::write_atomic(sums, merged_sums(existing, fresh), store::Reach::owner));
  // The copy goes up with this file's mode: as public as the files it lists.
  fs::permissions(sums, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  ec);
  return ok();
}

}  // namespace

Result<PublishResult> Server::execute(const PublishInput& input, secrets::Secrets&, jobs::JobCtx& job) const {
  PL_TRY(check_settings(input.config));
  Made made;
  // Exactly the approved files go, from a private copy that cannot change under the upload.
  std::optional<site_files::Copy> copy;
  if (const auto site = PL_TRY(site_files::approved(*this, input))) {
    copy = PL_TRY(site_files::copy_approved(*site, input.config.label, "site", feeds_inside(input, site->folder)));
    made.site = copy->path();
  }
  std::optional<common::SecretDir> sums_dir;
  if (const auto sums = PL_TRY(sums_text(input))) {
    sums_dir = PL_TRY(common::SecretDir::create());
    made.sums = PL_TRY(sums_dir->write(std::string(package::checksum::kFileName), *sums));
    made.version_sums = PL_TRY(sums_dir->write(PL_TRY(version_sums_name(input)), *sums));
    // rsync and scp give the copy this file's mode, and the sums are as public as the files they
    // list: a web server must read them. Their folder stays private.
    for (const fs::path& file : {*made.sums, *made.version_sums}) {
      std::error_code ec;
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read, ec);
      if (ec)
        return std::unexpected(msg(fmt::format("{}: cannot make {} readable: {}", input.config.label,
                                               common::file_name(file), ec.message())));
    }
  }
  const model::CommandSpec command = PL_TRY(upload_cmd(input, made));
  const std::string to = PL_TRY(remote(input));
  PL_TRY(ensure_folder(input, job));
  if (made.sums) PL_TRY(merge_remote_sums(input, job, *made.sums));
  const common::Output out = PL_TRY(common::exec(job, command, input.product.root, {}, {}));
  if (out.code == 0) {
    PublishResult result;
    result.url = common::opt(input.config, "public_url");
    result.remote_id = to;
    return result;
  }
  return std::unexpected(upload_failed(input, out));
}

std::unique_ptr<Destination> make() { return std::make_unique<Server>(); }

// ---- Rollback ----

bool Server::serves_update_feed(const model::DestinationConfig&) const { return true; }

const release::rollback::Recipe* Server::rollback_recipe() const {
  static const release::rollback::Recipe recipe{
      .reads = {{"host", {"host"}},
                {"path", {"path"}},
                {.name = "place", .otherwise = {"{host}:{path}", "{host}", "the server"}}},
      .description = "Upload the update feed rebuilt with {target} as the newest version to {place} ({label}).",
      .feed_only = true,
      .resends_site = true};
  return &recipe;
}

}  // namespace pl::publish::server
