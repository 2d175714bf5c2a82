// Reading back what the generated workflow uploads: artifact names first, the
// file's own name only where the artifact does not say.
#include "pl/flow/ci/recognise.hpp"

#include <algorithm>
#include <array>

#include "pl/base/text.hpp"

namespace pl::flow::ci {

namespace {

using detect::artifact::os_arch_of_name;

bool digit(char c) { return c >= '0' && c <= '9'; }
bool alnum(char c) { return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<Arch> arch_of_word(std::string_view w) {
  for (size_t i = 0; i < detect::artifact::arch_names.size(); ++i)
    if (detect::artifact::arch_names[i] == w) return static_cast<Arch>(i);
  return std::nullopt;
}

std::optional<Os> os_of_word(std::string_view w) {
  for (Os os : {Os::windows, Os::linux, Os::mac_o_s})
    if (ci_plan::os_word(os) == w) return os;
  return std::nullopt;
}

struct Ending {
  std::string_view ending;
  std::string_view kind;
  std::optional<Os> os;
};

// Tested in this order: the updater bundle before the plain tarball.
constexpr std::array<Ending, 10> endings = {{
    {".app.tar.gz", "updater", Os::mac_o_s},
    {".exe", "exe", Os::windows},
    {".msi", "msi", Os::windows},
    {".appimage", "appimage", Os::linux},
    {".deb", "deb", Os::linux},
    {".rpm", "rpm", Os::linux},
    {".dmg", "dmg", Os::mac_o_s},
    {".zip", "zip", std::nullopt},
    {".tar.gz", "tarball", std::nullopt},
    {".tgz", "tarball", std::nullopt},
}};

bool is_cli_archive(const model::Product& product, std::string_view target_id) {
  for (const auto& t : product.targets)
    if (t.id == target_id) return t.platform == model::Platform::cli;
  return !product.targets.empty() &&
         std::ranges::all_of(product.targets, [](const model::Target& t) { return t.platform == model::Platform::cli; });
}

}  // namespace

std::optional<ArtifactName> parse_artifact_name(std::string_view name) {
  if (name.size() <= 8 || !name.starts_with(ci_plan::upload_prefix)) return std::nullopt;
  std::string_view rest = name.substr(ci_plan::upload_prefix.size());
  const size_t a = rest.rfind('-');
  if (a == std::string_view::npos) return std::nullopt;
  auto arch = arch_of_word(rest.substr(a + 1));
  if (!arch) return std::nullopt;
  rest = rest.substr(0, a);
  const size_t s = rest.rfind('-');
  if (s == std::string_view::npos) return std::nullopt;
  auto os = os_of_word(rest.substr(s + 1));
  if (!os || s == 0) return std::nullopt;
  return ArtifactName{std::string(rest.substr(0, s)), *os, *arch};
}

std::vector<std::string> workflow_artifacts(std::string_view workflow) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= workflow.size()) {
    size_t end = workflow.find('\n', start);
    std::string_view line = text::trim_unicode(
        workflow.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (line.starts_with("name: ")) {
      std::string_view value = text::trim_unicode(line.substr(6));
      while (!value.empty() && (value.front() == '\'' || value.front() == '"')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\'' || value.back() == '"')) value.remove_suffix(1);
      if (value.starts_with(ci_plan::upload_prefix)) out.emplace_back(value);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

Recognition recognise(std::string_view artifact, std::string_view file_name, const model::Product& product) {
  const std::string lower = text::to_ascii_lower(file_name);
  const auto ends = [&](std::string_view e) { return lower.ends_with(e); };
  if (ends(".sig")) return {Recognition::Signature{}};
  if (ends(".blockmap") || ends(".pdb") || ends(".nupkg")) return {Recognition::Skip{}};
  if (lower == "releases" || lower == "builder-debug.yml" || lower.starts_with('.')) return {Recognition::Skip{}};
  if (lower.starts_with("latest") && (ends(".yml") || ends(".yaml"))) return {Recognition::Skip{}};

  const auto ending = std::ranges::find_if(endings, [&](const Ending& e) { return ends(e.ending); });
  if (ending == endings.end()) return {Recognition::Unplaced{}};

  const auto parsed = parse_artifact_name(artifact);
  const auto named = os_arch_of_name(file_name);
  const std::optional<Os> os = parsed ? std::optional(parsed->os) : named.os ? named.os : ending->os;
  if (!os) return {Recognition::Unplaced{}};

  Recognition::File file;
  file.target_id = parsed ? parsed->target_id : std::string();
  file.kind = std::string(ending->kind);
  file.os = *os;
  file.arch = parsed ? std::optional(parsed->arch) : named.arch;
  const bool archive = file.kind == "zip" || file.kind == "tarball";
  file.platform = archive && is_cli_archive(product, file.target_id) ? model::Platform::cli : ci_plan::os_platform(*os);
  return {std::move(file)};
}

std::optional<std::string> version_in_name(std::string_view name) {
  size_t i = 0;
  while (i < name.size()) {
    if (!digit(name[i]) || (i > 0 && alnum(name[i - 1]))) {
      ++i;
      continue;
    }
    size_t j = i;
    int dots = 0;
    bool dropped = false;
    while (j < name.size()) {
      if (digit(name[j])) {
        ++j;
      } else if (name[j] == '.' && dots < 2) {
        if (j + 1 >= name.size() || !digit(name[j + 1])) {
          dropped = true;
          break;
        }
        ++dots;
        ++j;
      } else {
        break;  // another character, or a third dot
      }
    }
    if (!dropped && dots == 2) return std::string(name.substr(i, j - i));
    i = j;
  }
  return std::nullopt;
}

std::string with_arch(std::string_view name, std::optional<Arch> arch) {
  constexpr std::string_view bundle = ".app.tar.gz";
  if (!arch || *arch == Arch::x86 || !name.ends_with(bundle) || os_arch_of_name(name).arch) return std::string(name);
  const std::string_view word = *arch == Arch::x64 ? "x64" : *arch == Arch::arm64 ? "aarch64" : "universal";
  std::string out(name.substr(0, name.size() - bundle.size()));
  out += '_';
  out += word;
  out += bundle;
  return out;
}

}  // namespace pl::flow::ci
