// The git line: uncommitted changes of code and a detached HEAD. Untracked
// build outputs are not changes of code, so the status entries are matched
// against the product's output patterns.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fnmatch.h>

#include "lines.hpp"
#include "pl/base/text.hpp"
#include "pl/flow/release.hpp"
#include "pl/model/command.hpp"
#include "pl/runner/run.hpp"

namespace pl::flow::readiness {

namespace {

constexpr int kGlobFlags = FNM_PATHNAME | FNM_CASEFOLD;

bool glob(const std::string& pattern, const char* text) { return ::fnmatch(pattern.c_str(), text, kGlobFlags) == 0; }

// The patterns, each with its proper leading runs of "/"-separated parts,
// prepared once for many paths.
class Outputs {
 public:
  explicit Outputs(std::span<const std::string> patterns) : patterns_(patterns) {
    for (const std::string& p : patterns)
      for (size_t slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1))
        runs_.push_back(p.substr(0, slash));
  }

  bool holds(std::string_view path) const {
    buf_.assign(path);
    for (const std::string& run : runs_)
      if (glob(run, buf_.c_str())) return true;
    // Each leading run of the path's parts: cut the text at each "/" in turn.
    for (size_t end = 0;; ++end) {
      end = buf_.find('/', end);
      const bool last = end == std::string::npos;
      if (!last) buf_[end] = '\0';
      bool hit = false;
      for (const std::string& p : patterns_)
        if ((hit = glob(p, buf_.c_str()))) break;
      if (!last) buf_[end] = '/';
      if (hit) return true;
      if (last) return false;
    }
  }

 private:
  std::span<const std::string> patterns_;
  std::vector<std::string> runs_;
  mutable std::string buf_;
};

// The path of an untracked entry ("?? path"), or none for any other line.
std::optional<std::string_view> untracked_path(std::string_view line) {
  if (line.size() < 3 || !line.starts_with("?? ")) return std::nullopt;
  std::string_view path = text::trim_unicode(line.substr(3));
  while (!path.empty() && path.front() == '"') path.remove_prefix(1);
  while (!path.empty() && path.back() == '"') path.remove_suffix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::optional<std::string> git_state(const fs::path& folder, std::vector<std::string> args) {
  auto out = runner::capture(model::CommandSpec::git(std::move(args)), folder, kGitLimit);
  if (!out) return std::nullopt;
  return std::move(*out);
}

uint64_t changes_of_code(std::string_view status_text, std::span<const std::string> patterns) {
  const Outputs outputs(patterns);
  uint64_t n = 0;
  while (!status_text.empty()) {
    const size_t nl = status_text.find('\n');
    std::string_view line = status_text.substr(0, nl);
    status_text.remove_prefix(nl == std::string_view::npos ? status_text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (text::trim_unicode(line).empty()) continue;
    const auto path = untracked_path(line);
    if (path && !path->empty() && outputs.holds(*path)) continue;
    ++n;
  }
  return n;
}

bool is_build_output(std::string_view path, std::span<const std::string> patterns) {
  return Outputs(patterns).holds(path);
}

std::vector<std::string> build_output_patterns(const model::Product& product) {
  std::vector<std::string> out{"dist/portlark", ".portlark"};
  const std::string folder = text::from_utf8_lossy(product.root.native());
  for (const model::Target& t : product.targets) {
    for (std::string_view o : t.outputs) {
      if (!folder.empty() && o.starts_with(folder)) o.remove_prefix(folder.size());
      // Leading "/" and "./" in any mix (".//x" is "x"): git's paths have neither.
      while (o.starts_with('/') || o.starts_with("./")) o.remove_prefix(o.front() == '/' ? 1 : 2);
      while (o.ends_with('/')) o.remove_suffix(1);
      // Outputs outside the folder are never among its untracked entries.
      if (o.empty() || (o.size() >= 2 && o.starts_with(".."))) continue;
      out.emplace_back(o);
    }
  }
  return out;
}

std::optional<ReadinessItem> git_line(Facts& f) {
  if (f.ready_made()) return std::nullopt;
  const model::Product& p = f.product();
  if (!git_state(p.root, {"rev-parse", "--is-inside-work-tree"})) return std::nullopt;
  uint64_t changes = 0;
  if (auto status = git_state(p.root, {"status", "--porcelain", "--ignore-submodules=dirty"}))
    changes = changes_of_code(*status, build_output_patterns(p));
  const bool detached = !git_state(p.root, {"symbolic-ref", "-q", "HEAD"});

  std::vector<std::string> problems;
  if (changes > 0)
    problems.push_back(
        fmt::format("{} not committed, so the build is not what the history shows", text::count(changes, "change")));
  if (detached)
    problems.emplace_back("the folder is on no branch (detached HEAD), so a release commit would belong to no branch");
  if (problems.empty()) return std::nullopt;
  std::string detail = fmt::format("{}.", fmt::join(problems, "; "));
  detail[0] = text::ascii_upper(detail[0]);
  std::string action = changes > 0 ? "Commit or set aside the changes (git status shows them) before releasing"
                                   : "Check out a branch (git switch <branch>) before releasing";
  // Among the changes, the version a release preparation wrote: said as
  // Prepare said it, with the command that commits those files alone.
  if (changes > 0 && p.version && release::empty_draft(f.ctx, p.id, *p.version)) {
    std::vector<std::string> files;
    for (const auto& file : f.check.files) files.push_back(file.path);
    if (auto note = release::uncommitted_note(p, files, *p.version)) action = std::move(*note);
  }
  return item("git", "Git state", ReadyState::attention, std::move(detail), std::move(action));
}

}  // namespace pl::flow::readiness
