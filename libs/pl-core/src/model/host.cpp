#include "pl/model/host.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <system_error>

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

// Programs that come with macOS itself; no package brings them elsewhere.
constexpr std::array<std::string_view, 22> kMacSystemTools = {
    "security",  "sips",    "iconutil",  "ditto",       "spctl",     "stapler",   "notarytool", "altool",
    "plutil",    "pkgutil", "installer", "productsign", "osascript", "defaults",  "mdfind",     "sw_vers",
    "PlistBuddy", "diskutil", "launchctl", "textutil",  "tiffutil",  "SetFile"};

// What a text that sends the person to the window says without it, longest
// phrase first so a shorter one never cuts into a longer one.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kWithoutApp = {{
    {"approves it in the Portlark app, which then runs it", "approves it in their own terminal and runs it there"},
    {"in the Portlark app or the person's own terminal", "in the person's own terminal"},
    {"the person's choice in the Portlark app or with", "the person's choice, with"},
    {"the Portlark app or a terminal", "a terminal"},
    {"approves it in the Portlark app", "approves it in their own terminal"},
}};

// What a text that puts a Mac's own work on this Mac says on another system,
// where no Mac file is made, signed or notarized at all.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kOffMac = {{
    {"(the Mac files are built on this Mac)", "(Mac files need a Mac: Portlark takes none from CI)"},
    {"Mac files are built, signed and notarized on this Mac; for Intel Macs turn on the universal target.",
     "Mac files are built, signed and notarized on a Mac."},
}};

bool word_end(std::string_view rest, size_t length) {
  return rest.size() == length || !std::isalnum(static_cast<unsigned char>(rest[length]));
}

std::atomic<int>& app_choice() {
  static std::atomic<int> choice{-1};  // -1: not learnt yet
  return choice;
}

bool apple_tool(std::string_view name) {
  return std::ranges::find(kAppleTools, name) != kAppleTools.end();
}

bool mac_only(const Target& target) {
  if (target.platform == Platform::mac_o_s || target.platform == Platform::i_o_s ||
      target.platform == Platform::i_pad_o_s)
    return true;
  if (std::ranges::any_of(target.requires_, apple_tool)) return true;
  // A command runs its program wherever it is named from, so a path counts by
  // its last part, and every program only macOS has ties the target to a Mac.
  return std::ranges::any_of(target.build, [](const CommandSpec& c) { return macos_only_program(c.program); });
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

std::string_view terminal_app(Host host) { return host == Host::mac ? "Terminal" : "a terminal"; }

std::string start_docker(Host host) {
  if (host == Host::mac) return "Open Docker Desktop (or start OrbStack or Colima)";
  return fmt::format("Start Docker ({}systemctl start docker, or open Docker Desktop)", running_as_root() ? "" : "sudo ");
}

bool macos_only_program(std::string_view program) {
  const std::string_view name = program.substr(program.rfind('/') + 1);
  return apple_tool(name) || std::ranges::find(kMacSystemTools, name) != kMacSystemTools.end();
}

std::optional<std::string> only_on_macos(std::string_view program, Host host) {
  if (host == Host::mac || !macos_only_program(program)) return std::nullopt;
  return fmt::format("{} comes only with macOS. {}", program, needs_host_note(Host::mac));
}

std::string_view keychain(Host host) { return host == Host::mac ? "Keychain" : "keyring"; }

std::string_view keychain_label(Host host) { return host == Host::mac ? "Keychain" : "Keyring"; }

std::string_view clipboard_paste(Host host) {
  if (host == Host::mac) return "pbpaste";
  // Read only; library code never changes the environment.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland != nullptr && *wayland != '\0' ? "wl-paste" : "xclip -o";
}

bool running_as_root() { return ::geteuid() == 0; }

bool app_beside(const std::filesystem::path& program) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::canonical(program, ec);
  if (ec) return false;
  return std::filesystem::is_regular_file(self.parent_path() / "portlark-desktop", ec);
}

bool app_here() {
  if (this_host() == Host::mac) return true;
  int choice = app_choice().load();
  if (choice < 0) {
    choice = app_beside("/proc/self/exe") ? 1 : 0;
    int unset = -1;
    // A choice settled meanwhile stands.
    if (!app_choice().compare_exchange_strong(unset, choice)) choice = unset;
  }
  return choice == 1;
}

void use_app_here(bool here) { app_choice().store(here ? 1 : 0); }

std::string approve_it(std::string_view id, bool app) {
  if (app) return fmt::format("Approve it in the Portlark app, or run `portlark approve {}` in your own terminal.", id);
  return fmt::format("Run `portlark approve {}` in your own terminal.", id);
}

std::string where_to_approve(std::string_view id, bool app) {
  if (app) return "in the Portlark app";
  return fmt::format("with `portlark approve {}` in their own terminal", id);
}

std::string said_on(std::string_view text, Host host, bool app) {
  if (host == Host::mac) return std::string(text);
  constexpr std::string_view lower = "this Mac", upper = "This Mac", store = "Keychain", typed = "in Terminal";
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const std::string_view rest = text.substr(at);
    if (const auto mac = std::ranges::find_if(kOffMac, [&](const auto& row) { return rest.starts_with(row.first); });
        mac != kOffMac.end()) {
      out += mac->second;
      at += mac->first.size();
      continue;
    }
    const bool low = rest.starts_with(lower), up = rest.starts_with(upper);
    // "this Macintosh" is not "this Mac".
    if ((low || up) && word_end(rest, lower.size())) {
      out += low ? this_computer(host) : this_computer_label(host);
      at += lower.size();
      continue;
    }
    if (rest.starts_with(typed) && word_end(rest, typed.size())) {
      out += fmt::format("in {}", terminal_app(host));
      at += typed.size();
      continue;
    }
    if (rest.starts_with(store) && word_end(rest, store.size())) {
      out += keychain(host);
      at += store.size();
      continue;
    }
    if (!app) {
      const auto phrase =
          std::ranges::find_if(kWithoutApp, [&](const auto& row) { return rest.starts_with(row.first); });
      if (phrase != kWithoutApp.end()) {
        out += phrase->second;
        at += phrase->first.size();
        continue;
      }
    }
    out += text[at++];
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
