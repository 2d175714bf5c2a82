// The release screen: the saved releases, edited one version at a time and
// compared; the versions a bump would give and the change log since the last
// release; and the rollback commands, a preview that files nothing and the
// request that is filed only when its plan has something to do.
#include "pl/desktop/cmd_release.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pl/base/text.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/flow/release.hpp"
#include "pl/flow/rollback.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/channel.hpp"
#include "pl/release/changelog.hpp"
#include "pl/release/compare.hpp"
#include "pl/release/rollback.hpp"
#include "pl/store/store.hpp"

namespace pl::desktop::cmd_release {

// The answers of bump_preview and changelog.
struct BumpPreview {
  std::string current;
  std::string source;  // "product", "release" or "none"
  std::vector<BumpOption> options;
};

struct SuggestedBump {
  std::string id;
  std::string version;
  std::string reason;
};

struct ChangelogText {
  std::string version;  // as the page sent it
  std::string markdown;
  std::optional<std::string> from;
  std::string to;
  uint64_t count = 0;
  std::optional<SuggestedBump> suggested;
};

}  // namespace pl::desktop::cmd_release

template <>
struct pl::json::Record<pl::desktop::cmd_release::BumpPreview> {
  using T = pl::desktop::cmd_release::BumpPreview;
  static constexpr std::string_view name = "BumpPreview";
  static constexpr auto fields =
      std::make_tuple(Field<&T::current>{"current", Need::Required}, Field<&T::source>{"source", Need::Required},
                      Field<&T::options>{"options", Need::Required});
};

template <>
struct pl::json::Record<pl::desktop::cmd_release::SuggestedBump> {
  using T = pl::desktop::cmd_release::SuggestedBump;
  static constexpr std::string_view name = "SuggestedBump";
  static constexpr auto fields =
      std::make_tuple(Field<&T::id>{"id", Need::Required}, Field<&T::version>{"version", Need::Required},
                      Field<&T::reason>{"reason", Need::Required});
};

template <>
struct pl::json::Record<pl::desktop::cmd_release::ChangelogText> {
  using T = pl::desktop::cmd_release::ChangelogText;
  static constexpr std::string_view name = "ChangelogText";
  static constexpr auto fields = std::make_tuple(
      Field<&T::version>{"version", Need::Required}, Field<&T::markdown>{"markdown", Need::Required},
      Field<&T::from>{"from", Need::Optional, Emit::NullIfAbsent}, Field<&T::to>{"to", Need::Required},
      Field<&T::count>{"count", Need::Required},
      Field<&T::suggested>{"suggested", Need::Optional, Emit::NullIfAbsent});
};

