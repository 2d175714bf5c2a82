/*
 * Tests the SSH login to a configured server, turns what the OpenSSH tools print into a
 * ConnectionReport with advice, and records a host key the person has confirmed. test_connection
 * judges the key files first, then logs in, and gives a failed login to explain_ssh. An unknown
 * host leads to scan_host, whose fingerprints are shown for comparison; trust then scans again,
 * writes the matching line to known_hosts under a lock and repeats the test. Each tool is started
 * through ask, and the verdicts rest on its exit code and on English phrases in its output.
 */
#include "pl/publish/kinds/server_ssh.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/model/command.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/common_values.hpp"
#include "pl/publish/kinds/server.hpp"
#include "pl/publish/kinds/server_folder.hpp"
#include "pl/runner/run.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/lock.hpp"
#include "pl/store/names.hpp"
#include "pl/model/host.hpp"
#include "pl/tools/known.hpp"

namespace pl::publish::server {

namespace {

namespace fs = std::filesystem;

// The match is case-sensitive, so each phrase must be spelled as the tool prints it.
bool has_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

// The views point into line, whose text must outlive them. A carriage return counts as a blank, so
// "256 SHA256:ab box (RSA)\r" gives four words, the last of them "(RSA)".
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Blank lines are kept, but a final newline adds no entry: "a\n\nb\n" gives "a", "" and "b". These
// too are views into the text passed in.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return out;
}

// A key ssh would log in with has a passphrase no agent holds.
ConnectionReport locked_report(std::string_view key) {
  // The key appears twice: as written in the sentence, and shell-quoted in the ssh-add command,
  // which the person is meant to paste.
  return report(ConnectionState::passphrase_key,
                model::this_host() == model::Host::mac
                    ? fmt::format("The key {} has a passphrase, and ssh cannot ask for it here. Run ssh-add "
                                  "--apple-use-keychain {} in Terminal once (it asks for the passphrase and "
                                  "remembers it), then test again.",
                                  key, text::sh_quote(key))
                    : fmt::format("The key {} has a passphrase, and ssh cannot ask for it here. Run ssh-add {} in "
                                  "a terminal once (it asks for the passphrase and the agent keeps the key while "
                                  "you are logged in), then test again.",
                                  key, text::sh_quote(key)));
}

// The key file's verdict after the server said "Permission denied".
ConnectionReport key_checks(const model::DestinationConfig& config, const std::string& host) {
  // Without a named key the advice is about the default keys and the agent; with one it is about
  // that file alone. Locked keys come before the "not accepted" advice, since copying a key to the
  // server does not help while ssh cannot open it.
  const auto key_path = common::opt(config, "key_path");
  if (!key_path) {
    // Every key ssh offers of its own locked, none in the agent: as the readiness says it.
    if (const auto locked = locked_default_key(config)) return locked_report(*locked);
    // The keys the readiness counted: its own names, the config's, the agent's.
    const bool agent_key = std::getenv("SSH_AUTH_SOCK") && !need_of_agent(config).has_value();
    if (default_key_exists(config) || agent_key)
      return report(ConnectionState::key_not_accepted,
                    fmt::format("{} did not accept your default keys. Add one to the server with ssh-copy-id in "
                                "{}, or choose the key file that works.",
                                host, model::terminal_app()));
    return report(ConnectionState::no_key,
                  fmt::format("{} has no SSH key yet. Make one with ssh-keygen -t ed25519 in {}, add it to the server "
                              "with ssh-copy-id, then choose the key file here.",
                              model::this_computer_label(), model::terminal_app()));
  }
  // The expanded path is for the file checks; the messages keep the spelling the person typed,
  // such as ~/.ssh/id_ed25519.
  const std::string file = common::p(expand_home(*key_path));
  // With an error code is_regular_file does not throw, and a path that cannot be examined counts
  // as no key file.
  std::error_code ec;
  if (!fs::is_regular_file(file, ec))
    return report(ConnectionState::no_key,
                  fmt::format("There is no key file at {}. Choose the file of your private key (often "
                              "~/.ssh/id_ed25519).",
                              *key_path));
  if (locked_out(config, file)) return locked_report(*key_path);
  // ssh-copy-id goes to port 22 unless told otherwise, so a server on another port needs it said.
  const auto port = common::opt(config, "port");
  // A port made only of digits is shown bare; any other text is quoted, because it ends up in a
  // command meant for a shell.
  const bool plain = port && !port->empty() && port->find_first_not_of("0123456789") == std::string::npos;
  // Port 2222 gives "-p 2222 " with its trailing space, while 22 or no port gives nothing, so the
  // command below reads well either way.
  const std::string port_arg =
      port && *port != "22" ? fmt::format("-p {} ", plain ? *port : text::sh_quote(*port)) : "";
  return report(ConnectionState::key_not_accepted,
                fmt::format("{} did not accept the key {}. Add its public key to the server: ssh-copy-id {}-i {}.pub {} "
                            "in {} (it asks for your password once).",
                            host, *key_path, port_arg, text::sh_quote(*key_path), ssh_target(config).value_or(""),
                            model::terminal_app()));
}

}  // namespace

