#include <fmt/format.h>

#include <chrono>

#include "pl/base/clock.hpp"
#include "pl/base/text.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/json/json.hpp"
#include "pl/model/command.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/testing.hpp"

namespace pl::publish::testing {

namespace {

using model::DestinationConfig;

using common::opt;

bool is(const DestinationConfig& config, std::string_view key, std::string_view word) {
  auto v = opt(config, key);
  return v && *v == word;
}

// Waits in short slices through the process clock, so a stop lands quickly
// and a test clock passes the wait at once.
Status wait_unless_stopped(std::chrono::milliseconds total, const jobs::JobCtx& job) {
  constexpr std::chrono::milliseconds kSlice{20};
  while (true) {
    if (job.token().is_cancelled()) return std::unexpected(msg("stopped"));
    if (total <= std::chrono::milliseconds::zero()) return ok();
    auto step = std::min(total, kSlice);
    clock::sleep_for(step);
    total -= step;
  }
}

class TestKind final : public Destination {
 public:
  explicit TestKind(std::shared_ptr<const Hooks> hooks) : hooks_(std::move(hooks)) {}

  DestinationInfo info() const override {
    DestinationInfo i;
    i.kind = std::string(kKind);
    i.name = "Test destination";
    for (size_t p = 0; p < model::platform_names.size(); ++p) i.platforms.push_back(static_cast<model::Platform>(p));
    i.automation = Automation::full;
    i.reads = {"test_needs", "test_work_dir", "test_uploads", "test_notes",   "test_fill",   "test_pin",
               "test_plan_error", "test_sleep_ms", "test_command", "test_error", "test_result", "test_refused"};
    i.check_setting = [](std::string_view key, std::string_view value) -> std::optional<std::string> {
      if (key != "test_refused") return std::nullopt;
      return fmt::format("test_refused: the test destination refuses {}.", value);
    };
    return i;
  }

  std::vector<Requirement> requirements(const DestinationConfig& config) const override {
    auto out = info().requirements;
    auto needs = opt(config, "test_needs");
    if (!needs) return out;
    auto read = json::from_text<std::vector<Requirement>>(*needs);
    if (!read) {
      // Shown where the needs would be, so a wrong script does not pass unnoticed.
      out.emplace_back(RequirementKind::setting, "test_needs", "Test needs", read.error().display());
      return out;
    }
    out.insert(out.end(), read->begin(), read->end());
    return out;
  }

  bool uses_work_dir(const DestinationConfig& config) const override { return is(config, "test_work_dir", "true"); }
  bool uploads_files(const DestinationConfig& config) const override { return !is(config, "test_uploads", "false"); }
  bool publishes_notes(const DestinationConfig& config) const override { return is(config, "test_notes", "true"); }

  std::vector<std::string> request_notes(Context& ctx, const PublishInput& input,
                                         approvals::Requester by) const override {
    return hooks_->request_notes ? hooks_->request_notes(ctx, input, by) : std::vector<std::string>{};
  }
  void after_success(Context& ctx, const PublishInput& input) const override {
    if (hooks_->after_success) hooks_->after_success(ctx, input);
  }
  Status check_request(const model::Product& product, const DestinationConfig& config,
                       std::string_view version) const override {
    return hooks_->check_request ? hooks_->check_request(product, config, version) : ok();
  }

  void fill_from_build(DestinationConfig& config, std::span<const model::Artifact> artifacts) const override {
    if (is(config, "test_fill", "true") && !artifacts.empty())
      config.settings["build_number"] = artifacts.front().path.filename().string();
  }

  void pin(PublishInput& input) const override {
    if (auto value = opt(input.config, "test_pin")) input.programs["pinned"] = *value;
  }

  Result<approvals::Plan> plan(const PublishInput& input) const override {
    if (hooks_->plan) return hooks_->plan(input);
    if (auto error = opt(input.config, "test_plan_error")) return std::unexpected(msg(*error));
    approvals::Plan p;
    p.title = fmt::format("Send {} {} to {}", input.product.name, input.version, input.config.label);
    p.destination = input.config.label;
    for (const auto& a : input.artifacts) {
      p.steps.emplace_back().description = fmt::format("Send {}", a.path.filename().string());
      p.files.push_back(a.path.string());
    }
    p.notes.emplace_back(kNote);
    return p;
  }

  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                jobs::JobCtx& job) const override {
    if (hooks_->execute) return hooks_->execute(input, secrets, job);
    if (auto ms = opt(input.config, "test_sleep_ms")) {
      auto n = text::read_u64(*ms);
      if (!n || *n > 86'400'000)
        return std::unexpected(msg(fmt::format("test_sleep_ms is not a number of milliseconds up to a day: {}", *ms)));
      PL_TRY(wait_unless_stopped(std::chrono::milliseconds(*n), job));
    }
    if (auto command = opt(input.config, "test_command")) {
      auto spec = PL_TRY(json::from_text<model::CommandSpec>(*command));
      common::Env env;
      if (auto token = PL_TRY(common::login_secret_for(secrets, input.config, "test:token")))
        env.emplace_back("TEST_TOKEN", std::move(*token));
      PL_TRY(common::exec_ok(job, spec, input.product.root, std::move(env), {}));
    }
    if (auto error = opt(input.config, "test_error")) return std::unexpected(msg(*error));
    auto result = opt(input.config, "test_result");
    if (!result) return PublishResult{};
    return json::from_text<PublishResult>(*result);
  }

 private:
  std::shared_ptr<const Hooks> hooks_;
};

std::unique_ptr<Destination> make_scripted() { return make(); }

}  // namespace

std::unique_ptr<Destination> make(Hooks hooks) {
  return std::make_unique<TestKind>(std::make_shared<const Hooks>(std::move(hooks)));
}

void install() { registry::hook::append(&make_scripted); }

}  // namespace pl::publish::testing
