// Product commands: the person's decision on an approval request (for a
// yes, the start of the work it stands for, through the rows every front end
// shares; the watcher and the page refresh themselves), adding a product,
// what a chosen path holds, moved folders and the version set by hand; a
// product's destinations and publish requests: the list with each
// destination's live readiness, the publish history, saving and removing a
// destination, suggestions, and filing a publish (or a failed one again);
// and the pictures and product check the other product commands share.
// Every rule lives in the libraries; these read arguments and answer.
#include "pl/desktop/cmd_ship.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "pl/base/encoding.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/dispatch.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/detect/detect.hpp"
#include "pl/detect/import.hpp"
#include "pl/flow/approved.hpp"
#include "pl/flow/destinations.hpp"
#include "pl/flow/products.hpp"
#include "pl/flow/project_setup.hpp"
#include "pl/flow/publish.hpp"
#include "pl/flow/release.hpp"
#include "pl/flow/sample.hpp"
#include "pl/flow/suggestion.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/model/host.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/readiness.hpp"
#include "pl/publish/registry.hpp"
#include "pl/store/store.hpp"

namespace pl::desktop::cmd_ship {

namespace {

struct PictureType {
  std::string_view extension;
  std::string_view mime;
};
constexpr std::array<PictureType, 6> kPictureTypes = {{{"png", "image/png"},
                                                       {"jpg", "image/jpeg"},
                                                       {"jpeg", "image/jpeg"},
                                                       {"gif", "image/gif"},
                                                       {"tif", "image/tiff"},
                                                       {"tiff", "image/tiff"}}};

std::optional<std::string_view> picture_mime(const fs::path& path) {
  const std::string extension = path.extension().native();
  if (extension.size() < 2 || !text::is_utf8(extension)) return std::nullopt;
  const std::string lower = text::to_ascii_lower(std::string_view(extension).substr(1));
  for (const auto& type : kPictureTypes)
    if (type.extension == lower) return type.mime;
  return std::nullopt;
}

}  // namespace

std::string png_url_with(std::string_view mime, std::span<const uint8_t> bytes) {
  return fmt::format("data:{};base64,{}", mime, base64::encode(bytes));
}

std::optional<std::string> picture_data_url(const fs::path& path) {
  const auto mime = picture_mime(path);
  if (!mime) return std::nullopt;
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMostPictureBytes) return std::nullopt;
  auto bytes = fsx::read_all(path);
  // A file that grew after it was measured is not sent either.
  if (!bytes || bytes->size() > kMostPictureBytes) return std::nullopt;
  return png_url_with(*mime, crypto::as_bytes(*bytes));
}

Result<model::Product> product_in_place(const store::Store& store, std::string_view id) {
  model::Product product = PL_TRY(store.product(id));
  if (auto gone = product.folder_not_found(model::folder_hint(product, FrontEnd::Desktop))) return std::unexpected(msg(std::move(*gone)));
  return product;
}

Result<detect::source::ImportInput> ImportRequest::into_input() const {
  using detect::source::ImportInput;
  if (const auto* folder = std::get_if<Folder>(&value)) return ImportInput{ImportInput::Local{folder->path}};
  if (const auto* artifact = std::get_if<Artifact>(&value)) return ImportInput{ImportInput::Artifact{artifact->path}};
  const auto& repo = std::get<GitHub>(value);
  std::optional<std::string> branch;
  if (repo.branch) {
    std::string trimmed(text::trim_unicode(*repo.branch));
    if (!trimmed.empty()) branch = std::move(trimmed);
  }
  ImportInput input = PL_TRY(detect::source::parse_source(repo.url, std::move(branch)));
  if (input.get_if<ImportInput::GitHub>() || input.get_if<ImportInput::Git>()) return input;
  return std::unexpected(msg(fmt::format("{} is a folder or file on {}, not a repository. Use the Folder way for it, "
                                         "or give a repository link: {}.",
                                         text::trim_unicode(repo.url), model::this_computer(),
                                         detect::source::addable())));
}