// An empty result means the tool could not be run. A tool that ran and failed still gives an
// Asked, with its code and text, and callers have to tell the two apart.
std::optional<Asked> ask(const model::DestinationConfig& config, std::string_view tool,
                         const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  const model::CommandSpec command(common::tool(config, tool), args);
  runner::RunOptions opts;
  opts.timeout = limit;
  Asked asked;
  // The remaining streams are joined into one text in the order their lines arrive, since callers
  // look for error phrases and normal answers in the same place. Info lines are left out so they
  // cannot be taken for either.
  auto sink = [&](const runner::LogLine& line) {
    if (line.stream == runner::Stream::info) return;
    asked.output += line.text;
    asked.output += '\n';
  };
  auto outcome = runner::run(command, store::home_dir(), std::move(opts), sink);
  if (!outcome) return std::nullopt;
  asked.code = outcome->code;
  return asked;
}

// The fingerprints start empty; test_connection fills them in when the host is unknown.
ConnectionReport report(ConnectionState state, std::string message) { return {state, std::move(message), {}}; }

ConnectionReport explain_ssh(const model::DestinationConfig& config, std::string_view text) {
  const std::string host = common::opt(config, "host").value_or("");
  // This has to come before the unknown host check: for a changed key ssh also prints "Host key
  // verification failed", and the warning would otherwise turn into an invitation to trust the new
  // key.
  if (has_any(text, {"IDENTIFICATION HAS CHANGED", "Offending"}))
    return report(ConnectionState::host_key_changed,
                  fmt::format("The key of {} is not the one {here} trusted before. That happens when the server "
                              "was reinstalled, but it can also mean someone is in between. Ask whoever runs the "
                              "server, and do not continue until you know.",
                              host, fmt::arg("here", model::this_computer())));
  // No key is shown with this sentence: the caller that scanned one says how to compare it.
  if (has_any(text, {"Host key verification failed", "host key is known"}))
    return report(ConnectionState::unknown_host,
                  fmt::format("{} has not seen {} before.", model::this_computer_label(), host));
  if (has_any(text, {"Could not resolve hostname", "Connection refused", "timed out", "No route to host",
                     "Network is unreachable", "Connection closed"})) {
    // The port that was tried, so a wrong one shows.
    const auto port = common::opt(config, "port");
    return report(ConnectionState::unreachable,
                  fmt::format("Could not reach {} on port {}. Check the host name and port, that the server is on, "
                              "and that you are online.",
                              host, port ? *port : std::string("22 (the default)")));
  }
  // The server was reached and its host key accepted by now, so what is left to explain is the
  // login key.
  if (has_any(text, {"Permission denied"})) return key_checks(config, host);
  // ssh may print warnings before the reason, so only the last line is shown. Trimming first keeps
  // a final newline from making that line empty: "Warning: x\nBad option\n" gives "Bad option".
  const std::string_view trimmed = text::trim_unicode(text);
  const size_t nl = trimmed.rfind('\n');
  const std::string_view last = text::trim_unicode(nl == std::string_view::npos ? trimmed : trimmed.substr(nl + 1));
  return report(ConnectionState::other,
                fmt::format("ssh could not log in: {}", last.empty() ? std::string_view("no answer") : last));
}

// Asks ssh-keygen to derive the public key with an empty passphrase. That succeeds for a key
// without one; a failure counts as locked only if the output speaks of the passphrase or
// decryption, so a file that is no key at all is not reported as locked. A locked key the agent
// holds is still usable.
bool locked_out(const model::DestinationConfig& config, const std::string& key_file) {
  auto read = ask(config, "ssh-keygen", {"-y", "-P", "", "-f", key_file});
  const bool locked = read && read->code != 0 && has_any(read->output, {"passphrase", "incorrect", "decrypt"});
  return locked && !in_agent(config, key_file);
}

