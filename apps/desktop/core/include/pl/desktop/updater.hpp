#pragma once
// The software-update bridge: the release-build test, the start and the
// person's check, the plain words for an offline or unreachable update
// server, and the offer to move the app into the Applications folder, where
// an update framework can keep it current.
//
// Everything that needs a system facility (the update framework, alerts,
// the running bundle, the disk-image tool, quitting) goes through a `Port`
// and its `MovePlatform`. This machine has none of them: its package manager
// installs and updates the program, so `start` answers whether the build is
// a release and starts nothing, and the move is never offered.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/desktop/placement.hpp"
#include "pl/json/value.hpp"

namespace pl::store {
class Store;
}

namespace pl::desktop::updater {

namespace fs = std::filesystem;

// True when "Info.plist" two folders above the program (its bundle's
// Contents folder) reads and holds the bytes "SUFeedURL"; nothing is parsed.
bool is_release_at(const std::filesystem::path& program);
// is_release_at for the running program.
bool is_release();

// ---- Errors of the update framework -----------------------------------------

inline constexpr std::string_view kUrlDomain = "NSURLErrorDomain";
// Not connected, data not allowed, roaming off.
inline constexpr std::array<int64_t, 3> kOfflineCodes = {-1009, -1020, -1018};
// Cannot find host, cannot connect, timed out, connection lost.
inline constexpr std::array<int64_t, 4> kUnreachableCodes = {-1003, -1004, -1001, -1005};

// An error with the chain of errors beneath it.
struct ErrorChain {
  std::string domain;
  int64_t code = 0;
  std::shared_ptr<const ErrorChain> underlying;
};

// {"domain":..,"code":..,"underlying":{...}}, "underlying" optional (null
// counts as absent), nested to any depth.
Result<ErrorChain> error_chain_of(const json::Value& value);

// Whether the error or any error beneath it, to the end of the chain, is a
// URL-loading error with one of the codes.
bool has_url_code(const ErrorChain& chain, std::span<const int64_t> codes);

struct ErrorText {
  std::string message;
  std::string detail;
};
// The plain words for an offline Mac or an unreachable update server
// (offline checked first); none leaves the error to the framework's window.
std::optional<ErrorText> updater_error_text(const ErrorChain& chain);

// ---- The platform -----------------------------------------------------------

// A modal alert; the answer is the index of the button picked.
struct Alert {
  std::string message;
  std::string detail;
  std::vector<std::string> buttons;
  bool to_front = false;  // bring the app to the front before showing it
};

// The remembered refusal of the move: nothing, one version, or every version.
struct Declined {
  bool every_version = false;
  std::optional<std::string> version;
  friend bool operator==(const Declined&, const Declined&) = default;
};

// What the move offer needs of the system it runs on.
class MovePlatform {
 public:
  virtual ~MovePlatform() = default;
  // Runs fn later on the thread that shows alerts; nobody waits for it.
  virtual void later(std::function<void()> fn) = 0;
  // The running bundle as the system reports it.
  virtual fs::path bundle() = 0;
  // Where a translocated bundle really lies; none when it is not translocated.
  virtual std::optional<fs::path> security_original(const fs::path& bundle) = 0;
  // A string value of the running bundle's own information.
  virtual std::optional<std::string> main_info(std::string_view key) = 0;
  virtual fs::path home() = 0;
  virtual bool has_environment(std::string_view name) = 0;
  // The mount points of the attached disk images (`disk_image_mounts`).
  virtual std::vector<std::string> mounts() = 0;
  // Returns once the app has finished launching.
  virtual void wait_for_launch() = 0;
  // `installed_cover` in the Applications folders.
  virtual std::optional<fs::path> installed_cover(const fs::path& bundle, const std::vector<std::string>& names) = 0;
  virtual Declined declined() = 0;
  virtual void store_declined(const std::string& version) = 0;
  virtual size_t alert(const Alert& alert) = 0;
  // `place` with the running-copy test of the system.
  virtual Result<Placed> place(const fs::path& bundle, const fs::path& folder) = 0;
  // Starts a program of its own, not waited for; failures are ignored.
  virtual void start_program(const fs::path& program, const std::vector<std::string>& args) = 0;
  // Asks the app to quit the normal way.
  virtual void terminate() = 0;
};

// What a port hands to the start: the move platform and the framework's
// user-initiated check; either may be missing.
struct Port {
  std::shared_ptr<MovePlatform> move;
  std::function<void()> check_for_updates;
};

// ---- Start and check ----------------------------------------------------------

// Replaces the held updater with one for `port`; in a release build it
// schedules the move offer (through the platform's `later`). Answers `release`.
bool start_with(bool release, Port port);
// start_with(is_release(), no port): the start-up's step.
bool start();
// Whether a start has run in this process.
bool started();
// The update check a person asked for: forwarded to the held port's check
// when a start ran (release or not), else nothing.
void check();

// ---- The move offer -------------------------------------------------------------

inline constexpr std::string_view kSandboxVariable = "APP_SANDBOX_CONTAINER_ID";
inline constexpr std::chrono::milliseconds kOfferDelay{600};
inline constexpr std::string_view kMoveButton = "Move to Applications";
inline constexpr std::string_view kNotNowButton = "Not Now";

// Waits for the old process, opens the copy, detaches the image; on failure
// shows $4. Arguments: $1 pid, $2 copy, $3 mount or "", $4 message.
inline constexpr std::string_view kHandOverScript =
    "n=0; while kill -0 \"$1\" 2>/dev/null; do n=$((n+1)); [ $n -gt 150 ] && exit 0; sleep 0.2; done\n"
    "if /usr/bin/open \"$2\"; then [ -z \"$3\" ] || /usr/bin/hdiutil detach \"$3\" -quiet\n"
    "else /usr/bin/osascript -e 'on run a' -e 'display alert (item 1 of a) as warning' -e 'end run' \"$4\"; fi";

// The arguments of `/bin/sh` for the hand-over: "-c", the script, "helper",
// the pid, the copy, the mount (or ""), the message.
std::vector<std::string> hand_over_args(pid_t pid, const fs::path& copy, const std::optional<std::string>& mount,
                                        std::string_view name);
// Starts the hand-over script through the platform, then asks it to quit.
void hand_over(MovePlatform& platform, const fs::path& copy, const std::optional<std::string>& mount,
               std::string_view name);

// One run of the offer past its once-per-process guard: the location tests,
// the hand-over to an equal or newer installed copy, the remembered refusal,
// the question and the move.
void offer_move(MovePlatform& platform);
// offer_move at most once per process; later calls return at once.
void offer_move_to_applications(MovePlatform& platform);

// The store's document "move-declined" that keeps the refusal: a version
// string, or true for every version; anything else counts as none.
Declined declined_of(const store::Store& store);
Status store_declined(const store::Store& store, std::string_view version);

}  // namespace pl::desktop::updater
