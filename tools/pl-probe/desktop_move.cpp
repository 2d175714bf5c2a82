// pl-probe desktop: the updater's words and the move to Applications.
//   updater-error JSON       MESSAGE|DETAIL, or "framework"
//   mounts FILE              the mount points of `hdiutil info -plist` output
//   place SOURCE FOLDER [--codesign PROGRAM] [--running PATH]
//                            "copied PATH" or "kept PATH"; the reason, status 1
//   cover BUNDLE FOLDER NAME... [--codesign PROGRAM]   the installed copy found
//   download-place PATH --home HOME [--mount M ...]    true or false
//   is-installed PATH --home HOME                      true or false
//   move-offer SCENARIO      the offer against a scripted platform, one line per
//                            platform call. Without "declined" the refusal is the
//                            store's own document.
#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/desktop/placement.hpp"
#include "pl/desktop/updater.hpp"
#include "pl/json/json.hpp"
#include "pl/store/names.hpp"
#include "pl/store/store.hpp"
#include "probe.hpp"

namespace {

namespace up = pl::desktop::updater;
namespace fs = std::filesystem;

std::optional<std::string> text_of(const pl::json::Object& o, std::string_view key) {
  const pl::json::Value* v = o.find(key);
  if (!v || !v->as_string()) return std::nullopt;
  return *v->as_string();
}

// The platform a scenario scripts; each call the offer makes is printed.
class Scripted final : public up::MovePlatform {
 public:
  explicit Scripted(pl::json::Object s) : s_(std::move(s)) {
    if (auto* m = s_.find("mounts"); m && m->as_array())
      for (const auto& v : *m->as_array())
        if (v.as_string()) mounts_.push_back(*v.as_string());
  }

  void later(std::function<void()> fn) override { fn(); }
  fs::path bundle() override { return text_of(s_, "bundle").value_or(""); }
  std::optional<fs::path> security_original(const fs::path&) override { return std::nullopt; }
  std::optional<std::string> main_info(std::string_view key) override {
    if (key == "CFBundleVersion") return text_of(s_, "version");
    if (key == "CFBundleDisplayName") return text_of(s_, "name");
    return std::nullopt;
  }
  fs::path home() override { return text_of(s_, "home").value_or(""); }
  bool has_environment(std::string_view name) override {
    const pl::json::Value* v = s_.find("sandboxed");
    return name == up::kSandboxVariable && v && v->as_bool() == true;
  }
  std::vector<std::string> mounts() override { return mounts_; }
  void wait_for_launch() override {}
  std::optional<fs::path> installed_cover(const fs::path&, const std::vector<std::string>&) override {
    return text_of(s_, "cover");
  }
  up::Declined declined() override {
    const pl::json::Value* v = s_.find("declined");
    if (!v) {
      auto store = pl::store::Store::open(pl::store::default_root());
      return store ? up::declined_of(*store) : up::Declined{};
    }
    if (v->as_string()) return up::Declined{false, *v->as_string()};
    return up::Declined{v->as_bool() == true, std::nullopt};
  }
  void store_declined(const std::string& version) override {
    probe::println("store-declined " + version);
    if (s_.find("declined")) return;
    if (auto store = pl::store::Store::open(pl::store::default_root())) (void)up::store_declined(*store, version);
  }
  size_t alert(const up::Alert& alert) override {
    probe::println("alert " + alert.message);
    return alert.buttons.size() == 2 && text_of(s_, "answer") != "move" ? 1 : 0;
  }
  pl::Result<up::Placed> place(const fs::path& bundle, const fs::path& folder) override {
    probe::println("place " + folder.string());
    const auto how = text_of(s_, "place").value_or("fail");
    if (how == "fail") return std::unexpected(pl::msg(std::string(up::kAnotherApp)));
    return up::Placed{how == "kept" ? up::Placed::How::kept : up::Placed::How::copied, folder / bundle.filename()};
  }
  void start_program(const fs::path&, const std::vector<std::string>& args) override {
    probe::println(fmt::format("hand-over {} {}", args.at(4), args.at(5).empty() ? "-" : args.at(5)));
  }
  void terminate() override { probe::println("terminate"); }

 private:
  pl::json::Object s_;
  std::vector<std::string> mounts_;
};

int yes_no(bool b) { return probe::println(b ? "true" : "false"); }

int run(std::string_view verb, probe::Args a) {
  const auto p = probe::positional(a, {"--codesign", "--running", "--home", "--mount"});
  const fs::path codesign = probe::option(a, "--codesign").value_or(std::string(up::kCodesign));
  if (verb == "updater-error" && p.size() == 1) {
    auto value = pl::json::from_text<pl::json::Value>(p[0]);
    if (!value) return probe::fail(value.error());
    auto chain = up::error_chain_of(*value);
    if (!chain) return probe::fail(chain.error());
    auto words = up::updater_error_text(*chain);
    return probe::println(words ? words->message + "|" + words->detail : "framework");
  }
  if (verb == "mounts" && p.size() == 1) {
    auto bytes = pl::fsx::read_all(p[0]);
    if (!bytes) return probe::fail(bytes.error());
    for (const auto& m : up::mount_points_from_hdiutil_info(*bytes)) probe::println(m);
    return 0;
  }
  if (verb == "place" && p.size() == 2) {
    up::PlaceChecks checks{codesign, nullptr};
    if (auto running = probe::option(a, "--running"))
      checks.is_running = [r = up::resolved(*running)](const fs::path& q) { return up::resolved(q) == r; };
    auto placed = up::place(p[0], p[1], checks);
    if (!placed) return probe::fail(placed.error());
    return probe::println(fmt::format("{} {}", placed->how == up::Placed::How::copied ? "copied" : "kept",
                                      placed->target.string()));
  }
  if (verb == "cover" && p.size() >= 3) {
    auto found = up::installed_cover(p[0], {p.begin() + 2, p.end()}, {fs::path(p[1])}, codesign);
    return found ? probe::println(found->string()) : 0;
  }
  auto home = probe::option(a, "--home");
  if (verb == "download-place" && p.size() == 1 && home)
    return yes_no(up::is_download_place(p[0], probe::options(a, "--mount"), *home));
  if (verb == "is-installed" && p.size() == 1 && home) return yes_no(up::is_installed(p[0], *home));
  if (verb == "move-offer" && p.size() == 1) {
    auto scenario = pl::json::from_text<pl::json::Value>(p[0]);
    if (!scenario) return probe::fail(scenario.error());
    if (!scenario->as_object()) return probe::fail("a scenario is a JSON object");
    Scripted platform(*scenario->as_object());
    up::offer_move_to_applications(platform);
    return 0;
  }
  return probe::usage("desktop");
}

}  // namespace

PL_PROBE_VERBS("desktop", "updater-error mounts place cover download-place is-installed move-offer", run,
               "updater-error JSON | mounts FILE | place SOURCE FOLDER [--codesign PROGRAM] [--running PATH] | "
               "cover BUNDLE FOLDER NAME... [--codesign PROGRAM] | download-place PATH --home HOME [--mount M ...] | "
               "is-installed PATH --home HOME | move-offer SCENARIO");
