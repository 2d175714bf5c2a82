// The guard of the folder walk: what a step throws, and the files it finds
// but cannot read, become notes; the walk goes on.
#include "pl/detect/stacks/guard.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/stacks/acc.hpp"

namespace pl::detect::stacks {

namespace {

thread_local Guard* innermost = nullptr;

// An exception's text is no sentence of ours: kept short, any bytes shown.
constexpr size_t kLongestWhy = 300;

// The file as the person sees it: relative to the detected folder.
std::string shown(const Acc& acc, const fs::path& path) {
  if (auto rel = fsx::strip_prefix(path, acc.root); rel && !rel->empty())
    return text::from_utf8_lossy(rel->generic_string());
  if (fsx::same_components(path, acc.root)) return "this folder";
  return text::from_utf8_lossy(path.filename().native());
}

}  // namespace

Guard::Guard(Acc& acc, fs::path folder) : acc_(acc), folder_(std::move(folder)), outer_(innermost) {
  innermost = this;
}

Guard::~Guard() {
  innermost = outer_;
  for (const auto& [path, why] : failed_) {
    const std::string file = shown(acc_, path);
    // A reader that said so itself has named the file already.
    const bool named = std::any_of(acc_.notes.begin(), acc_.notes.end(),
                                   [&](const std::string& n) { return n.starts_with(file + " could not be read"); });
    if (!named) acc_.note(fmt::format("Portlark could not read {}: {}; the rest of the folder was read.", file, why));
    // A version file that did not read leaves the version unknown, which is said wherever it is used.
    const bool listed = std::any_of(acc_.unreadable_version_files.begin(), acc_.unreadable_version_files.end(),
                                    [&](const UnreadableFile& f) { return f.path == file; });
    if (!listed && carries_version(text::from_utf8_lossy(path.filename().native())))
      acc_.unreadable_version_files.push_back(UnreadableFile{file, why});
  }
}

void Guard::threw(std::string_view what) {
  std::string why = text::from_utf8_lossy(what);
  if (why.size() > kLongestWhy) why = std::string(text::cut_at_char_boundary(why, kLongestWhy)) + "…";
  if (why.empty()) why = "an error with no words";
  acc_.note(fmt::format("Portlark could not read {}: {}; the rest of the folder was read.",
                        shown(acc_, last_.empty() ? folder_ : last_), why));
}

void reading(const fs::path& path) {
  if (innermost) innermost->last_ = path;
}

void unreadable(const fs::path& path, std::string why) {
  Guard* g = innermost;
  if (!g) return;
  if (std::none_of(g->failed_.begin(), g->failed_.end(), [&](const auto& f) { return f.first == path; }))
    g->failed_.emplace_back(path, std::move(why));
}

}  // namespace pl::detect::stacks