// ssh-keygen -l prints the size, the fingerprint, the comment and the type, so the second word is
// looked up in the agent's list. Any step that fails answers false, which makes locked_out treat a
// locked key as unusable.
bool in_agent(const model::DestinationConfig& config, const std::string& key_file) {
  auto listed = ask(config, "ssh-keygen", {"-l", "-f", key_file});
  if (!listed) return false;
  const auto parts = words(listed->output);
  if (parts.size() < 2) return false;
  const std::string fingerprint(parts[1]);
  auto agent = ask(config, "ssh-add", {"-l"});
  return agent && agent->output.find(fingerprint) != std::string::npos;
}

// Checks run from cheap to costly: settings, key files, the login itself, and a host key scan only
// for an unknown host. Each stage returns its own report, so the person sees the first thing that
// needs fixing.
ConnectionReport test_connection(const model::DestinationConfig& config) {
  auto who = ssh_target(config);
  if (!who) return report(ConnectionState::other, who.error().display());
  // The key the destination names is judged as its readiness judges it, before
  // ssh may log in with another key of its own: one verdict on every surface.
  if (const auto key_path = common::opt(config, "key_path")) {
    const std::string file = common::p(expand_home(*key_path));
    std::error_code ec;
    // key_checks repeats both tests to pick the message: no key file, or a key with a passphrase.
    if (!fs::is_regular_file(file, ec) || locked_out(config, file))
      return key_checks(config, common::opt(config, "host").value_or(""));
  } else if (const auto locked = locked_default_key(config)) {
    return locked_report(*locked);
  }
  // The login asks about the folder an upload writes to, when one is set; it makes nothing.
  const bool folder = common::opt(config, "path").has_value();
  // With no folder set, the remote command is "true", which does nothing and exits with 0, so only
  // the login is tested.
  auto command = folder ? folder_command(config, false) : Result<std::string>("true");
  if (!command) return report(ConnectionState::other, command.error().display());
  const auto args = login_args(config, *command);
  if (!args) return report(ConnectionState::other, args.error().display());
  auto asked = ask(config, "ssh", *args);
  if (!asked)
    return report(ConnectionState::other,
                  model::this_host() == model::Host::mac
                      ? "ssh could not start. It comes with macOS; check tool_path.ssh if you set one."
                      : fmt::format("ssh could not start. Install it ({}), or check tool_path.ssh if you set one.",
                                    tools::hint_on("ssh", "")));
  // Any status but ssh's own 255 means the login worked, whatever the command did.
  if (asked->code && *asked->code != 255) {
    constexpr std::string_view connected = "Connected. The server is trusted and the key works.";
    if (!folder) return report(ConnectionState::ready, std::string(connected));
    const FolderAnswer answer = read_folder_answer(asked->output);
    const std::string line = folder_line(config, answer, asked->output);
    // A folder that is refused makes the state other although the login worked; the message then
    // says both.
    const bool usable = !folder_refusal(config, answer);
    return report(usable ? ConnectionState::ready : ConnectionState::other, fmt::format("{} {}", connected, line));
  }
  ConnectionReport why = explain_ssh(config, asked->output);
  if (why.state != ConnectionState::unknown_host) return why;
  auto keys = scan_host(config);
  // If the scan fails too, its error replaces the unknown host report, since there is no key to
  // compare.
  if (!keys) return report(ConnectionState::unreachable, keys.error().display());
  for (const auto& key : *keys) why.fingerprints.push_back(key.fingerprint);
  why.message += " Compare the key below with the one your server shows, then trust it.";
  return why;
}

// A match in either file is enough, and the app's own known_hosts_file is asked before the
// person's. Settings that give no host, or a tool that cannot start, count as not trusted.
bool trusted(const model::DestinationConfig& config) {
  auto h = ssh_host(config);
  if (!h) return false;
  const auto port = common::opt(config, "port");
  // known_hosts names a host on another port as "[host]:port"; ssh-keygen -F
  // also finds hashed lines, as the person's own file often has.
  const std::string name = port && *port != "22" ? fmt::format("[{}]:{}", *h, *port) : *h;
  for (const fs::path& file : {known_hosts_file(config), store::home_dir() / ".ssh" / "known_hosts"}) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) continue;
    auto found = ask(config, "ssh-keygen", {"-F", name, "-f", common::p(file)});
    if (found && found->code == 0 && !text::trim_unicode(found->output).empty()) return true;
  }
  return false;
}

