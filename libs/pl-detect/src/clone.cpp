// Cloning repositories and switching branches (module `import`).
#include <algorithm>

#include <fmt/format.h>

#include "pl/detect/clone.hpp"
#include "pl/model/command.hpp"
#include "pl/base/text.hpp"
#include "pl/tools/known.hpp"

namespace pl::detect::import {

namespace {

using runner::LogLine;
using runner::Stream;

// Stands in when standard error held no usable line. It has no full stop because the messages
// built around it add their own.
constexpr std::string_view kNoReason = "git gave no reason (the log has the details)";

// Passes every line on and keeps the last non-blank line of standard error.
// The runner calls the sink on the thread that reads the pipes, which is the
// calling thread, so the remembered line needs no lock.
struct Remembering {
  const runner::LineSink& sink;
  std::string last_error;
  runner::LineSink wrapper() {
    // The returned function captures this object by address and the sink by reference, so both
    // must outlive the run that uses it. Blank error lines do not replace the remembered one, but
    // they still reach the sink.
    return [this](const LogLine& line) {
      if (line.stream == Stream::err && !text::trim_unicode(line.text).empty()) last_error = line.text;
      sink(line);
    };
  }
};

model::CommandSpec no_prompt(model::CommandSpec cmd) {
  // With this set to 0, git fails at once where it would otherwise wait at the terminal for a user
  // name or password. That failure text is among the ones clone_failure looks for.
  cmd.env["GIT_TERMINAL_PROMPT"] = "0";
  return cmd;
}

// False both when gh is not found and when the status command gives no result, so clone_repo then
// falls back to plain git. The probe runs inside `base`, which must already exist.
bool signed_in_to_gh(const fs::path& base, std::chrono::milliseconds limit) {
  if (!tools::find("gh")) return false;
  auto probe =
      no_prompt(model::CommandSpec("gh", {"auth", "status", "--hostname", std::string(source::kGitHubHost)}));
  return runner::capture(probe, base, limit).has_value();
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (s.find(w) != std::string_view::npos) return true;
  return false;
}

}  // namespace

Status check_branch(std::string_view name) {
  // The empty test comes first because name[0] is read next. A leading "-" would let git take the
  // name for an option. The allowed characters leave out ":", "+" and spaces, which matter because
  // switch_branch puts the name inside a refspec.
  bool good = !name.empty() && name[0] != '-' && name[0] != '/' && name.find("..") == std::string_view::npos &&
              std::all_of(name.begin(), name.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '/';
              });
  if (good) return ok();
  return std::unexpected(msg(fmt::format("\"{}\" is not a branch name.", name)));
}

bool same_git_url(std::string_view a, std::string_view b) {
  auto norm = [](std::string_view s) {
    s = text::trim_unicode(s);
    while (s.ends_with('/')) s.remove_suffix(1);
    // Slashes go before the suffix, so "Host/A/B.git/" and "host/a/b" both become "host/a/b".
    // Letter case is ignored in the whole address, the path included.
    if (s.ends_with(".git")) s.remove_suffix(4);
    return text::to_ascii_lower(s);
  };
  return norm(a) == norm(b);
}

fs::path free_dir(const fs::path& folder, std::string_view name) {
  auto taken = [](const fs::path& p) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as taken.
    return fs::exists(fs::symlink_status(p, ec));
  };
  fs::path p = folder / name;
  // Counting starts at 2: with "app" and "app-2" present, the result is "app-3". Nothing is
  // created here; the caller gets only a free path.
  for (unsigned n = 2; taken(p); ++n) p = folder / fmt::format("{}-{}", name, n);
  return p;
}

std::string git_reason(std::string_view line) {
  std::string_view s = text::trim_unicode(line);
  if (s.starts_with("fatal: ")) s.remove_prefix(7);
  // Runs after the "fatal: " test, so a line opening with "fatal: error: " loses both prefixes.
  // Closing dots are dropped as well, since the messages put their own after the reason. A line of
  // dots alone comes out empty.
  if (s.starts_with("error: ")) s.remove_prefix(7);
  while (s.ends_with('.')) s.remove_suffix(1);
  return std::string(text::trim_unicode(s));
}

