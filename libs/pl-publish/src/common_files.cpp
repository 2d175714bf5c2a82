// The files a destination sends: choosing them, pinning them when a request is
// filed and checking them when the approved publish starts; path settings kept
// inside the product; manifest names; release assets; and small plan texts.
#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "pl/base/crypto.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/base/tree_hash.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/json/json.hpp"
#include "pl/package/checksum.hpp"
#include "pl/net/url.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/common_values.hpp"
#include "pl/publish/input.hpp"

namespace pl::publish::common {

namespace {

// The path settings that must stay inside the product folder, in checking order.
constexpr std::string_view kPathSettings[] = {"dir",        "publish_dir", "source",      "source_dir",
                                              "context",    "dockerfile",  "amo_metadata"};

enum class Entry { missing, file, folder, other };

Entry entry_of(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return Entry::missing;
  if (fs::is_regular_file(st)) return Entry::file;
  if (fs::is_directory(st)) return Entry::folder;
  return Entry::other;
}

std::string joined(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out += ", ";
    out += w;
  }
  return out;
}

}  // namespace

Result<const model::Artifact*> artifact(const PublishInput& input, const std::vector<std::string_view>& kinds,
                                        std::string_view what) {
  return artifact_where(input, kinds, what, [](const model::Artifact&) { return true; });
}

Result<const model::Artifact*> artifact_where(const PublishInput& input, const std::vector<std::string_view>& kinds,
                                              std::string_view what,
                                              const std::function<bool(const model::Artifact&)>& test) {
  for (const model::Artifact& a : input.artifacts)
    if (std::find(kinds.begin(), kinds.end(), a.kind) != kinds.end() && test(a)) return &a;
  return std::unexpected(msg(fmt::format("{}: no {} to publish (looked for {}); build or package it first",
                                         input.config.label, what, joined(kinds))));
}

Status pin_artifacts(std::vector<model::Artifact>& artifacts, const std::optional<fs::path>& pinned_elsewhere) {
  for (model::Artifact& a : artifacts) {
    if (pinned_elsewhere && fsx::same_components(a.path, *pinned_elsewhere)) {
      a.sha256.reset();
      continue;
    }
    switch (entry_of(a.path)) {
      case Entry::file:
        a.sha256 = PL_TRY(detect::artifact::sha256_file(a.path));
        break;
      case Entry::folder:
        a.sha256 = PL_TRY(detect::artifact::sha256_dir(a.path));
        break;
      default:
        break;
    }
  }
  return ok();
}

Status ensure_present(const std::vector<model::Artifact>& artifacts, std::string_view again) {
  for (const model::Artifact& a : artifacts) {
    struct stat st {};
    if (::stat(a.path.c_str(), &st) != 0)
      return std::unexpected(msg(fmt::format("{} is gone (moved or deleted): {}.", p(a.path), again)));
  }
  return ok();
}

Result<std::string> sha256_of(const model::Artifact& artifact) {
  if (artifact.sha256) return *artifact.sha256;
  return detect::artifact::sha256_file(artifact.path);
}

Result<std::optional<std::string>> sums_beside(const std::vector<model::Artifact>& files, std::vector<SumLine> more) {
  std::vector<SumLine> lines = std::move(more);
  for (const auto& a : files) {
    const Entry entry = entry_of(a.path);
    const std::string name = file_name(a.path);
    if (entry == Entry::folder) {
      // A folder's files, as they lie beside the sums once it is in place.
      std::vector<tree_hash::File> inside;
      PL_TRY(tree_hash::sha256_dir(a.path, inside));
      for (auto& f : inside) lines.emplace_back(name + "/" + f.path, std::move(f.sha256));
      continue;
    }
    if (entry != Entry::file) continue;
    if (name == "SHA256SUMS") return std::nullopt;
    lines.emplace_back(name, PL_TRY(sha256_of(a)));
  }
  if (lines.empty()) return std::nullopt;
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& [name, digest] : lines) text += fmt::format("{}  {}\n", digest, name);
  return text;
}

