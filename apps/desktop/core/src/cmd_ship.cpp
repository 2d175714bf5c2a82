// The ship screens' product commands: the person's decision on an approval
// request (for a yes, the start of the work it stands for, through the rows
// every front end shares; the watcher and the page refresh themselves), and
// a product's destinations and publish requests: the list with each
// destination's live readiness, the publish history, saving and removing a
// destination, suggestions, and filing a publish (or a failed one again).
// Every rule lives in the libraries; these read arguments and answer.
#include <fmt/format.h>

#include <optional>

#include "pl/base/text.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/dispatch.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/flow/approved.hpp"
#include "pl/flow/destinations.hpp"
#include "pl/flow/publish.hpp"
#include "pl/flow/sample.hpp"
#include "pl/flow/suggestion.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/readiness.hpp"
#include "pl/publish/registry.hpp"

namespace pl::desktop {

namespace cmd_ship {

namespace {

// The request as stored at the end, or the one sentence the page shows.
std::expected<approvals::Approval, std::string> decide_and_start(Context& ctx, std::string_view id, bool approve) {
  auto decided = ctx.approvals.decide(id, approve);
  if (!decided) return std::unexpected(text(decided.error()));
  if (!approve) return std::move(*decided);

  namespace approved = flow::approved;
  const approved::Started started = approved::start(ctx, *decided, approved::Decider::window);
  if (started.outcome != approved::Outcome::refused && started.outcome != approved::Outcome::no_row) {
    // The starting operation recorded its job on the request; a Ship run
    // that waits for it goes on by itself.
    auto again = ctx.approvals.get(id);
    if (!again) return std::unexpected(text(again.error()));
    return std::move(*again);
  }
  std::string why = started.why ? text(*started.why) : std::string();
  if (!started.marked_failed) return std::unexpected(std::move(why));
  return std::unexpected(
      fmt::format("{} The request is marked failed: open Approvals to see it and request it again.", why));
}

}  // namespace

}  // namespace cmd_ship

namespace {

struct ConfiguredDestination {
  uint64_t index = 0;
  model::DestinationConfig config;
  std::optional<publish::DestinationInfo> info;
  std::optional<publish::SetupStatus> setup;  // none exactly when info is none
};

struct DestinationsView {
  std::vector<publish::DestinationInfo> catalog;
  std::vector<ConfiguredDestination> configured;
};

struct DestinationChange {
  model::Product product;
  uint64_t withdrawn = 0;
  uint64_t at = 0;
};

struct PublishPrefill {
  std::string version;
  std::optional<flow::sample::VersionSource> files_are;
  std::string notes;
  std::vector<model::Artifact> files;
};

}  // namespace

}  // namespace pl::desktop

template <>
struct pl::json::Record<pl::desktop::ConfiguredDestination> {
  using T = pl::desktop::ConfiguredDestination;
  static constexpr std::string_view name = "ConfiguredDestination";
  static constexpr auto fields = std::make_tuple(
      Field<&T::index>{"index", Need::Required}, Field<&T::config>{"config", Need::Required},
      Field<&T::info>{"info", Need::Optional, Emit::NullIfAbsent},
      Field<&T::setup>{"setup", Need::Optional, Emit::NullIfAbsent});
};

template <>
struct pl::json::Record<pl::desktop::DestinationsView> {
  using T = pl::desktop::DestinationsView;
  static constexpr std::string_view name = "DestinationsView";
  static constexpr auto fields = std::make_tuple(Field<&T::catalog>{"catalog", Need::Required},
                                                 Field<&T::configured>{"configured", Need::Required});
};

template <>
struct pl::json::Record<pl::desktop::DestinationChange> {
  using T = pl::desktop::DestinationChange;
  static constexpr std::string_view name = "DestinationChange";
  static constexpr auto fields =
      std::make_tuple(Field<&T::product>{"product", Need::Required}, Field<&T::withdrawn>{"withdrawn", Need::Required},
                      Field<&T::at>{"at", Need::Required});
};

template <>
struct pl::json::Record<pl::desktop::PublishPrefill> {
  using T = pl::desktop::PublishPrefill;
  static constexpr std::string_view name = "PublishPrefill";
  static constexpr auto fields = std::make_tuple(
      Field<&T::version>{"version", Need::Required},
      Field<&T::files_are>{"files_are", Need::Optional, Emit::NullIfAbsent},
      Field<&T::notes>{"notes", Need::Required}, Field<&T::files>{"files", Need::Required});
};