Error clone_failure(std::string_view shown, std::string_view remembered, CloneRoute route) {
  std::string reason = git_reason(remembered);
  const std::string lower = text::to_ascii_lower(reason);
  // "Remote branch dev not found in upstream origin" also contains "not found". This flag keeps
  // the sign-in hint away, because there the branch is missing and not the access.
  const bool branch = lower.find("remote branch") != std::string::npos;
  const bool access = contains_any(lower, {"authentication", "could not read username", "could not read password",
                                           "permission denied", "terminal prompts disabled", "403", "access denied"});
  const bool missing = contains_any(lower, {"not found", "404", "could not resolve to a repository"});
  std::string_view hint;
  // The github_gh route gets no hint, since it is chosen only after the sign-in probe succeeded.
  // Each hint opens with a space because it is placed directly after the full stop of the message.
  if ((access || missing) && !branch) {
    if (route == CloneRoute::github_git)
      hint = " If it is private, sign in with `gh auth login` first.";
    else if (route == CloneRoute::other_git)
      hint = " If it is private, check that git has your credentials or SSH key.";
  }
  // Replaced only after the word checks above, so they look at git's own text and not at the
  // fallback.
  if (reason.empty()) reason = kNoReason;
  return msg(fmt::format("Could not clone {}: {}.{}", shown, reason, hint));
}

