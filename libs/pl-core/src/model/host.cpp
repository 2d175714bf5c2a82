#include "pl/model/host.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace pl::model {

namespace {

constexpr std::string_view kHostPrefix = "host:";

// Programs that exist only with Xcode on a Mac.
constexpr std::array<std::string_view, 11> kAppleTools = {
    "xcodebuild", "xcrun", "xcode-select", "lipo", "codesign", "pkgbuild",
    "productbuild", "hdiutil", "agvtool", "actool", "ibtool"};

struct HostRow {
  std::string_view word;   // after "host:"
  std::string_view named;  // the machine, as "needs ..." says it
  std::string_view here;   // the machine, as "on ..." says it
};
// In the order of `Host`.
constexpr std::array<HostRow, 3> kHosts = {{
    {"macos", "a Mac", "this Mac"},
    {"linux", "a Linux machine", "this Linux machine"},
    {"windows", "a Windows machine", "this Windows machine"},
}};

bool apple_tool(std::string_view name) {
  return std::ranges::find(kAppleTools, name) != kAppleTools.end();
}

bool mac_only(const Target& target) {
  if (target.platform == Platform::mac_o_s || target.platform == Platform::i_o_s ||
      target.platform == Platform::i_pad_o_s)
    return true;
  if (std::ranges::any_of(target.requires_, apple_tool)) return true;
  return std::ranges::any_of(target.build, [](const CommandSpec& c) { return apple_tool(c.program); });
}

}  // namespace

Host this_host() {
#if defined(__APPLE__)
  return Host::mac;
#elif defined(_WIN32)
  return Host::windows;
#else
  return Host::linux;
#endif
}

std::string_view host_word(Host host) { return kHosts[static_cast<size_t>(host)].word; }

std::optional<std::string> needed_host(const Target& target) {
  for (const std::string& req : target.requires_) {
    if (!req.starts_with(kHostPrefix)) continue;
    // "host:" alone names no machine and is passed over.
    if (req.size() > kHostPrefix.size()) return req.substr(kHostPrefix.size());
  }
  if (mac_only(target)) return std::string(host_word(Host::mac));
  return std::nullopt;
}

bool builds_on(const Target& target, Host host) {
  const auto needed = needed_host(target);
  return !needed || *needed == host_word(host);
}

std::string machine_named(std::string_view word) {
  for (const HostRow& row : kHosts)
    if (row.word == word) return std::string(row.named);
  return fmt::format("a {} machine", word);
}

std::string_view this_machine(Host host) { return kHosts[static_cast<size_t>(host)].here; }

std::string_view this_computer(Host host) { return host == Host::mac ? "this Mac" : "this computer"; }

std::string_view the_computer(Host host) { return host == Host::mac ? "the Mac" : "the computer"; }

std::string_view this_computer_label(Host host) { return host == Host::mac ? "This Mac" : "This computer"; }

std::string_view keyring_name(Host host) { return host == Host::mac ? "the Keychain" : "the keyring"; }

std::string_view file_manager_name(Host host) { return host == Host::mac ? "Finder" : "the file manager"; }

std::string_view trash_name(Host) { return "the Trash"; }

std::string_view videos_folder(Host host) { return host == Host::mac ? "Movies" : "Videos"; }

std::string said_on(std::string_view text, Host host) {
  if (host == Host::mac) return std::string(text);
  constexpr std::string_view lower = "this Mac", upper = "This Mac";
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const std::string_view rest = text.substr(at);
    const bool low = rest.starts_with(lower), up = rest.starts_with(upper);
    // "this Macintosh" is not "this Mac".
    const bool whole = (low || up) && (rest.size() == lower.size() ||
                                       !std::isalnum(static_cast<unsigned char>(rest[lower.size()])));
    if (whole) {
      out += low ? this_computer(host) : this_computer_label(host);
      at += lower.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

std::string platform_processor(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64") return "amd64";
  if (machine == "aarch64" || machine == "arm64") return "arm64";
  if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86" && machine[1] >= '3' && machine[1] <= '6')
    return "386";
  if (machine.starts_with("armv")) return "arm";
  return std::string(machine);
}

std::string this_processor() {
  utsname names{};
  if (::uname(&names) == 0) return platform_processor(names.machine);
  // uname does not fail on a working system; the build's own processor stands in.
#if defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#else
  return "amd64";
#endif
}

void fit_to_host(Target& target, Host host) {
  const auto needed = needed_host(target);
  if (!needed) return;
  if (*needed != host_word(host)) {
    target.enabled = false;
    return;
  }
  const std::string own = fmt::format("{}{}", kHostPrefix, *needed);
  if (std::ranges::find(target.requires_, own) != target.requires_.end()) target.enabled = true;
}

std::optional<Host> packaging_host(Platform platform) {
  switch (platform) {
    case Platform::mac_o_s:
    case Platform::i_o_s:
    case Platform::i_pad_o_s: return Host::mac;
    case Platform::linux: return Host::linux;
    case Platform::windows: return Host::windows;
    default: return std::nullopt;
  }
}

std::string needs_host_note(Host host) {
  constexpr std::array<std::string_view, 3> kSystems = {"macOS", "Linux", "Windows"};  // in the order of `Host`
  const std::string_view system = kSystems[static_cast<size_t>(host)];
  return fmt::format("Needs {} or a {} CI runner.", system, system);
}

}  // namespace pl::model