Result<std::vector<model::Artifact>> with_sums(std::vector<model::Artifact> files, const SecretDir* dir) {
  // A release page holds files: a folder among them is refused by its kind, never listed.
  std::vector<model::Artifact> plain;
  for (const auto& a : files)
    if (entry_of(a.path) != Entry::folder) plain.push_back(a);
  const auto sums = PL_TRY(sums_beside(plain));
  if (!sums) return files;
  const std::string_view name = package::checksum::kFileName;
  fs::path path = dir ? PL_TRY(dir->write(name, *sums)) : fs::path(kSumsFolderShown) / name;
  const model::Platform platform = files.front().platform;
  files.push_back(model::Artifact{std::move(path), "checksums", platform, sums->size(), crypto::sha256_hex(*sums)});
  return files;
}

Status check_paths(const PublishInput& input) {
  for (std::string_view key : kPathSettings)
    if (auto value = opt(input.config, key)) PL_TRY(inside_product(input.product.root, input.config.label, key, *value));
  return ok();
}

Result<fs::path> inside_product(const fs::path& product_dir, std::string_view label, std::string_view key,
                                std::string_view value) {
  fs::path rel(value);
  bool outside = value.starts_with('~');  // never expanded: it would mean another folder for each person
  for (const auto& part : rel)
    if (part == "..") outside = true;
  fs::path joined_path = product_dir / rel;
  if (!outside && fsx::inside(canon_lenient(joined_path), canon_lenient(product_dir))) return joined_path;
  return std::unexpected(msg(fmt::format(
      "{}: the setting {} is {}, which is outside the product folder ({}). Name a folder inside it.", label, key,
      value, p(product_dir))));
}

fs::path package_dir(const fs::path& product_dir, const model::DestinationConfig& config) {
  auto dir = opt(config, "dir");
  return dir ? product_dir / *dir : product_dir;
}

fs::path canon_lenient(const fs::path& path) {
  fs::path current = path;
  std::vector<fs::path> rest;  // the parts taken off, last first
  while (true) {
    std::error_code ec;
    fs::path canon = fs::canonical(current, ec);
    if (!ec) {
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) canon /= *it;
      return canon;
    }
    fs::path name = current.filename();
    if (name.empty() || name == "." || name == ".." || !current.has_parent_path() ||
        current.parent_path() == current)
      return path;
    rest.push_back(name);
    current = current.parent_path();
  }
}

std::optional<std::string> manifest_name(const fs::path& product_dir, std::string_view file) {
  auto text = fsx::read_project_string(product_dir / file);
  if (!text) return std::nullopt;
  std::optional<json::Value> doc;
  const json::Value* table = nullptr;
  if (file.ends_with(".json")) {
    if (auto v = json::parse_value(*text)) doc = std::move(*v);
    table = doc ? &*doc : nullptr;
  } else {
    doc = detect::stacks::parse_toml(*text);
    if (doc) table = doc->find(file == "Cargo.toml" ? "package" : "project");
  }
  if (!table) return std::nullopt;
  const json::Value* name = table->find("name");
  if (!name || !name->as_string()) return std::nullopt;
  return *name->as_string();
}

std::vector<ReleaseAsset> release_assets(const json::Value& release) {
  std::vector<ReleaseAsset> out;
  const json::Value* assets = release.find("assets");
  if (!assets || !assets->as_array()) return out;
  for (const json::Value& item : *assets->as_array()) {
    const json::Value* name = item.find("name");
    if (!name || !name->as_string()) continue;
    ReleaseAsset a;
    a.name = *name->as_string();
    if (const json::Value* v = item.find("url"); v && v->as_string()) a.url = *v->as_string();
    if (const json::Value* v = item.find("size"); v && v->type() == json::Value::Type::UInt) a.size = v->as_u64();
    if (const json::Value* v = item.find("digest"); v && v->as_string()) a.digest = *v->as_string();
    out.push_back(std::move(a));
  }
  return out;
}

