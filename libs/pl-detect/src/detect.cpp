// The entry points of detection and the folder walk.
#include <algorithm>
#include <array>
#include <deque>
#include <fmt/format.h>
#include <system_error>

#include "pl/detect/artifact.hpp"
#include "pl/detect/detect.hpp"
#include "pl/detect/stacks/guard.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"

namespace pl::detect {

namespace {

// The endings of ready-made builds, in the order the plain name is cut by.
constexpr std::array<std::string_view, 21> kBuildEndings = {
    ".app", ".xcarchive", ".dmg", ".pkg",      ".zip",       ".tar.gz",   ".tgz", ".ipa", ".apk", ".aab", ".exe",
    ".msi", ".msix",      ".msixbundle", ".appimage", ".deb", ".rpm", ".crx", ".xpi", ".crate", ".whl"};

// Matched ignoring ASCII case, so "Vendor" and "Tests" stay out too.
constexpr std::string_view kSkippedAnyCase[] = {"test",    "tests",   "__tests__", "fixtures", "__fixtures__",
                                                "testdata", "e2e",     "examples",  "example",  "samples",
                                                "demo",     "docs",    "vendor",    "third_party"};
constexpr std::string_view kBundleEndings[] = {".xcodeproj", ".xcworkspace", ".xcassets", ".app"};
constexpr size_t kIconDepth = 7;

bool skipped_exactly(std::string_view name) {
  return name.starts_with('.') ||
         std::find(std::begin(kSkippedFolders), std::end(kSkippedFolders), name) != std::end(kSkippedFolders);
}


std::string shown(const fs::path& path) { return text::from_utf8_lossy(path.native()); }

std::string joined(auto&& words, std::string_view separator) {
  std::string out;
  for (auto w : words) {
    if (!out.empty()) out += separator;
    out += w;
  }
  return out;
}

Detection with_note(std::string name, std::string note) {
  Detection d;
  d.name = std::move(name);
  d.notes.push_back(std::move(note));
  return d;
}

bool inside_claimed(const stacks::Acc& acc, const fs::path& folder) {
  return std::any_of(acc.claimed.begin(), acc.claimed.end(),
                     [&](const fs::path& c) { return fsx::inside(folder, c); });
}

// The folders directly below `folder` that the walk enters, in byte order of names.
// A folder that is no link, told from the type the folder listing gave where
// the file system gives one, so the walks do not stat every file.
bool real_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  if (entry.is_symlink(ec) || ec) return false;
  return entry.is_directory(ec) && !ec;
}

std::vector<fs::path> sub_folders(const fs::path& folder) {
  std::vector<fs::path> subs;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Links are never followed: a link to a folder is no folder here.
    if (!real_folder(*it)) continue;
    if (walk_skips(it->path().filename().native())) continue;
    subs.push_back(it->path());
  }
  std::sort(subs.begin(), subs.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return subs;
}

Detection ready_made(const fs::path& path, const std::string& display, const model::Artifact& found) {
  const std::string lower = text::to_ascii_lower(display);
  std::string plain = display;
  for (auto ending : kBuildEndings) {
    if (lower.ends_with(ending)) {
      plain = display.substr(0, display.size() - ending.size());
      break;
    }
  }
  std::optional<artifact::AppInfo> info;
  if (found.kind == "app" || found.kind == "xcarchive") {
    fs::path app = path;
    if (found.kind == "xcarchive") {
      std::error_code ec;
      fs::directory_iterator it(path / "Products" / "Applications", ec);
      if (!ec && it != fs::directory_iterator()) app = it->path();
    }
    info = artifact::app_info(app);
  }
  Detection d;
  d.notes.push_back(fmt::format("{} is a ready-made build ({} for {}, {}). There is nothing to build; add it as it is.",
                                display, found.kind, model::label(found.platform),
                                artifact::human_size(found.size)));
  if (found.kind == "zip" && !artifact::zip_platform_known(path))
    d.notes.push_back(
        "Portlark cannot tell which platform this zip is for from its name or what is inside, so it treats it as a "
        "macOS app. If it is for another system, put the system in the file name (app-windows.zip, app-linux.zip, "
        "app-android.zip) and add it again.");
  d.name = info && info->name ? *info->name : plain;
  if (info) {
    d.version = info->version;
    d.bundle_id = info->bundle_id;
  }
  d.ready_made = true;
  return d;
}

// What the path is, as found.
Detection detect_path(const fs::path& path) {
  const std::string display = last_name(path);
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return with_note(display, fmt::format("Folder not found: {}", shown(path)));
  const std::string lower = text::to_ascii_lower(display);
  if (fs::is_directory(st) && !lower.ends_with(".app") && !lower.ends_with(".xcarchive")) return detect_folder(path);
  if (auto found = artifact::identify_artifact(path)) return ready_made(path, display, *found);
  return with_note(display, fmt::format("{} is a file, not a project folder or a ready-made build. Choose the project "
                                        "folder, or a file ending in {}.",
                                        display, joined(kBuildEndings, " ")));
}

}  // namespace

