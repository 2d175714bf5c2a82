/*
 * Chooses which Windows files of a release to offer, at most one for each CPU architecture. The
 * picker filters artifacts by format, platform and a caller's test on the file name, reads the
 * architecture from that name, and settles clashes by the order of the caller's format list. Two
 * small string helpers beside it work alone and share no state.
 */
#include "pl/publish/kinds/winpkg.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "pl/base/text.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/json/codec.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/input.hpp"

namespace pl::publish::winpkg {

namespace {

struct Candidate {
  WinFile chosen;
  size_t preference = 0;
  std::string name;
};

WinFile of_name(const model::Artifact& file, std::string_view name) {
  using detect::artifact::Arch;
  switch (detect::artifact::os_arch_of_name(name).arch.value_or(Arch::universal)) {
    case Arch::x64:
      return {&file, WinArch::X64, false};
    case Arch::arm64:
      return {&file, WinArch::Arm64, false};
    case Arch::x86:
      return {&file, WinArch::X86, false};
    default:
      // A name that gives none of the three architectures counts as X64, with the flag set to mark
      // it as assumed.
      return {&file, WinArch::X64, true};
  }
}

}  // namespace

std::vector<WinFile> pick(const PublishInput& input, const std::vector<std::string_view>& formats,
                          const std::function<bool(std::string_view)>& selector) {
  std::vector<Candidate> kept;
  for (const model::Artifact& file : input.artifacts) {
    const auto at = std::find(formats.begin(), formats.end(), file.kind);
    if (at == formats.end() || file.platform != model::Platform::windows) continue;
    std::string name = common::file_name(file.path);
    if (!selector(name)) continue;
    Candidate c{of_name(file, name), static_cast<size_t>(at - formats.begin()), std::move(name)};
    auto same =
        std::find_if(kept.begin(), kept.end(), [&](const Candidate& k) { return k.chosen.arch == c.chosen.arch; });
    // With formats {"msi", "exe"}, an msi (0) replaces an exe (1) of the same architecture. On
    // equal preference the smaller name wins, so artifact order does not decide.
    if (same == kept.end())
      kept.push_back(std::move(c));
    else if (c.preference < same->preference || (c.preference == same->preference && c.name < same->name))
      *same = std::move(c);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Candidate& a, const Candidate& b) { return a.chosen.arch < b.chosen.arch; });
  std::vector<WinFile> out;
  for (const auto& c : kept) out.push_back(c.chosen);
  return out;
}

bool portable(std::string_view file_name) {
  // Lowercasing first makes "App-Setup.exe" and "app-installer.exe" both count as not portable.
  const std::string lower = text::to_ascii_lower(file_name);
  return lower.find("setup") == std::string::npos && lower.find("install") == std::string::npos;
}

std::string quoted(std::string_view text) {
  std::string out;
  json::escape_string(out, text);
  return out;
}

}  // namespace pl::publish::winpkg