namespace pl::desktop {

namespace {

constexpr approvals::Requester kWindow = approvals::Requester::app;

template <class T>
Answer answer(const Result<T>& r) {
  return r ? Answer::success(json::to_value(*r)) : Answer::failure(text(r.error()));
}

// The filed (or already waiting) request as its record.
Answer filed(const Result<flow::publish::Filed>& r) {
  return r ? Answer::success(json::to_value(r->request)) : Answer::failure(text(r.error()));
}

// A version taken from a job's files: blanks and every leading "v" go, so
// " v1.4.0" and "vv1.4.0" both propose "1.4.0".
std::string job_version(std::string_view version) {
  std::string_view v = text::trim_unicode(version);
  while (v.starts_with('v')) v.remove_prefix(1);
  return std::string(v);
}

Result<DestinationsView> view(const std::shared_ptr<Context>& ctx, std::string_view product_id) {
  const model::Product product = PL_TRY(ctx->store.product(product_id));
  DestinationsView out;
  out.catalog = publish::registry::all();
  const auto& list = product.destinations;
  out.configured.resize(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    auto& entry = out.configured[i];
    entry.index = i;
    entry.config = list[i];
    for (const auto& info : out.catalog)
      if (info.kind == list[i].kind) {
        entry.info = info;
        break;
      }
  }
  // The live checks may each wait for a program: all at once, so the list
  // takes as long as its slowest check. Each fills only its own entry.
  blocking_each(out.configured.size(), [&](size_t i) {
    auto& entry = out.configured[i];
    if (entry.info) entry.setup = publish::setup_status_checked(*entry.info, entry.config, ctx->secrets);
  });
  return out;
}

}  // namespace

namespace body {

Answer decide_approval(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto decided = cmd_ship::decide_and_start(**ctx, call.arg<std::string>(0), call.arg<bool>(1));
  if (!decided) return Answer::failure(std::move(decided.error()));
  return Answer::success(json::to_value(*decided));
}

Answer destinations(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  return answer(view(*ctx, call.arg<std::string>(0)));
}

Answer publish_history(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  return Answer::success(json::to_value(publish::history::history((*ctx)->store, call.arg<std::string>(0))));
}

Answer save_destination(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  std::optional<size_t> index;
  if (auto given = call.arg<std::optional<uint64_t>>(1)) index = static_cast<size_t>(*given);
  auto put = flow::destinations::put_destination_noted(**ctx, call.arg<std::string>(0), index,
                                                       call.arg<model::DestinationConfig>(2), false);
  if (!put) return Answer::failure(text(put.error()));
  return Answer::success(json::to_value(DestinationChange{std::move(put->product), put->withdrawn, put->index}));
}

Answer remove_destination(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const uint64_t index = call.arg<uint64_t>(1);
  auto dropped =
      flow::destinations::drop_destination_noted(**ctx, call.arg<std::string>(0), static_cast<size_t>(index));
  if (!dropped) return Answer::failure(text(dropped.error()));
  return Answer::success(json::to_value(DestinationChange{std::move(dropped->product), dropped->withdrawn, index}));
}

Answer destination_suggestions(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  return answer(flow::destinations::suggestions(**ctx, call.arg<std::string>(0)));
}

Answer publish_prefill(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const Context& c = **ctx;
  auto product = c.store.product(call.arg<std::string>(0));
  if (!product) return Answer::failure(text(product.error()));
  PublishPrefill out;
  out.files = flow::sample::latest_artifacts(c, *product);
  if (auto built = flow::sample::latest_artifacts_version(c, *product)) {
    out.version = job_version(built->version);
    out.files_are = built->source;
  } else {
    out.version = product->version.value_or("");
  }
  // Notes the libraries cannot make leave the field for the person to fill.
  if (!out.version.empty()) out.notes = flow::publish::notes_for(c, *product, out.version).value_or("");
  return Answer::success(json::to_value(out));
}

Answer request_publish(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  Context& c = **ctx;
  auto product = c.store.product(call.arg<std::string>(0));
  if (!product) return Answer::failure(text(product.error()));
  flow::publish::FileAsk ask;
  ask.to = static_cast<size_t>(call.arg<uint64_t>(1));
  ask.version = call.arg<std::string>(2);
  ask.notes = call.arg<std::string>(3);
  // The page never sends files: a request carries the newest ones at the moment it is filed.
  ask.files = flow::sample::latest_artifacts(c, *product);
  ask.requester = kWindow;
  return filed(flow::publish::file(c, *product, std::move(ask)));
}

Answer request_again(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  return filed(flow::publish::request_again(**ctx, call.arg<std::string>(0), kWindow));
}

}  // namespace body

}  // namespace pl::desktop
