#include "pl/package/start/prepare.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/detect/refresh.hpp"
#include "pl/library/context.hpp"
#include "pl/package/formats.hpp"
#include "pl/tools/known.hpp"
#include "pl/model/host.hpp"
#include "format_ids.hpp"

namespace pl::package::start {

namespace {

using model::Platform;

bool present_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text || text::trim_unicode(*text).empty()) return std::nullopt;
  return text;
}

bool is_app(const model::Artifact& a) { return a.kind == "app" || a.path.extension() == ".app"; }

// The ids of the enabled targets the format packages.
std::vector<std::string> wanted_targets(const model::Product& product, std::string_view format) {
  std::vector<std::string> out;
  for (const auto& t : product.targets)
    if (t.enabled && (t.platform == Platform::mac_o_s || (is_archive(format) && t.platform == Platform::cli)))
      out.push_back(t.id);
  return out;
}

std::string rebuild_hint(const model::Product& product, Wording wording) {
  switch (wording) {
    case Wording::cli: return fmt::format("build again (portlark build {})", product.id);
    case Wording::mcp: return "build again with the build tool";
    case Wording::app: break;
  }
  return "build again";
}

// A build made for another version than the product's now (a new tag, a
// bumped version file) holds the older files: shipped under either version
// it would be wrong. A record from before builds kept their version says nothing.
std::optional<Error> built_for_other_version(const model::Product& product, const jobs::JobRecord& build,
                                             Wording wording) {
  const json::Value* recorded = build.data.find("version");
  if (recorded == nullptr) return std::nullopt;
  const std::string* then = recorded->as_string();
  const std::optional<std::string> now = non_blank(product.version);
  const std::optional<std::string> was = then != nullptr ? non_blank(*then) : std::nullopt;
  if (was == now) return std::nullopt;
  return msg(fmt::format("The newest build of {} was made {}, and {} is now {}: {}.", product.name,
                         was ? fmt::format("for version {}", *was) : std::string("without a version"), product.name,
                         now ? fmt::format("at version {}", *now) : std::string("without a version"),
                         rebuild_hint(product, wording)));
}

struct Input {
  fs::path path;
  std::string version;
  std::optional<std::string> bundle_id;
};

// Steps for formats the project's own tools make.
Result<Input> stack_input(Context& ctx, const model::Product& product, const formats::PackageFormat& row,
                          const PackageRequest& request) {
  if (!row.host_ok)
    return std::unexpected(
        msg(row.note_text.value_or(fmt::format("{} cannot be made on {}", row.id, model::this_computer()))));
  if (!row.command) return std::unexpected(msg(row.note_text.value_or(fmt::format("no command makes {} here", row.id))));
  for (const auto& program : row.requires_) {
    if (tools::find(program) || tools::stood_in(program)) continue;
    if (auto elsewhere = model::only_on_macos(program)) return std::unexpected(msg(std::move(*elsewhere)));
    const std::string hint = tools::status(program).install_hint;
    if (hint.empty()) return std::unexpected(msg(fmt::format("{} is not installed.", program)));
    return std::unexpected(msg(fmt::format("{} is not installed. Install it with: {}", program, hint)));
  }
  Input in;
  if (row.id == "crx-zip")
    in.path = PL_TRY(resolve_extension_input(ctx, product, request.input));
  else
    in.path = request.input.value_or(product.root);
  in.version = non_blank(product.version).value_or("dev");
  in.bundle_id = product.bundle_id;
  return in;
}

// Steps for "dmg", "zip", "pkg" and "tar.gz": the given input, else the newest build's app (or, for an
// archive, its first file still there).
Result<Input> mac_input(Context& ctx, const model::Product& product, const PackageRequest& request, Wording wording) {
  Input in;
  if (request.input) {
    if (!present_at(*request.input)) return std::unexpected(not_found(text::from_utf8_lossy(request.input->native())));
    in.path = *request.input;
  } else {
    const auto records = ctx.jobs->list(product.id, kJobSearch);
    const auto wanted = wanted_targets(product, request.format);
    const auto build = newest_build(records, wanted);
    if (!build) return std::unexpected(nothing_to_package(product, wording));
    if (build->state == jobs::JobState::failed)
      return std::unexpected(msg(fmt::format("The last build of {} failed: fix it and build again{}.", product.name,
                                             wording == Wording::mcp ? " with the build tool" : "")));
    if (auto stale = built_for_other_version(product, *build, wording)) return std::unexpected(std::move(*stale));
    const auto present = resolve_build(*build);
    std::optional<fs::path> chosen;
    if (is_archive(request.format)) {
      auto app = std::ranges::find_if(present, is_app);
      if (app != present.end()) chosen = app->path;
      else if (!present.empty()) chosen = present.front().path;
    } else {
      auto app = std::ranges::find_if(present, [](const model::Artifact& a) { return is_app(a) && fsx::is_dir(a.path); });
      if (app != present.end()) chosen = app->path;
    }
    if (!chosen) {
      if (build->artifacts.empty()) return std::unexpected(nothing_to_package(product, wording));
      return std::unexpected(msg(fmt::format("The built files of {} are gone (moved or deleted): {}.", product.name,
                                             rebuild_hint(product, wording))));
    }
    in.path = std::move(*chosen);
  }
  const auto app = app_version(in.path);
  std::optional<std::string> app_ver = app ? non_blank(app->version) : std::nullopt;
  in.version = non_blank(product.version).value_or(app_ver.value_or("dev"));
  in.bundle_id = product.bundle_id ? product.bundle_id : (app ? app->bundle_id : std::nullopt);
  return in;
}

}  // namespace