bool walk_summary(std::string_view note) {
  return note.starts_with(kNothingFoundNote) || note.starts_with(std::string(kLookedInNote) + " ");
}

bool walk_skips(std::string_view name) {
  if (skipped_exactly(name)) return true;
  for (auto s : kSkippedAnyCase)
    if (text::eq_ignore_ascii_case(name, s)) return true;
  for (auto e : kBundleEndings)
    if (name.ends_with(e)) return true;
  return false;
}

Detection detect(const fs::path& path) { return detect_any(path); }

Detection detect_any(const fs::path& path) {
  Detection d;
  try {
    d = detect_path(path);
  } catch (const std::exception& e) {
    // The walk guards every step; this is for what lies around it.
    d = with_note(last_name(path), fmt::format("Portlark could not read {}: {}.", shown(path), text::from_utf8_lossy(e.what())));
  }
  drop_control_text(d);
  return d;
}

Detection detect_folder(const fs::path& root) { return detect_folder(root, stacks::Recognisers::standard()); }

Detection detect_folder(const fs::path& root, const stacks::Recognisers& rec) {
  stacks::Acc acc(root);
  // Every step runs guarded: a recogniser or reader that throws, or a file
  // that does not read, costs a note and the walk goes on.
  auto step = [&](const fs::path& folder, auto&& f) { return stacks::guarded(acc, folder, f); };
  // Level by level: a folder's sub-folders wait behind every folder of its own level.
  std::deque<std::pair<fs::path, size_t>> queue;
  queue.emplace_back(root, 0);
  while (!queue.empty()) {
    auto [folder, depth] = std::move(queue.front());
    queue.pop_front();
    // Claimed folders belong to an app found above them; they are not even listed.
    if (!acc.claimed.empty() && inside_claimed(acc, folder)) continue;
    step(folder, [&] { stacks::detect_dir(acc, folder, depth, rec); });
    if (depth >= kWalkDepth) continue;
    step(folder, [&] {
      for (auto& sub : sub_folders(folder)) queue.emplace_back(std::move(sub), depth + 1);
    });
  }
  step(root, [&] { stacks::settle_held_packages(acc); });
  step(root, [&] { rec.custom_builds(acc); });
  step(root, [&] {
    if (auto icon = find_appiconset(root)) acc.icon(0, *icon);
  });
  bool none = true;
  step(root, [&] { none = stacks::finished_targets(acc).empty(); });
  if (none) {
    acc.note(
        std::string(kNothingFoundNote) + " Add one: `portlark target add <product> --run \"<command>\" --output "
        "<path>`, or in the app, Add a build command, or import a ready-made build.");
    acc.note(fmt::format("{} {} and the folders below it, {} levels deep. Skipped: {}, hidden folders, and "
                         "test, example and docs folders.",
                         kLookedInNote, shown(root), kWalkDepth, joined(kSkippedFolders, ", ")));
  }
  Detection d;
  if (!step(root, [&] { d = stacks::finish(acc); })) {
    // What was found cannot be put together: the folder's name and the notes.
    d = Detection{};
    d.name = folder_name(root);
    d.notes = acc.notes;
  }
  return d;
}

std::optional<fs::path> find_appiconset(const fs::path& root) {
  // Depth first with one open folder per level, so at most seven are open.
  std::vector<fs::directory_iterator> open;
  std::error_code ec;
  open.emplace_back(root, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  uintmax_t best_size = 0;
  while (!open.empty()) {
    auto& it = open.back();
    if (it == fs::directory_iterator()) {
      open.pop_back();
      continue;
    }
    const fs::directory_entry entry = *it;
    const size_t depth = open.size();  // 1 for the entries of root
    it.increment(ec);
    if (ec) open.back() = fs::directory_iterator();  // the rest of an unreadable folder is passed over
    const fs::path& p = entry.path();
    if (skipped_exactly(p.filename().native())) continue;
    if (p.extension() == ".png" && p.parent_path().filename() == "AppIcon.appiconset") {
      uintmax_t size = 0;
      std::error_code st_ec;
      if (const auto st = entry.symlink_status(st_ec); !st_ec && fs::is_regular_file(st)) {
        std::error_code size_ec;
        size = entry.file_size(size_ec);
        if (size_ec) size = 0;
      }
      if (!best || size > best_size) {
        best = p;
        best_size = size;
      }
    }
    if (depth < kIconDepth && real_folder(entry)) {
      std::error_code open_ec;
      fs::directory_iterator sub(p, open_ec);
      if (!open_ec) open.push_back(std::move(sub));
    }
  }
  std::error_code reg_ec;
  if (best && fs::is_regular_file(fs::symlink_status(*best, reg_ec))) return best;
  return std::nullopt;
}

}  // namespace pl::detect
