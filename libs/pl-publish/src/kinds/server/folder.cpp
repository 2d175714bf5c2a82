#include "pl/publish/kinds/server_folder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "pl/base/text.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/common_values.hpp"
#include "pl/publish/kinds/server.hpp"

namespace pl::publish::server {

namespace {

constexpr std::string_view kMarker = "portlark-folder ";

// Run by sh with the folder as $1 and "make" as $2 when it is to be made.
// One line, and no single quote or "!", so any login shell passes it on as
// it is inside single quotes. It prints one line: the state, the user the
// server logged in, and the folder that decided.
constexpr std::string_view kScript =
    "p=$1; u=$(id -un 2>/dev/null); u=${u:-?}; d=$p; "
    "if [ -d \"$p\" ]; then if [ -w \"$p\" ] && [ -x \"$p\" ]; then s=writable; else s=locked; fi; "
    "elif [ -e \"$p\" ] || [ -L \"$p\" ]; then s=not-folder; "
    "else d=$(dirname \"$p\"); until [ -e \"$d\" ] || [ -L \"$d\" ]; do d=$(dirname \"$d\"); done; "
    "if [ -d \"$d\" ] && [ -w \"$d\" ] && [ -x \"$d\" ]; then s=missing; "
    "if [ \"$2\" = make ]; then if mkdir -p -- \"$p\" 2>/dev/null; then s=made; d=$p; else s=blocked; fi; fi; "
    "elif [ -d \"$d\" ]; then s=blocked; else s=not-folder; fi; fi; "
    "printf \"portlark-folder %s %s %s\\n\" \"$s\" \"$u\" \"$d\"";

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'; }

// The folder as the login shell reads one word: in single quotes, with a
// leading "~" or "~user" left outside them so the shell makes it the home
// folder, as rsync and scp have it.
Result<std::string> shell_word(std::string_view path) {
  if (path.find('\'') != std::string_view::npos || common::breaks_line(path))
    return std::unexpected(msg("The remote folder (path) cannot contain a quote or a line break."));
  std::string out;
  if (path.starts_with('~')) {
    const size_t end = std::min(path.find('/'), path.size());
    const std::string_view head = path.substr(0, end);
    if (std::all_of(head.begin() + 1, head.end(), name_char)) {
      // The slash after it stays unquoted too: the shell expands only "~" before an unquoted one.
      out = std::string(head) + (end < path.size() ? "/" : "");
      path.remove_prefix(std::min(end + 1, path.size()));
    }
  }
  if (!path.empty()) out += "'" + std::string(path) + "'";
  return out;
}

std::string login_name(const model::DestinationConfig& config, std::string_view said = {}) {
  if (!said.empty()) return std::string(said);
  return common::opt(config, "user").value_or("your SSH user");
}

std::string host_setting(const model::DestinationConfig& config) { return common::opt(config, "host").value_or(""); }
std::string path_setting(const model::DestinationConfig& config) { return common::opt(config, "path").value_or(""); }

std::vector<std::string_view> trimmed_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    out.push_back(text::trim_unicode(text.substr(0, nl)));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return out;
}

std::string parent_of(std::string_view path) {
  const std::string parent = std::filesystem::path(std::string(path)).parent_path().generic_string();
  return parent.empty() ? std::string(".") : parent;
}

// "Permission denied (13)" without rsync's number.
std::string_view without_errno(std::string_view reason) {
  reason = text::trim_unicode(reason);
  if (reason.ends_with(')')) {
    const size_t open = reason.rfind(" (");
    if (open != std::string_view::npos &&
        reason.substr(open + 2, reason.size() - open - 3).find_first_not_of("0123456789") == std::string_view::npos)
      reason = reason.substr(0, open);
  }
  return reason;
}

// What the server would not do, by the words before the quoted path.
std::optional<std::string> refused_action(std::string_view verb, std::string_view path) {
  if (verb.ends_with("mkdir")) return fmt::format("make the folder {}", path);
  if (verb == "mkstemp") return fmt::format("write into the folder {}", parent_of(path));
  if (verb.starts_with("change_dir") || verb.ends_with("cannot stat destination"))
    return fmt::format("open the folder {}", path);
  if (verb == "write failed on" || verb == "dest open" || verb == "rename") return fmt::format("write {}", path);
  if (verb == "remote open" || verb.ends_with("failed to open")) return fmt::format("read {}", path);
  if (verb == "link_stat") return fmt::format("find {}", path);
  return std::nullopt;
}

// One of rsync's or scp's own lines, less its "rsync: [Receiver] " or
// "scp: " (or "/usr/bin/scp: ", as scp names itself by its path); none for
// a line of the other side or of neither.
std::optional<std::string_view> own_line(std::string_view tool, std::string_view line, bool fetching,
                                         bool any_side) {
  const size_t colon = line.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = line.substr(0, colon);
  const size_t slash = name.rfind('/');
  if ((slash == std::string_view::npos ? name : name.substr(slash + 1)) != tool) return std::nullopt;
  line.remove_prefix(colon + 2);
  if (line.starts_with('[')) {
    const size_t close = line.find("] ");
    if (close == std::string_view::npos) return std::nullopt;
    const std::string side = text::to_ascii_lower(line.substr(1, close - 1));
    line.remove_prefix(close + 2);
    // Uploading, the server receives; reading its SHA256SUMS, it sends.
    const bool server = fetching ? side == "sender" : (side == "receiver" || side == "generator");
    if (!server && !any_side) return std::nullopt;
  }
  return line;
}

}  // namespace