Error nothing_to_package(const model::Product& product, Wording wording) {
  switch (wording) {
    case Wording::cli:
      return msg(fmt::format("Nothing built yet: build {} first (portlark build {}).", product.name, product.id));
    case Wording::mcp: return msg(fmt::format("Nothing built yet: build {} first, with the build tool.", product.name));
    case Wording::app: break;
  }
  return msg(fmt::format("Nothing built yet: build {} first.", product.name));
}

std::optional<jobs::JobRecord> newest_build(std::span<const jobs::JobRecord> records,
                                            std::span<const std::string> wanted) {
  for (const auto& r : records) {
    if (r.kind != jobs::JobKind::build) continue;
    if (r.state != jobs::JobState::succeeded && r.state != jobs::JobState::failed) continue;
    const json::Value* target = r.data.find("target");
    const std::string* id = target != nullptr ? target->as_string() : nullptr;
    if (id != nullptr && !wanted.empty() && std::ranges::find(wanted, *id) == wanted.end()) continue;
    return r;
  }
  return std::nullopt;
}

std::vector<model::Artifact> resolve_build(const jobs::JobRecord& job) {
  std::vector<model::Artifact> out;
  for (const auto& a : job.artifacts)
    if (present_at(a.path)) out.push_back(a);
  return out;
}

std::optional<fs::path> extension_artifact(std::span<const model::Artifact> artifacts) {
  for (const auto& a : artifacts) {
    if (a.platform != Platform::browser_extension) continue;
    if (fsx::is_file(a.path) && a.path.extension() == ".zip") return a.path;
    if (fsx::is_dir(a.path) && fsx::is_file(a.path / "manifest.json")) return a.path;
  }
  return std::nullopt;
}

Result<fs::path> resolve_extension_input(const Context& ctx, const model::Product& product,
                                         const std::optional<fs::path>& given) {
  if (given) {
    if (!present_at(*given)) return std::unexpected(not_found(text::from_utf8_lossy(given->native())));
    return *given;
  }
  for (const auto& r : ctx.jobs->list(product.id, kJobSearch)) {
    if (r.kind != jobs::JobKind::build || r.state != jobs::JobState::succeeded) continue;
    if (auto found = extension_artifact(r.artifacts)) return std::move(*found);
  }
  return formats::extension_dir(product.root);
}

std::optional<AppVersion> app_version(const fs::path& app) {
  const auto dict = detect::artifact::plist_dict(app / "Contents" / "Info.plist");
  if (!dict) return std::nullopt;
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = dict->find(key);
    const std::string* s = v != nullptr ? v->as_string() : nullptr;
    return s != nullptr ? std::optional<std::string>(*s) : std::nullopt;
  };
  return AppVersion{text("CFBundleShortVersionString"), text("CFBundleIdentifier")};
}

Result<Prepared> prepare(Context& ctx, std::string_view product_id, const PackageRequest& request, Wording wording) {
  auto check = PL_TRY(detect::refresh::refresh_version(ctx.store, product_id));
  std::optional<std::string> version_note = check.note();
  model::Product product = std::move(check.product);
  if (std::holds_alternative<model::Source::Artifact>(product.source.value))
    return std::unexpected(msg(fmt::format(
        "{} is a ready-made file: publish it as it is, there is nothing to package.", product.name)));
  if (formats::is_website(product)) return std::unexpected(msg(std::string(formats::kWebsite)));
  fs::path out_dir = request.out_dir.value_or(formats::default_out_dir(product));

  auto rows = formats::formats_for(product);
  auto row = std::ranges::find(rows, request.format, &formats::PackageFormat::id);
  if (row == rows.end()) return std::unexpected(msg(formats::unknown_format_message(product, request.format)));

  const bool mac = is_mac_format(request.format);
  const bool built = from_build(request.format);
  Input in = built ? PL_TRY(mac_input(ctx, product, request, wording)) : PL_TRY(stack_input(ctx, product, *row, request));

  // A command-line program's archive names its machine and has no spaces.
  const std::string base = row->platform == model::Platform::cli ? formats::program_archive_base(product.name, in.version)
                                                                 : formats::file_base_for(product.name, in.version);
  fs::path output = out_dir;
  if (request.format == "crx-zip") output = out_dir / fmt::format("{} chrome.zip", base);
  else if (built) output = out_dir / fmt::format("{}.{}", base, request.format);

  if (request.notarize && !mac) return std::unexpected(msg("notarization applies to DMG, ZIP and PKG packages"));

  std::optional<DmgLayout> layout;
  if (request.format == "dmg") {
    layout = request.dmg ? *request.dmg : PL_TRY(dmg_layout(ctx.store, product.id));
    if (text::trim_unicode(layout->volume_name).empty()) layout->volume_name = product.name;
    PL_TRY(dmg::validate(*layout));
  }

  std::optional<AccountsKey> key;
  if (request.notarize && std::holds_alternative<FromAccounts>(*request.notarize))
    key.emplace(PL_TRY(AccountsKey::read(ctx.secrets)));

  Prepared p{.product = std::move(product),
             .request = request,
             .input = std::move(in.path),
             .out_dir = std::move(out_dir),
             .output = std::move(output),
             .version = std::move(in.version),
             .bundle_id = std::move(in.bundle_id),
             .dmg = std::move(layout),
             .accounts_key = std::move(key),
             .version_note = std::move(version_note)};
  return p;
}

Status ensure_built(Context& ctx, std::string_view product_id, const PackageRequest& request, Wording wording) {
  PL_TRY(prepare(ctx, product_id, request, wording));
  return ok();
}

}  // namespace pl::package::start