namespace {

// The answer of detect_preview's blocking part: the preview, or the sentence.
Answer preview(const std::string& path) {
  auto checked = check_reveal(path);
  if (!checked) return Answer::failure(std::move(checked.error()));
  const fs::path given(path);
  const std::string name = detect::last_name(given);
  const std::string lower = text::to_ascii_lower(name);
  if (fsx::is_dir(given) && !lower.ends_with(".app") && !lower.ends_with(".xcarchive")) {
    const detect::Detection detection = detect::import::detect_as_added(given);
    std::optional<std::string> icon;
    if (detection.icon) icon = picture_data_url(given / *detection.icon);
    json::Object out;
    out["kind"] = json::Value("folder");
    out["detection"] = json::to_value(detection);
    out["icon"] = icon ? json::Value(std::move(*icon)) : json::Value();
    return Answer::success(json::Value(std::move(out)));
  }
  auto artifact = detect::artifact::identify_artifact(given);
  if (!artifact) {
    std::string endings;
    for (auto ending : detect::import::kReadyMadeEndings) {
      if (!endings.empty()) endings += ' ';
      endings += ending;
    }
    return Answer::failure(fmt::format(
        "{} is a file, not a project folder or a ready-made build. Choose the project folder, or a file ending in {}.",
        name, endings));
  }
  json::Object out;
  out["kind"] = json::Value("artifact");
  out["artifact"] = json::to_value(*artifact);
  return Answer::success(json::Value(std::move(out)));
}

// The person's decision on an approval request, and for a yes the start of
// the work it stands for through the rows every front end shares: the
// request as stored at the end, or the one sentence the page shows. `shown`
// is the filing seal of the request the person said yes to (the window's
// password question puts in the one it showed): a request changed since is
// refused. No event is sent here: the watcher and the page refresh
// themselves.
std::expected<approvals::Approval, std::string> decide_and_start(Context& ctx, std::string_view id, bool approve,
                                                                 const std::optional<std::string>& shown) {
  auto decided = ctx.approvals.decide(id, approve, shown);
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

}  // namespace pl::desktop::cmd_ship

namespace pl::desktop {

namespace {

struct ConfiguredDestination {
  uint64_t index = 0;
  model::DestinationConfig config;
  std::optional<publish::DestinationInfo> info;
  std::optional<publish::SetupStatus> setup;  // none exactly when info is none
  // The channel the product's version goes out on there, by the channel
  // rule, and the rule's note when it is not the destination's own; none
  // without a version.
  std::optional<model::Channel> goes_out;
  std::optional<std::string> channel_note;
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
      Field<&T::setup>{"setup", Need::Optional, Emit::NullIfAbsent},
      Field<&T::goes_out>{"goes_out", Need::Optional, Emit::NullIfAbsent},
      Field<&T::channel_note>{"channel_note", Need::Optional, Emit::NullIfAbsent});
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
    if (auto goes = publish::channel::goes_out(list[i].channel, product.version)) {
      entry.goes_out = goes->channel;
      entry.channel_note = std::move(goes->note);
    }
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

}  // namespace pl::desktop

namespace pl::desktop::body {

Answer decide_approval(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto decided = cmd_ship::decide_and_start(**ctx, call.arg<std::string>(0), call.arg<bool>(1),
                                            call.arg<std::optional<std::string>>(2));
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
    // A version taken from a job's files: " v1.4.0" and "vv1.4.0" both propose "1.4.0".
    out.version = std::string(publish::channel::bare_version(built->version));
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
  // The person's tick: a version below the channel's current release moves the tag back.
  ask.move_back = call.arg<std::optional<bool>>(4).value_or(false);
  return filed(flow::publish::file(c, *product, std::move(ask)));
}

Answer request_again(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  return filed(flow::publish::request_again(**ctx, call.arg<std::string>(0), kWindow));
}

Answer import_product(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto input = call.arg<cmd_ship::ImportRequest>(0).into_input();
  if (!input) return Answer::failure(text(input.error()));
  if (const auto* local = input->get_if<detect::source::ImportInput::Local>())
    if (auto checked = flow::project_setup::check_before_add(local->path); !checked)
      return Answer::failure(text(checked.error()));
  auto record =
      detect::import::import_product_with(**ctx, std::move(*input), flow::products::import_options(std::nullopt));
  if (!record) return Answer::failure(text(record.error()));
  return Answer::success(json::to_value(*record));
}

Answer detect_preview(Call& call) {
  std::string path = call.arg<std::string>(0);
  Answer answer = blocking([path] { return cmd_ship::preview(path); });
  if (!answer.ok || *answer.value.as_object()->find("kind")->as_string() != "artifact") return answer;
  // The disk-image check may wait for hdiutil: off the blocking pool.
  answer.value.as_object()->set("notes", json::to_value(detect::artifact::artifact_warnings(path)));
  return answer;
}

Answer missing_product_folders(Call& call) {
  return blocking(call.app().core(), [](const std::shared_ptr<Context>& ctx) {
    auto products = ctx->store.products();
    if (!products) return Answer::failure(text(products.error()));
    json::Array out;
    for (const model::Product& product : *products) {
      auto missing = product.missing_path();
      if (!missing) continue;
      json::Object one;
      one["product_id"] = json::Value(product.id);
      one["path"] = json::Value(text::from_utf8_lossy(missing->native()));
      one["message"] = json::Value(product.folder_not_found(model::folder_hint(product, FrontEnd::Desktop)).value_or(""));
      out.push_back(json::Value(std::move(one)));
    }
    return Answer::success(json::Value(std::move(out)));
  });
}

Answer locate_product_folder(Call& call) {
  std::string id = call.arg<std::string>(0);
  std::string path = call.arg<std::string>(1);
  return blocking(call.app().core(), [id, path](const std::shared_ptr<Context>& ctx) {
    auto relinked = flow::products::relink_id(*ctx, id, fs::path(path));
    if (!relinked) return Answer::failure(text(relinked.error()));
    // Read again: taking the setup file may have changed it.
    auto product = ctx->store.product(id);
    if (!product) return Answer::failure(text(product.error()));
    json::Value out = json::to_value(*product);
    out.as_object()->set("notes", json::to_value(relinked->notes));
    return Answer::success(std::move(out));
  });
}

Answer set_product_version(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto prepared = flow::release::set_release(**ctx, call.arg<std::string>(0), call.arg<std::string>(1), false);
  if (!prepared) return Answer::failure(text(prepared.error()));
  json::Object out;
  out["previous"] = json::Value(prepared->previous);
  out["version"] = json::Value(prepared->release.version);
  out["files"] = json::to_value(prepared->files);
  out["messages"] = json::to_value(prepared->messages);
  return Answer::success(json::Value(std::move(out)));
}

}  // namespace pl::desktop::body

namespace pl::json {

Status Codec<desktop::cmd_ship::ImportRequest>::read(In in, desktop::cmd_ship::ImportRequest& out) {
  using R = desktop::cmd_ship::ImportRequest;
  // Named as the page's record, whatever its tag would be.
  if (in.kind() != Kind::Object) return std::unexpected(in.type_error("struct ImportRequest"));
  size_t i = PL_TRY(read_union_tag(in, "kind", kinds, "ImportRequest"));
  In body = in.pinned_after();
  switch (i) {
    case 0:
      return read_tagged<R::Folder>(body, out.value);
    case 1:
      return read_tagged<R::GitHub>(body, out.value);
    default:
      return read_tagged<R::Artifact>(body, out.value);
  }
}

void Codec<desktop::cmd_ship::ImportRequest>::write(Writer& w, const desktop::cmd_ship::ImportRequest& v) {
  std::visit([&](const auto& alt) { write_tagged(w, "kind", kinds[v.value.index()], alt); }, v.value);
}

Value Codec<desktop::cmd_ship::ImportRequest>::to_value(const desktop::cmd_ship::ImportRequest& v) {
  return std::visit([&](const auto& alt) { return tagged_to_value("kind", kinds[v.value.index()], alt); }, v.value);
}

}  // namespace pl::json