Result<std::string> folder_command(const model::DestinationConfig& config, bool make) {
  PL_TRY(check_settings(config));
  const std::string path = PL_TRY(common::req(config, "path", "Remote folder"));
  std::string command = fmt::format("sh -c '{}' portlark {}", kScript, PL_TRY(shell_word(path)));
  if (make) command += " make";
  return command;
}

Result<std::vector<std::string>> login_args(const model::DestinationConfig& config, const std::string& command) {
  const std::string target = PL_TRY(ssh_target(config));
  std::vector<std::string> args = {"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o", "ConnectTimeout=10"};
  const auto shared = PL_TRY(ssh_args(config));
  args.insert(args.end(), shared.begin(), shared.end());
  args.push_back(target);
  args.push_back(command);
  return args;
}

FolderAnswer read_folder_answer(std::string_view output) {
  FolderAnswer answer;
  for (std::string_view line : trimmed_lines(output)) {
    if (!line.starts_with(kMarker)) continue;
    line.remove_prefix(kMarker.size());
    const size_t a = line.find(' ');
    const size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    if (b == std::string_view::npos) continue;
    const std::string_view state = line.substr(0, a);
    const std::string_view user = line.substr(a + 1, b - a - 1);
    FolderAnswer got;
    got.user = user == "?" ? std::string() : std::string(user);
    got.folder = std::string(line.substr(b + 1));
    if (state == "writable") got.state = FolderState::writable;
    else if (state == "made") got.state = FolderState::made;
    else if (state == "missing") got.state = FolderState::missing;
    else if (state == "locked") got.state = FolderState::locked;
    else if (state == "blocked") got.state = FolderState::blocked;
    else if (state == "not-folder") got.state = FolderState::not_folder;
    else continue;
    answer = std::move(got);
  }
  return answer;
}

std::optional<std::string> folder_refusal(const model::DestinationConfig& config, const FolderAnswer& answer) {
  const std::string host = host_setting(config);
  const std::string path = path_setting(config);
  const std::string user = login_name(config, answer.user);
  if (answer.state == FolderState::locked)
    return fmt::format("{} may not write to {} on {} (permission denied). Choose a remote folder (path) that {} "
                         "can write to, or let {} write to that folder on the server.",
                         user, path, host, user, user);
  if (answer.state == FolderState::blocked)
    return fmt::format("{} is not on {} yet, and {} may not make it: {} may not write to {} (permission denied). "
                       "Choose a remote folder (path) that {} can write to, or make {} on the server for {}.",
                       path, host, user, user, answer.folder, user, path, user);
  if (answer.state == FolderState::not_folder)
    return fmt::format("{} on {} is a file, not a folder, so nothing can be sent into {}. Choose another remote "
                       "folder (path).",
                       answer.folder, host, path);
  return std::nullopt;
}

