// Finding, identifying and wording what a build made.
#include "pl/build/artifacts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/build/glob.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/base/text.hpp"

namespace pl::build {

namespace {

namespace artifact = detect::artifact;

using Time = clock::SystemTime;

// The modification time, following links or not; none when it cannot be read.
std::optional<Time> modified(const fs::path& p, bool follow) {
  struct stat st {};
  if ((follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0) return std::nullopt;
  auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return Time(std::chrono::duration_cast<Time::duration>(since_epoch));
}

bool written_by_build(const std::optional<Time>& mtime, Time start) {
  return mtime && *mtime + kWrittenSlack >= start;
}

// Whether the build wrote a chosen output. A folder's own time changes only
// when entries come or go, so a folder counts as written when anything inside
// it was (links are not followed, as when its size is counted).
bool output_written(const fs::path& p, Time start) {
  if (written_by_build(modified(p, true), start)) return true;
  std::error_code ec;
  if (!fs::is_directory(p, ec)) return false;
  fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (written_by_build(modified(it->path(), false), start)) return true;
  return false;
}

// The newest candidate that exists; of equal times the later one in the
// matcher's order, and a time that cannot be read counts as the oldest.
std::optional<fs::path> newest(const std::vector<fs::path>& candidates) {
  std::optional<fs::path> best;
  std::optional<Time> best_time;
  for (const auto& c : candidates) {
    std::error_code ec;
    if (!fs::exists(c, ec)) continue;
    auto t = modified(c, true);
    if (!best || (t && (!best_time || *t >= *best_time)) || (!t && !best_time)) {
      best = c;
      best_time = t;
    }
  }
  return best;
}

model::Artifact record_for(const fs::path& p, model::Platform platform) {
  model::Artifact a;
  if (auto known = artifact::identify_artifact(p)) {
    a = std::move(*known);
  } else {
    std::error_code ec;
    a.path = p;
    if (fs::is_directory(p, ec)) a.kind = "folder";
    else if (auto ext = p.extension().string(); ext.size() > 1) a.kind = text::to_ascii_lower(ext.substr(1));
    else a.kind = "file";
    a.size = artifact::size_of(p);
  }
  std::error_code ec;
  if (fs::is_regular_file(p, ec)) {
    auto digest = artifact::sha256_file(p);
    a.sha256 = digest ? std::optional<std::string>(std::move(*digest)) : std::nullopt;
  }
  a.platform = platform;
  return a;
}

// Components without empty and "." parts, so "a/./b/" and "a/b" compare equal.
std::vector<fs::path> parts_of(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& part : p)
    if (!part.empty() && part != ".") out.push_back(part);
  return out;
}

}  // namespace

Collected collect_artifacts(const fs::path& folder, const model::Target& target, Time start) {
  Collected out;
  const std::string base = detect::stacks::glob_escape(folder.empty() ? "." : folder.string());
  const fs::path real_folder = fsx::canonical_or_self(folder.empty() ? fs::path(".") : folder);
  for (const auto& pattern : target.outputs) {
    const bool itself = pattern.empty() || pattern == ".";
    std::vector<fs::path> candidates = itself ? std::vector<fs::path>{folder} : glob::glob(base + "/" + pattern);
    // A link the project holds may lead anywhere (a cloned repository's
    // "dist" pointing at the person's keys), and so may a pattern that
    // climbs out: what lies outside the folder is never what the build made,
    // so it is never shipped.
    std::erase_if(candidates, [&](const fs::path& p) {
      std::error_code ec;
      if (!fs::exists(p, ec) || fsx::inside(fsx::canonical_or_self(p), real_folder)) return false;
      out.notes.push_back(fmt::format("{} leads outside the product's folder, so Portlark does not take it as what the "
                                      "build made.",
                                      display_rel(folder, p)));
      return true;
    });
    // A browser extension is the folder its manifest is in: of the folders a
    // pattern matches (one per browser, or any below the output), those.
    if (target.platform == model::Platform::browser_extension) {
      auto holds_manifest = [](const fs::path& p) {
        std::error_code ec;
        return fs::is_directory(p, ec) && fs::is_regular_file(p / "manifest.json", ec);
      };
      if (std::any_of(candidates.begin(), candidates.end(), holds_manifest))
        std::erase_if(candidates, [&](const fs::path& p) { return !holds_manifest(p); });
    }
    auto chosen = newest(candidates);
    if (!chosen) {
      out.unmatched.push_back(pattern);
      continue;
    }
    bool seen = false;
    for (const auto& f : out.files) seen = seen || f.path == *chosen;
    if (seen) continue;
    // The time is read before hashing, which may take a while on big files.
    const bool written = output_written(*chosen, start);
    out.files.push_back(record_for(*chosen, target.platform));
    if (!itself && !target.build.empty() && !written)
      out.notes.push_back(
          fmt::format("{} is up to date: this build did not need to rewrite it.", display_rel(folder, *chosen)));
  }
  return out;
}

std::vector<std::string> not_programs(const fs::path& folder, const model::Target& target,
                                      const std::vector<model::Artifact>& files) {
  std::vector<std::string> out;
  if (target.platform != model::Platform::cli) return out;
  for (const auto& f : files) {
    const auto why = artifact::not_a_program(f.path);
    if (!why) continue;
    const std::string shown = display_rel(folder, f.path);
    out.push_back(*why == artifact::NotProgram::archive
                      ? fmt::format("{} is an `ar` archive (a compiled library), not a program, so Portlark does "
                                    "not ship it.",
                                    shown)
                      : fmt::format("{} is not a program that can run (no execute permission or no executable "
                                    "format), so Portlark does not ship it.",
                                    shown));
  }
  return out;
}

std::optional<std::string> written_output_folder(const fs::path& folder, Time start) {
  static constexpr std::array<std::string_view, 6> kNames = {"dist", "build", "out", "public", "_site", "release"};
  for (std::string_view name : kNames) {
    const fs::path dir = folder / name;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    bool written = written_by_build(modified(dir, true), start);
    if (!written) {
      fs::directory_iterator it(dir, ec), end;
      for (; !ec && it != end && !written; it.increment(ec)) written = written_by_build(modified(it->path(), false), start);
    }
    if (written) return std::string(name);
  }
  return std::nullopt;
}

std::string built_what(const fs::path& folder, const std::vector<model::Artifact>& files) {
  std::vector<std::string> parts;
  uint64_t others = 0;
  for (const auto& f : files) {
    std::error_code ec;
    if (!fs::is_directory(f.path, ec)) {
      ++others;
      continue;
    }
    std::string rel = display_rel(folder, f.path);
    while (rel.size() > 1 && rel.ends_with('/')) rel.pop_back();
    parts.push_back(rel.empty() || rel == "." ? std::string("the project folder") : rel + "/");
  }
  if (others > 0 || parts.empty()) parts.push_back(text::count(others, "file"));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " and ") + p;
  return out;
}

