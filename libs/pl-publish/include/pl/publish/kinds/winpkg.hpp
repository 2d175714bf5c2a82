#pragma once
// The choice of Windows files that Scoop and winget list: at most one file
// per processor, the most wanted format first, in a fixed processor order.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/model/artifact.hpp"

namespace pl::publish {
struct PublishInput;
}

namespace pl::publish::winpkg {

// The order is the order of the result.
enum class WinArch : uint8_t { X64, Arm64, X86 };

struct WinFile {
  const model::Artifact* file = nullptr;  // borrowed from the input
  WinArch arch = WinArch::X64;
  bool guessed = false;  // the name names no processor (or universal): listed as X64
};

// The Windows files of the accepted kinds (most wanted first) that the
// selector accepts by file name, one per processor.
std::vector<WinFile> pick(const PublishInput& input, const std::vector<std::string_view>& formats,
                          const std::function<bool(std::string_view)>& selector);

// Scoop's selector, and winget's portable-or-installer choice: false for a
// setup program ("setup" or "install" in the name, in any ASCII letter case),
// which installs itself.
bool portable(std::string_view file_name);

// The text as a JSON string literal (quotes, "\" and control characters
// escaped, lower-case \u hex, everything else as it stands); a Scoop manifest
// and winget's YAML both read it back as the text.
std::string quoted(std::string_view text);

}  // namespace pl::publish::winpkg