// Returns each host key with its fingerprint and the exact scanned line, ED25519 first. The host
// and the settings are checked before they become arguments of ssh-keyscan. The list is never
// empty on success, so callers need not handle that case.
Result<std::vector<HostKey>> scan_host(const model::DestinationConfig& config) {
  const std::string h = PL_TRY(ssh_host(config));
  PL_TRY(check_settings(config));
  std::vector<std::string> args = {"-T", "10"};
  if (auto port = common::opt(config, "port")) args.insert(args.end(), {"-p", *port});
  args.push_back(h);
  auto scanned = ask(config, "ssh-keyscan", args);
  if (!scanned) return std::unexpected(msg("ssh-keyscan could not start"));
  std::vector<std::string> kept;
  // ssh-keyscan prints lines beginning with # about the server. Those and blank lines must go, as
  // the pairing by position further down counts on key lines only.
  for (auto line : lines_of(scanned->output))
    if (!text::trim_unicode(line).empty() && !line.starts_with('#')) kept.emplace_back(line);
  if (kept.empty())
    return std::unexpected(msg(fmt::format(
        "{} did not answer with a host key. Check the host name and port, and that the server is on.", h)));

  // Declared outside the block so that the listing outlives the private directory, which is
  // removed at the block's end.
  std::string listed;
  {
    // The lines reach ssh-keygen through a private file, gone when the scan ends.
    const auto dir = PL_TRY(common::SecretDir::create());
    std::string joined;
    for (const auto& line : kept) joined += line + "\n";
    const fs::path file = PL_TRY(dir.write("scan", joined));
    auto keygen = ask(config, "ssh-keygen", {"-l", "-f", common::p(file)});
    if (!keygen) return std::unexpected(msg("ssh-keygen could not start"));
    listed = std::move(keygen->output);
  }
  std::vector<HostKey> keys;
  const auto printed = lines_of(listed);
  // Entry i of the listing is taken to describe line i of kept, as ssh-keygen prints one line per
  // key in file order. The second bound stops a longer listing from reading past kept.
  for (size_t i = 0; i < printed.size() && i < kept.size(); ++i) {
    const auto parts = words(printed[i]);
    if (parts.size() < 2) continue;
    std::string kind;
    // The type is in the last parentheses, searched from the end because the comment before it may
    // hold some too: "256 SHA256:ab box (ED25519)" gives ED25519.
    if (const size_t open = printed[i].rfind('('); open != std::string_view::npos) {
      std::string_view rest = printed[i].substr(open + 1);
      while (!rest.empty() && (rest.back() == '\r' || rest.back() == ')')) rest.remove_suffix(1);
      kind = std::string(text::trim_unicode(rest));
    }
    keys.push_back({{std::move(kind), std::string(parts[1])}, kept[i]});
  }
  if (keys.empty()) return std::unexpected(msg("could not read the server's host key"));
  // Puts the ED25519 key at the front, where the person compares first; the stable partition
  // leaves the others in scan order.
  std::stable_partition(keys.begin(), keys.end(), [](const HostKey& k) { return k.fingerprint.kind == "ED25519"; });
  return keys;
}

// Scans again and accepts only a key whose fingerprint equals the one the person confirmed, so the
// line written is one the server presents now. Surrounding blanks in the given fingerprint are
// ignored.
Result<ConnectionReport> trust(const model::DestinationConfig& config, std::string_view fingerprint) {
  const auto keys = PL_TRY(scan_host(config));
  const std::string_view wanted = text::trim_unicode(fingerprint);
  auto chosen = std::find_if(keys.begin(), keys.end(),
                             [&](const HostKey& k) { return k.fingerprint.fingerprint == wanted; });
  if (chosen == keys.end())
    return std::unexpected(msg("The server's key is not the one you were shown. Nothing was trusted; test the "
                               "connection again and compare the key."));
  // One line of known_hosts per key: a scanned line never adds another.
  PL_TRY(common::one_line(config.label, "the scanned host key", chosen->line, "known_hosts"));
  const fs::path file = known_hosts_file(config);
  {
    // Two trust steps at once: each reads and writes under the lock, so neither line is lost.
    const auto lock = PL_TRY(store::lock_exclusive(common::p(file) + ".lock"));
    // Only a missing file counts as empty: one that cannot be read is never replaced by the new line alone.
    std::string text = PL_TRY(fsx::read_if_exists(file)).value_or("");
    const auto present = lines_of(text);
    // Whole lines are compared, so trusting the same key twice neither adds a second line nor
    // rewrites the file.
    if (std::find(present.begin(), present.end(), chosen->line) == present.end()) {
      // Without this, a file whose last line has no newline would run together with the new key
      // and spoil both entries.
      if (!text.empty() && !text.ends_with('\n')) text += '\n';
      text += chosen->line + "\n";
      // The whole file is replaced, not appended to, so text must hold everything that was read
      // plus the new line.
      PL_TRY(store::write_atomic(file, text, store::Reach::owner));
    }
  }
  // Runs after the lock is released, so a slow login does not hold up another trust step.
  return test_connection(config);
}

}  // namespace pl::publish::server
