/*
 * Runs short git queries in a folder to learn its current commit, whether a remote already has it,
 * and which remote branch is the default. The queries read local data only, so the answer is as
 * fresh as the last fetch or push. It also settles which gh program to start.
 */
#include "pl/publish/kinds/github.hpp"

#include <algorithm>
#include <cstdlib>

#include "pl/base/text.hpp"
#include "pl/runner/run.hpp"

namespace pl::publish::github {

std::string gh_program() {
  const char* v = std::getenv("PORTLARK_GH");
  // A blank or non-UTF-8 value is ignored; another is returned as written, with its spaces.
  if (v && text::is_utf8(v) && !text::trim_unicode(v).empty()) return v;
  return "gh";
}

std::optional<std::string> git_out(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  runner::RunOptions opts;
  opts.timeout = kGitLimit;
  std::string out;
  auto sink = [&](const runner::LogLine& line) {
    if (line.stream != runner::Stream::out) return;
    out += line.text;
    out += '\n';
  };
  auto outcome = runner::run(model::CommandSpec::git(args), folder, std::move(opts), sink);
  // No value means git failed or timed out; an empty text is a success without output.
  if (!outcome || !outcome->ok()) return std::nullopt;
  return out;
}

std::optional<HeadState> head_state(const std::filesystem::path& folder) {
  if (!git_out(folder, {"rev-parse", "--is-inside-work-tree"})) return std::nullopt;
  auto head = git_out(folder, {"rev-parse", "HEAD"});
  if (!head) return std::nullopt;
  HeadState state;
  state.commit = std::string(text::trim_unicode(*head));
  if (state.commit.empty()) return std::nullopt;
  auto remotes = git_out(folder, {"remote"});
  if (!remotes || text::trim_unicode(*remotes).empty()) return std::nullopt;
  auto branches = git_out(folder, {"branch", "-r", "--contains", state.commit});
  if (!branches) return std::nullopt;
  // "origin/HEAD -> origin/main" only says where the remote's HEAD points.
  std::string_view rest = *branches;
  while (!rest.empty() && !state.on_remote) {
    // For a last line without a line break, find gives npos, which min turns into the rest's
    // length; the step below is capped likewise.
    const size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // One real branch line is enough and ends the loop.
    state.on_remote = !text::trim_unicode(line).empty() && line.find("->") == std::string_view::npos;
  }
  auto branch = git_out(folder, {"symbolic-ref", "--short", "refs/remotes/origin/HEAD"});
  state.remote_branch = branch ? std::string(text::trim_unicode(*branch)) : std::string();
  // origin/HEAD may not be set locally, hence this default.
  if (state.remote_branch.empty()) state.remote_branch = "origin/main";
  return state;
}

std::string asset_name(std::string_view name) { return common::github_asset_name(name); }

}  // namespace pl::publish::github
