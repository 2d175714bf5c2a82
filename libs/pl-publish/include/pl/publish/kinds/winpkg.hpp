#pragma once
// The choice of Windows files that Scoop and winget list: at most one file
// per processor, the most wanted format first, in a fixed processor order.

#include <cstdint>
#include <functional>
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

}  // namespace pl::publish::winpkg
