// Container images (Dockerfile): built from the Dockerfile's folder, or from
// the product's folder when what the Dockerfile copies lies only there.
#include <algorithm>
#include <system_error>

#include "common.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/detection.hpp"
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/json/json.hpp"
#include "pl/store/names.hpp"

namespace pl::detect::stacks {

namespace {

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    const size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

// The context paths the COPY and ADD instructions take, as written: not
// those from another stage or image (--from), URLs, here-documents or
// paths built from variables.
std::vector<std::string> context_sources(std::string_view dockerfile) {
  std::vector<std::string> out;
  std::string instruction;
  auto take = [&](std::string_view whole) {
    std::string_view line = text::trim_unicode(whole);
    const size_t space = line.find_first_of(" \t");
    if (space == std::string_view::npos) return;
    const std::string word = text::to_ascii_lower(line.substr(0, space));
    if (word != "copy" && word != "add") return;
    std::string_view rest = text::trim_unicode(line.substr(space));
    std::vector<std::string> args;
    if (rest.starts_with('[')) {
      auto list = json::parse_value(rest);
      const json::Array* a = list ? list->as_array() : nullptr;
      if (!a) return;
      for (const auto& item : *a)
        if (const std::string* s = item.as_string()) args.push_back(*s);
    } else {
      args = words(rest);
      // Flags come first; a JSON list may follow them.
      while (!args.empty() && args.front().starts_with("--")) {
        if (args.front().starts_with("--from")) return;
        args.erase(args.begin());
      }
      if (!args.empty() && args.front().starts_with('[')) {
        const size_t open = rest.find('[');
        auto list = json::parse_value(rest.substr(open));
        const json::Array* a = list ? list->as_array() : nullptr;
        if (!a) return;
        args.clear();
        for (const auto& item : *a)
          if (const std::string* s = item.as_string()) args.push_back(*s);
      }
    }
    if (args.size() < 2) return;
    args.pop_back();  // the destination
    for (auto& a : args) {
      if (a.find('$') != std::string::npos || a.find("://") != std::string::npos || a.starts_with("<<") ||
          a.starts_with("git@"))
        continue;
      out.push_back(std::move(a));
    }
  };
  while (!dockerfile.empty()) {
    const size_t end = dockerfile.find('\n');
    std::string_view line = dockerfile.substr(0, end);
    dockerfile.remove_prefix(end == std::string_view::npos ? dockerfile.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view trimmed = text::trim_unicode(line);
    if (instruction.empty() && trimmed.starts_with('#')) continue;
    // A backslash at the end continues the instruction on the next line.
    if (trimmed.ends_with('\\')) {
      instruction.append(trimmed.substr(0, trimmed.size() - 1));
      instruction += ' ';
      continue;
    }
    instruction.append(trimmed);
    take(instruction);
    instruction.clear();
  }
  if (!instruction.empty()) take(instruction);
  return out;
}

// The part of a source before its first wildcard, as a path; empty for the
// whole context.
fs::path literal_part(std::string_view source) {
  while (source.starts_with("./")) source.remove_prefix(2);
  const size_t wild = source.find_first_of("*?[");
  if (wild != std::string_view::npos) {
    const size_t slash = source.rfind('/', wild);
    source = slash == std::string_view::npos ? std::string_view() : source.substr(0, slash);
  }
  while (source.ends_with('/')) source.remove_suffix(1);
  if (source == ".") return {};
  return fs::path(source);
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// A folder that only keeps the container's files, never a project of its own.
bool container_folder(const fs::path& folder) {
  const std::string name = text::to_ascii_lower(folder_name(folder));
  for (const char* word : {"docker", "deploy", "deployment", "container", "containers", "ci", "infra", "ops"})
    if (name == word) return true;
  return false;
}

// Whether what the Dockerfile copies lies only in the product's folder: some
// source is there and not beside the Dockerfile, and none is only beside it.
// A folder kept for the container's files copies the product's folder too.
bool needs_root_context(const fs::path& root, const fs::path& folder, std::string_view dockerfile) {
  bool root_only = container_folder(folder);
  for (const auto& source : context_sources(dockerfile)) {
    const fs::path p = literal_part(source);
    if (p.empty() || p.is_absolute() || std::any_of(p.begin(), p.end(), [](const fs::path& c) { return c == ".."; }))
      continue;
    const bool here = present(folder / p);
    const bool there = present(root / p);
    if (here && !there) return false;
    root_only = root_only || (there && !here);
  }
  return root_only;
}

}  // namespace

void docker(Acc& acc, const Dir& dir) {
  acc.stack(model::Stack::docker);
  const std::string text = read(dir.folder / "Dockerfile").value_or(std::string());
  if (dir.depth > 0 && needs_root_context(acc.root, dir.folder, text)) {
    // Built from the product's folder with this Dockerfile, as the paths it copies need.
    auto t = target("docker-image", "Container image", model::Platform::api, model::Stack::docker,
                    {model::CommandSpec("docker", {"build", "-f", dir.rel_dir + "/Dockerfile", "-t", "product:latest", "."})},
                    {});
    acc.target("docker-image", dir.rel_dir, std::move(t));
    acc.targets.back().product_image = true;
    return;
  }
  const std::string tag = store::slug(folder_name(dir.folder)) + ":latest";
  acc.target("docker-image", dir.rel_dir,
             target("docker-image", "Container image", model::Platform::api, model::Stack::docker,
                    {model::CommandSpec("docker", {"build", "-t", tag, "."}).in_dir(dir.rel_dir)}, {}));
  // The product's own folder is its image, and so is a folder kept only for
  // the container's files ("deploy" names no image): its name is the product's.
  if (dir.depth == 0 || container_folder(dir.folder)) acc.targets.back().product_image = true;
}

}  // namespace pl::detect::stacks
