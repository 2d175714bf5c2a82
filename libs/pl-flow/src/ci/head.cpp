// HEAD's commit from the repository's own files: ".git" found through the
// parents, a "gitdir:" file followed, loose references before "packed-refs".
#include "pl/flow/ci/head.hpp"

#include <algorithm>
#include <system_error>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"

namespace pl::flow::ci {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t small_file = 64 * 1024;
constexpr uint64_t packed_refs_limit = 32ull * 1024 * 1024;

bool is_commit_id(std::string_view t) {
  return (t.size() == 40 || t.size() == 64) && std::ranges::all_of(t, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::optional<std::string> read_trimmed(const fs::path& path, uint64_t limit) {
  auto text = fsx::read_project_text(path, limit);
  if (!text) return std::nullopt;
  return std::string(text::trim_unicode(*text));
}

std::optional<std::string> id_in(const fs::path& path) {
  auto text = read_trimmed(path, small_file);
  if (text && is_commit_id(*text)) return text;
  return std::nullopt;
}

std::optional<fs::path> git_folder(const fs::path& start) {
  std::error_code ec;
  fs::path dir = fs::absolute(start, ec);
  if (ec) return std::nullopt;
  for (;;) {
    const fs::path dot_git = dir / ".git";
    if (fs::exists(dot_git, ec)) {
      if (fs::is_directory(dot_git, ec)) return dot_git;
      auto text = read_trimmed(dot_git, small_file);
      if (!text || !text->starts_with("gitdir:")) return std::nullopt;
      const fs::path named(std::string(text::trim_unicode(std::string_view(*text).substr(7))));
      return named.is_absolute() ? named : dir / named;
    }
    if (!dir.has_relative_path()) return std::nullopt;
    dir = dir.parent_path();
  }
}

}  // namespace

std::optional<std::string> head_commit_sync(const fs::path& folder) {
  const auto git = git_folder(folder);
  if (!git) return std::nullopt;
  const auto head = read_trimmed(*git / "HEAD", small_file);
  if (!head) return std::nullopt;
  if (!head->starts_with("ref:")) return is_commit_id(*head) ? head : std::nullopt;
  const std::string ref(text::trim_unicode(std::string_view(*head).substr(4)));
  fs::path common = *git;
  if (auto dir = read_trimmed(*git / "commondir", small_file)) common = *git / *dir;
  if (auto id = id_in(*git / ref)) return id;
  if (auto id = id_in(common / ref)) return id;
  auto packed = fsx::read_project_text(common / "packed-refs", packed_refs_limit);
  if (!packed) return std::nullopt;
  std::string_view rest = *packed;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t blank = line.find_first_of(" \t");
    if (blank == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, blank);
    if (is_commit_id(id) && text::trim_unicode(line.substr(blank + 1)) == ref) return std::string(id);
  }
  return std::nullopt;
}

}  // namespace pl::flow::ci