namespace pl::desktop {

namespace cmd_release {

namespace {

constexpr std::string_view kPlaceholder =
    "0.0.0 is a placeholder, not a release. Give a real first version, for example 0.1.0 or 1.0.0.";

// The option id of a suggested bump: a prerelease on any channel but alpha
// is offered as the beta.
std::string bump_id(release::Bump how) {
  switch (how.kind) {
    case release::Bump::major: return "major";
    case release::Bump::minor: return "minor";
    case release::Bump::patch: return "patch";
    case release::Bump::prerelease: break;
  }
  return how.channel == model::Channel::alpha ? "alpha" : "beta";
}

// Sets the channel and notes of the saved release of `version`, adding a new
// draft of it when there is none, in one locked update of "releases": what
// another writer saved for that version meanwhile (a Ship run's files, a
// publish's state) stays. The release as saved.
Result<release::Release> save_notes(const store::Store& store, std::string_view product_id,
                                    const std::string& version, model::Channel channel, const std::string& notes) {
  namespace history = release::history;
  return store.update_doc<std::vector<release::Release>>(
      product_id, history::kReleasesDoc, [&](std::vector<release::Release>& list) {
        auto it = std::ranges::find(list, version, &release::Release::version);
        if (it == list.end()) it = list.insert(list.end(), release::Release(version, channel));
        it->channel = channel;
        it->notes = notes;
        release::Release saved = *it;
        history::sort_newest_first(list);
        return saved;
      });
}

}  // namespace

std::expected<std::vector<BumpOption>, std::string> bump_options(std::string_view base) {
  std::vector<BumpOption> out;
  for (std::string_view id : {"patch", "minor", "major", "beta", "alpha"}) {
    const release::Bump how = *release::semver::bump_named(id);
    auto version = release::semver::bump(base, how);
    if (!version) return std::unexpected(text(version.error()));
    out.push_back({how, std::string(id), how.kind == release::Bump::prerelease ? how.channel : model::Channel::stable,
                   std::move(*version)});
  }
  return out;
}

std::expected<release::Release, std::string> find_release(const store::Store& store, std::string_view product_id,
                                                          std::string_view version) {
  std::vector<release::Release> saved = release::history::releases(store, product_id);
  auto found = std::ranges::find(saved, version, &release::Release::version);
  if (found == saved.end()) return std::unexpected(fmt::format("There is no release {}.", version));
  return std::move(*found);
}

std::expected<approvals::Plan, std::string> rollback_preview_of(const store::Store& store,
                                                                std::string_view product_id, std::string_view to) {
  auto product = store.product(product_id);
  if (!product) return std::unexpected(text(product.error()));
  auto current = flow::rollback::current_release(release::history::releases(store, product_id));
  if (!current) return std::unexpected(std::string("There are no releases to roll back."));
  release::Release target = PL_TRY(find_release(store, product_id, to));
  return release::rollback::rollback_plan(*product, *current, target);
}

}  // namespace cmd_release

namespace body {

Answer list_releases(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  return Answer::success(json::to_value(release::history::releases((*ctx)->store, call.arg<std::string>(0))));
}

Answer save_release(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const store::Store& store = (*ctx)->store;
  const std::string& product_id = call.arg<std::string>(0);
  const std::string version(publish::channel::bare_version(call.arg<std::string>(1)));
  if (auto parsed = release::semver::parse(version); !parsed) return Answer::failure(text(parsed.error()));
  if (version == "0.0.0") return Answer::failure(std::string(cmd_release::kPlaceholder));
  if (auto product = store.product(product_id); !product) return Answer::failure(text(product.error()));
  // Only channel and notes change, inside the one locked update: a Ship run
  // saving its files into this draft meanwhile keeps them.
  auto saved = cmd_release::save_notes(store, product_id, version, call.arg<model::Channel>(2), call.arg<std::string>(3));
  if (!saved) return Answer::failure(text(saved.error()));
  return Answer::success(json::to_value(*saved));
}

Answer compare_releases(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const std::string& product_id = call.arg<std::string>(0);
  auto a = cmd_release::find_release((*ctx)->store, product_id, call.arg<std::string>(1));
  if (!a) return Answer::failure(std::move(a.error()));
  auto b = cmd_release::find_release((*ctx)->store, product_id, call.arg<std::string>(2));
  if (!b) return Answer::failure(std::move(b.error()));
  // Equal versions keep the page's order; a version that is no semantic
  // version leaves the order to the saved times.
  auto va = release::semver::parse(a->version);
  auto vb = release::semver::parse(b->version);
  const bool a_newer = va && vb ? *va > *vb : a->created > b->created;
  const release::Release& older = a_newer ? *b : *a;
  const release::Release& newer = a_newer ? *a : *b;
  return Answer::success(json::to_value(release::compare::compare(older, newer)));
}

Answer bump_preview(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const std::string& product_id = call.arg<std::string>(0);
  auto product = (*ctx)->store.product(product_id);
  if (!product) return Answer::failure(text(product.error()));
  const std::vector<release::Release> saved = release::history::releases((*ctx)->store, product_id);
  cmd_release::BumpPreview preview{"0.0.0", "none", {}};
  if (product->version && !text::trim_unicode(*product->version).empty())
    preview = {*product->version, "product", {}};
  else if (!saved.empty())
    preview = {saved.front().version, "release", {}};
  auto options = cmd_release::bump_options(preview.current);
  if (!options) return Answer::failure(std::move(options.error()));
  preview.options = std::move(*options);
  return Answer::success(json::to_value(preview));
}

Answer changelog(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const Context& c = **ctx;
  const std::string& version = call.arg<std::string>(1);
  auto product = c.store.product(call.arg<std::string>(0));
  if (!product) return Answer::failure(text(product.error()));
  auto log = flow::release::changes_since_release(c, *product, std::nullopt);
  if (!log) return Answer::failure(text(log.error()));
  cmd_release::ChangelogText out;
  if (product->version)
    if (auto s = flow::release::suggest_for(c, product->id, *product->version, *log))
      out.suggested = cmd_release::SuggestedBump{cmd_release::bump_id(s->bump), s->version, s->reason};
  // The date in UTC, as the saved times are.
  const std::string date = store::now_rfc3339().substr(0, 10);
  out.version = version;
  out.markdown = release::changelog::render_markdown(*log, version, date);
  out.from = log->from;
  out.to = log->to;
  out.count = log->entries.size();
  return Answer::success(json::to_value(out));
}

Answer rollback_preview(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto plan = cmd_release::rollback_preview_of((*ctx)->store, call.arg<std::string>(0), call.arg<std::string>(1));
  if (!plan) return Answer::failure(std::move(plan.error()));
  return Answer::success(json::to_value(*plan));
}

Answer rollback_plan(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const std::string& product_id = call.arg<std::string>(0);
  const std::string& to = call.arg<std::string>(1);
  auto plan = cmd_release::rollback_preview_of((*ctx)->store, product_id, to);
  if (!plan) return Answer::failure(std::move(plan.error()));
  if (plan->steps.empty()) {
    // Nothing to file: say why instead.
    if (plan->notes.empty()) return Answer::failure("There is nothing to roll back.");
    return Answer::failure(fmt::format("{}", fmt::join(plan->notes, " ")));
  }
  // The request's own plan is made again from the releases as they are now.
  auto filed = flow::rollback::request_rollback(**ctx, product_id, to, approvals::Requester::app);
  if (!filed) return Answer::failure(text(filed.error()));
  return Answer::success(json::to_value(*filed));
}

}  // namespace body

}  // namespace pl::desktop