std::string display_rel(const fs::path& folder, const fs::path& path) {
  auto base = parts_of(folder), whole = parts_of(path);
  const bool inside = folder.is_absolute() == path.is_absolute() && base.size() <= whole.size() &&
                      std::equal(base.begin(), base.end(), whole.begin());
  if (!inside) return text::from_utf8_lossy(path.string());
  std::string rel;
  for (size_t i = base.size(); i < whole.size(); ++i) rel += (rel.empty() ? "" : "/") + whole[i].string();
  return text::from_utf8_lossy(rel);
}

std::optional<std::string> off_for_this_host(const model::Target& target) {
  return off_for_host(target, model::this_host());
}

std::optional<std::string> off_for_host(const model::Target& target, model::Host host) {
  const auto needed = model::needed_host(target);
  const bool elsewhere = needed && *needed != model::host_word(host);
  if (!target.enabled) {
    if (elsewhere)
      return fmt::format("{} needs {}; it stays off on {}.", target.name, model::machine_named(*needed),
                         model::this_machine(host));
    return fmt::format("{} is switched off for this product.", target.name);
  }
  if (!elsewhere) return std::nullopt;
  // Switched on all the same (added or changed by hand): the build is refused
  // before anything is asked of the person, with what ties it to the other system.
  for (const model::CommandSpec& c : target.build)
    if (auto only = model::only_on_macos(c.program, host))
      return fmt::format("{} cannot be built on {}: {}", target.name, model::this_machine(host), *only);
  std::string said = fmt::format("{} needs {}, so {} cannot build it.", target.name, model::machine_named(*needed),
                                 model::this_machine(host));
  for (const model::Host system : {model::Host::mac, model::Host::linux, model::Host::windows})
    if (model::host_word(system) == *needed) said += " " + model::needs_host_note(system);
  return said;
}

}  // namespace pl::build