const ReleaseAsset* find_asset(const std::vector<ReleaseAsset>& assets, std::string_view name) {
  for (const ReleaseAsset& a : assets)
    if (a.name == name) return &a;
  const std::string renamed = github_asset_name(name);
  for (const ReleaseAsset& a : assets)
    if (github_asset_name(a.name) == renamed) return &a;
  return nullptr;
}

std::string github_asset_name(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    char32_t c = text::decode_at(name, i);  // one character, however many bytes
    bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == '+';
    if (kept)
      out.push_back(static_cast<char>(c));
    else if (out.empty() || out.back() != '.')
      out.push_back('.');
  }
  size_t start = out.find_first_not_of('.');
  if (start == std::string::npos) return {};
  return out.substr(start, out.find_last_not_of('.') - start + 1);
}

std::string tag(const PublishInput& input) {
  auto it = input.config.settings.find("tag_prefix");
  std::string prefix = it != input.config.settings.end() ? it->second : input.product.effective_tag_prefix();
  return prefix + input.version;
}

Result<std::string> positional_tag(const PublishInput& input, std::string_view program) {
  std::string tag = common::tag(input);
  if (reads_as_option(tag))
    return std::unexpected(msg(fmt::format(
        "{}: the tag \"{}\" begins with - or holds a space or a control character, so it is not passed to {}. "
        "Change the tag prefix.",
        input.config.label, tag, program)));
  return tag;
}

std::string file_name(const fs::path& path) {
  fs::path name = path.filename();
  if (name.empty() || name == ".") name = path.parent_path().filename();  // "dist/" and "dist/." name "dist"
  if (name.empty() || name == "." || name == "..") return p(path);
  return p(name);
}

std::string size(uint64_t bytes) {
  if (bytes < 1000) return fmt::format("{} B", bytes);
  if (bytes < 1'000'000) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1000.0);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1'000'000.0);
}

std::string goes_to(std::string_view what, std::string_view where) {
  return fmt::format("{} goes to {} and nowhere else.", what, where);
}

std::string p(const fs::path& path) { return text::from_utf8_lossy(path.native()); }

std::string s(std::string_view text) { return std::string(text); }

bool reads_as_option(std::string_view word) {
  if (word.starts_with('-')) return true;
  for (size_t i = 0; i < word.size();) {
    const char32_t c = text::decode_at(word, i);
    if (c <= 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || text::is_unicode_space(c)) return true;
  }
  return false;
}

std::optional<char32_t> first_control(std::string_view value, bool lines) {
  // A list of lines may come with Windows line ends; every other control
  // character is pl-core's one rule.
  for (size_t i = 0; i < value.size();) {
    const char32_t c = text::decode_at(value, i);
    if (lines && c == '\r') continue;
    if (text::is_control_text(c, lines)) return c;
  }
  return std::nullopt;
}

bool breaks_line(std::string_view value) { return first_control(value).has_value(); }

Result<std::string> segment(std::string_view label, std::string_view key, std::string_view value) {
  if (auto encoded = http::path_segment(value)) return *encoded;
  return std::unexpected(msg(fmt::format(
      "{}: \"{}\" cannot be empty, \".\" or \"..\": it goes into the service's address as one part. Nothing was "
      "sent.",
      label, key)));
}

Status check_each_setting(const model::DestinationConfig& config, ValueCheck check) {
  for (const auto& [key, value] : config.settings)
    if (auto refused = check(key, value)) return std::unexpected(msg(fmt::format("{}: {}", config.label, *refused)));
  return ok();
}

Status one_line(std::string_view label, std::string_view what, std::string_view value, std::string_view file) {
  if (!breaks_line(value)) return ok();
  return std::unexpected(msg(fmt::format(
      "{}: {} holds a line break or a control character, so it is not written into {}. Nothing was sent.", label,
      what, file)));
}

}  // namespace pl::publish::common