Result<fs::path> clone_repo(std::string_view url, std::string_view shown, const fs::path& base,
                            std::string_view folder_name, const runner::LineSink& sink,
                            const std::optional<source::GitHubRepo>& github, const std::optional<std::string>& branch,
                            runner::RunOptions options, std::chrono::milliseconds probe_limit) {
  // Checked before any folder is made, so a bad name leaves nothing on disk.
  if (branch) PL_TRY(check_branch(*branch));
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  // The command runs inside base, so the destination must not be relative to it.
  const fs::path root = fs::absolute(base, ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  const fs::path dest = free_dir(root, folder_name);
  const std::string dest_text = text::from_utf8_lossy(dest.native());

  // Without a GitHub repository the probe is skipped altogether. The probe decides between gh and
  // plain git for the others, and the route later selects the hint in clone_failure.
  const CloneRoute route = !github                               ? CloneRoute::other_git
                           : signed_in_to_gh(root, probe_limit) ? CloneRoute::github_gh
                                                                 : CloneRoute::github_git;
  model::CommandSpec cmd;
  if (route == CloneRoute::github_gh) {
    // gh is given the short `shown` name, so `url` plays no part on this route. What follows "--"
    // is handed to git, which is why the branch option can simply be appended at the end.
    cmd = model::CommandSpec("gh", {"repo", "clone", std::string(shown), dest_text, "--", "--depth", std::string(kDepth)});
    if (branch) cmd.args.insert(cmd.args.end(), {"--branch", *branch});
  } else {
    std::vector<std::string> args{"clone", "--depth", std::string(kDepth)};
    if (branch) args.insert(args.end(), {"--branch", *branch});
    args.insert(args.end(), {std::string(url), dest_text});
    cmd = model::CommandSpec::git(std::move(args));
  }
  cmd = no_prompt(std::move(cmd));

  Remembering remember{sink, {}};
  auto outcome = PL_TRY(runner::run(cmd, root, std::move(options), remember.wrapper()));
  if (outcome.ok()) return dest;

  // free_dir chose a name nothing had, so whatever stands here now is a partial clone. It is
  // removed before the outcome is sorted, so a stopped, timed-out or failed clone is cleared
  // alike. An error while removing is ignored in favour of the clone's own reason.
  if (fs::exists(fs::symlink_status(dest, ec))) fs::remove_all(dest, ec);
  if (outcome.cancelled) return std::unexpected(msg("Stopped."));
  if (outcome.timed_out)
    return std::unexpected(
        msg(fmt::format("Could not clone {}: it took too long (15 minutes). Check the connection and try again.", shown)));
  return std::unexpected(clone_failure(shown, remember.last_error, route));
}

Result<fs::path> clone_repo(std::string_view url, std::string_view shown, const fs::path& base,
                            std::string_view folder_name, const runner::LineSink& sink,
                            const std::optional<source::GitHubRepo>& github, const std::optional<std::string>& branch,
                            runner::RunOptions options) {
  return clone_repo(url, shown, base, folder_name, sink, github, branch, std::move(options), kGhProbeLimit);
}

Result<fs::path> clone_github(std::string_view text, const std::optional<std::string>& branch, const fs::path& base,
                              runner::RunOptions options, const runner::LineSink& sink,
                              std::chrono::milliseconds probe_limit) {
  // The GitHub refusal repeats the text, which must not show a password.
  if (source::holds_password(text)) return std::unexpected(source::password_refusal());
  auto gh = PL_TRY(source::parse_github(text));
  // Built from the parsed owner and repository, not from the typed text. The folder name carries
  // the owner too: owner "ann" and repository "app" give "ann/app" for display and "ann-app" on
  // disk.
  const std::string url = fmt::format("https://{}/{}/{}.git", source::kGitHubHost, gh.owner, gh.repo);
  const std::string shown = fmt::format("{}/{}", gh.owner, gh.repo);
  const std::string folder = fmt::format("{}-{}", gh.owner, gh.repo);
  return clone_repo(url, shown, base, folder, sink, gh, branch, std::move(options), probe_limit);
}

Result<fs::path> clone_github(std::string_view text, const std::optional<std::string>& branch, const fs::path& base,
                              runner::RunOptions options, const runner::LineSink& sink) {
  return clone_github(text, branch, base, std::move(options), sink, kGhProbeLimit);
}

Result<fs::path> clone_git(std::string_view text, const std::optional<std::string>& branch, const fs::path& base,
                           runner::RunOptions options, const runner::LineSink& sink) {
  // Before anything repeats the text: a password is never shown back.
  if (source::holds_password(text)) return std::unexpected(source::password_refusal());
  auto url = source::parse_git_url(text);
  if (!url)
    return std::unexpected(
        msg(fmt::format("\"{}\" is not a git address. Use {}.", source::masked_address(text), source::addable())));
  // The real address goes to git while messages get the masked one. Passing no GitHub repository
  // fixes the route to other_git, so gh is never asked.
  return clone_repo(*url, source::masked_address(*url), base, source::repo_name(*url), sink, std::nullopt, branch,
                    std::move(options));
}

Status switch_branch(const fs::path& folder, std::string_view branch, const runner::RunOptions& options,
                     const runner::LineSink& sink) {
  PL_TRY(check_branch(branch));
  const std::string b(branch);
  // The order matters: checkout starts from the origin/ ref that fetch has just written. The
  // refspec is spelled out because a shallow clone normally tracks a single branch, and its "+"
  // lets the ref move even when history was rewritten. "-B" creates the local branch or resets an
  // existing one to the fetched commit.
  const model::CommandSpec steps[] = {
      no_prompt(model::CommandSpec::git(
          {"fetch", "--depth", std::string(kDepth), "origin", fmt::format("+refs/heads/{0}:refs/remotes/origin/{0}", b)})),
      no_prompt(model::CommandSpec::git({"checkout", "-B", b, "origin/" + b})),
  };
  for (const auto& cmd : steps) {
    // Made anew for each step, so a progress line fetch wrote to standard error is not given as
    // the reason checkout failed. The first step that fails ends the loop, so checkout never
    // follows a failed fetch.
    Remembering remember{sink, {}};
    auto outcome = PL_TRY(runner::run(cmd, folder, options, remember.wrapper()));
    if (outcome.ok()) continue;
    if (outcome.cancelled) return std::unexpected(msg("Stopped."));
    std::string reason = git_reason(remember.last_error);
    if (reason.empty()) reason = kNoReason;
    return std::unexpected(msg(fmt::format("Could not switch to the branch {}: {}.", b, reason)));
  }
  return ok();
}

}  // namespace pl::detect::import