std::string folder_line(const model::DestinationConfig& config, const FolderAnswer& answer, std::string_view said) {
  const std::string path = path_setting(config);
  switch (answer.state) {
    case FolderState::writable:
      return fmt::format("{} can write to {} there.", login_name(config, answer.user), path);
    case FolderState::made:
    case FolderState::missing:
      return fmt::format("{} is not on the server yet; the first upload makes it, with any folder above it that is "
                         "missing.",
                         path);
    case FolderState::locked:
    case FolderState::blocked:
    case FolderState::not_folder: return "But " + folder_refusal(config, answer).value_or("");
    case FolderState::unknown: break;
  }
  std::string_view last;
  for (std::string_view line : trimmed_lines(said))
    if (!line.empty()) last = line;
  while (last.ends_with('.')) last.remove_suffix(1);
  return fmt::format("Portlark could not check {} there: {}.", path,
                     last.empty() ? std::string_view("the server ran no check") : last);
}

std::optional<std::string> transfer_refusal(const model::DestinationConfig& config, std::string_view tool,
                                            std::string_view output, bool fetching) {
  for (std::string_view line : trimmed_lines(output)) {
    auto own = own_line(tool, line, fetching, false);
    if (!own) continue;
    const std::string_view rest = *own;
    const size_t q1 = rest.find('"');
    const size_t q2 = q1 == std::string_view::npos ? q1 : rest.find('"', q1 + 1);
    if (q2 == std::string_view::npos) continue;
    const std::string_view verb = text::trim_unicode(rest.substr(0, q1));
    std::string_view path = rest.substr(q1 + 1, q2 - q1 - 1);
    std::string_view after = rest.substr(q2 + 1);
    // rsync's rename names the file it would replace second.
    if (verb == "rename" && after.starts_with(" -> \"")) {
      const size_t end = after.find('"', 5);
      if (end == std::string_view::npos) continue;
      path = after.substr(5, end - 5);
      after = after.substr(end + 1);
    }
    std::string_view reason;
    if (after.starts_with(" failed: ")) reason = after.substr(9);
    else if (after.starts_with(": ")) reason = after.substr(2);
    else continue;
    const auto what = refused_action(verb, path);
    if (!what) continue;
    reason = without_errno(reason);
    std::string out = fmt::format("{} could not {} on {}: {}.", tool, *what, host_setting(config), reason);
    if (reason.find("Permission denied") != std::string_view::npos)
      out += fmt::format(" Choose a remote folder (path) that {} can write to, or give {} permission to write there.",
                         login_name(config), login_name(config));
    return out;
  }
  return std::nullopt;
}

std::string transfer_failure(std::string_view tool, std::string_view output, std::optional<int32_t> code,
                             std::optional<int32_t> signal) {
  std::string_view said;
  for (std::string_view line : trimmed_lines(output)) {
    if (line.empty()) continue;
    // "rsync error: … (code 11)" is its summary, not a line of its own.
    if (auto own = own_line(tool, line, false, true)) {
      said = *own;
      break;
    }
    said = line;  // without a line of its own, the last one
  }
  if (said.empty())
    return fmt::format("{} stopped ({}) without saying why. Its command and output are in the job's log.", tool,
                       exit_text(code, signal));
  return fmt::format("{} stopped ({}) and said: {} Its command and output are in the job's log.", tool,
                     exit_text(code, signal), said.ends_with('.') ? std::string(said) : std::string(said) + ".");
}

bool login_refused(std::string_view text) {
  // ssh names the ways it tried in brackets; a program refused a file names an errno, or nothing.
  for (size_t at = text.find("Permission denied ("); at != std::string_view::npos;
       at = text.find("Permission denied (", at + 1)) {
    const size_t next = at + std::string_view("Permission denied (").size();
    if (next < text.size() && std::islower(static_cast<unsigned char>(text[next]))) return true;
  }
  return text.find("Permission denied, please try again") != std::string_view::npos;
}

}  // namespace pl::publish::server
