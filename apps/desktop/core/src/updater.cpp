#include "pl/desktop/updater.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "pl/base/clock.hpp"
#include "pl/base/fsx.hpp"
#include "pl/json/codec.hpp"
#include "pl/store/store.hpp"

namespace pl::desktop::updater {

namespace {

constexpr std::string_view kDeclinedDocument = "move-declined";

// The updater a start made; replaced by each start, kept to the end of the process.
struct Held {
  bool release = false;
  Port port;
};

std::mutex held_mutex;
std::optional<Held> held;

// The offer runs once per process, whichever start scheduled it.
std::atomic<bool> offered{false};

}  // namespace

bool is_release_at(const std::filesystem::path& program) {
  const auto contents = program.parent_path().parent_path();
  if (contents.empty() || contents == program.parent_path()) return false;
  auto bytes = fsx::read_all(contents / "Info.plist");
  return bytes && bytes->find("SUFeedURL") != std::string::npos;
}

bool is_release() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return !ec && is_release_at(self);
}

// ---- Errors ---------------------------------------------------------------------

Result<ErrorChain> error_chain_of(const json::Value& value) {
  // Read top-down into a list, then linked bottom-up, so no depth uses the stack.
  std::vector<ErrorChain> links;
  const json::Value* at = &value;
  while (at && !at->is_null()) {
    const json::Object* o = at->as_object();
    if (!o) return std::unexpected(msg("an error is an object with \"domain\" and \"code\""));
    const json::Value* domain = o->find("domain");
    const json::Value* code = o->find("code");
    if (!domain || !domain->as_string()) return std::unexpected(msg("an error's \"domain\" is text"));
    if (!code || !code->as_i64()) return std::unexpected(msg("an error's \"code\" is a whole number"));
    links.push_back(ErrorChain{*domain->as_string(), *code->as_i64(), nullptr});
    at = o->find("underlying");
  }
  if (links.empty()) return std::unexpected(msg("an error is an object with \"domain\" and \"code\""));
  std::shared_ptr<const ErrorChain> below;
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    it->underlying = std::move(below);
    below = std::make_shared<const ErrorChain>(std::move(*it));
  }
  return *below;
}

bool has_url_code(const ErrorChain& chain, std::span<const int64_t> codes) {
  for (const ErrorChain* e = &chain; e; e = e->underlying.get())
    if (e->domain == kUrlDomain && std::ranges::find(codes, e->code) != codes.end()) return true;
  return false;
}

std::optional<ErrorText> updater_error_text(const ErrorChain& chain) {
  if (has_url_code(chain, kOfflineCodes))
    return ErrorText{"Your Mac is offline.", "Connect to the internet and try again."};
  if (has_url_code(chain, kUnreachableCodes))
    return ErrorText{"The update server could not be reached.", "Check your connection and try again."};
  return std::nullopt;
}

// ---- Start and check --------------------------------------------------------------

bool start_with(bool release, Port port) {
  std::shared_ptr<MovePlatform> move = port.move;
  {
    std::lock_guard lock(held_mutex);
    held = Held{release, std::move(port)};
  }
  if (release && move) move->later([move] { offer_move_to_applications(*move); });
  return release;
}

bool start() {
  // No port here: this machine has no update framework in the program and no
  // Applications folder that updates come to.
  return start_with(is_release(), Port{});
}

bool started() {
  std::lock_guard lock(held_mutex);
  return held.has_value();
}

void check() {
  std::function<void()> forward;
  {
    std::lock_guard lock(held_mutex);
    if (held) forward = held->port.check_for_updates;
  }
  if (forward) forward();
}

// ---- The move offer -------------------------------------------------------------

std::vector<std::string> hand_over_args(pid_t pid, const fs::path& copy, const std::optional<std::string>& mount,
                                        std::string_view name) {
  return {"-c",
          std::string(kHandOverScript),
          "helper",
          std::to_string(pid),
          copy.string(),
          mount.value_or(""),
          fmt::format("{} is in Applications now, but did not open. Open it from there.", name)};
}

void hand_over(MovePlatform& platform, const fs::path& copy, const std::optional<std::string>& mount,
               std::string_view name) {
  platform.start_program("/bin/sh", hand_over_args(::getpid(), copy, mount, name));
  platform.terminate();
}

void offer_move(MovePlatform& platform) {
  const fs::path bundle = platform.bundle();
  const fs::path app = platform.security_original(bundle).value_or(bundle);
  const std::string version = platform.main_info("CFBundleVersion").value_or("");
  const Declined declined = platform.declined();
  const fs::path home = platform.home();
  if (is_installed(bundle, home) || is_installed(app, home)) return;
  if (platform.has_environment(kSandboxVariable)) return;
  const std::vector<std::string> mounts = platform.mounts();
  if (!is_download_place(app, mounts, home)) return;

  std::string name = platform.main_info("CFBundleDisplayName")
                         .or_else([&] { return platform.main_info("CFBundleName"); })
                         .value_or(app.stem().string());
  platform.wait_for_launch();

  const std::vector<std::string> names = {app.filename().string(), name + ".app"};
  if (auto cover = platform.installed_cover(bundle, names)) {
    hand_over(platform, *cover, mount_containing(app, mounts), name);
    return;
  }
  if (declined.every_version || declined.version == version) return;

  clock::sleep_for(kOfferDelay);
  const size_t answer = platform.alert(Alert{fmt::format("Move {} to Applications?", name),
                                             fmt::format("{} keeps itself up to date only from the Applications folder.", name),
                                             {std::string(kMoveButton), std::string(kNotNowButton)},
                                             true});
  if (answer != 0) {
    platform.store_declined(version);
    return;
  }
  auto placed = platform.place(bundle, "/Applications");
  if (!placed) {
    platform.store_declined(version);
    (void)platform.alert(
        Alert{fmt::format("{} could not be copied to Applications. Drag it there yourself.", name), "", {"OK"}, false});
    return;
  }
  hand_over(platform, placed->target, mount_containing(app, mounts), name);
}

void offer_move_to_applications(MovePlatform& platform) {
  if (offered.exchange(true)) return;
  offer_move(platform);
}

Declined declined_of(const store::Store& store) {
  auto doc = store.global<json::Value>(kDeclinedDocument);
  if (!doc || !*doc) return {};
  if (auto* s = (*doc)->as_string()) return Declined{false, *s};
  if ((*doc)->as_bool() == true) return Declined{true, std::nullopt};
  return {};
}

Status store_declined(const store::Store& store, std::string_view version) {
  return store.put_global(kDeclinedDocument, json::Value(version));
}

}  // namespace pl::desktop::updater
