// The maker's app family from the window: a product's assets and the icons
// made for the app stores, the shared guide, the sibling apps with their
// demo films, site audits, manifest and registry, and the survey and removal
// of what Portlark left on this computer.
#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "pl/base/paths.hpp"
#include "pl/base/text.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/cmd_agents.hpp"
#include "pl/desktop/dispatch.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/desktop/ship_images.hpp"
#include "pl/eco/imports/ramplark.hpp"
#include "pl/eco/imports/showlark.hpp"
#include "pl/eco/remove_data.hpp"
#include "pl/eco/shared/family.hpp"
#include "pl/eco/shared/guide.hpp"
#include "pl/eco/shared/manifest.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/package/icons/icon_set.hpp"
#include "pl/package/icons/image_size.hpp"
#include "pl/package/icons/store_images.hpp"
#include "pl/store/names.hpp"
#include "pl/store/store.hpp"

namespace pl::desktop {

namespace {

namespace fs = std::filesystem;
namespace ramplark = eco::ramplark;
namespace showlark = eco::showlark;
namespace guide = eco::guide;
namespace family = eco::family;

// Answered where a path would have to be altered to fit into JSON: a replaced character would give
// the window a path that names no file.
constexpr std::string_view kBadPath = "path contains invalid UTF-8 characters";
// Files deeper than this many folders below the assets folder are not listed.
constexpr int kAssetDepth = 4;

// ---- Assets ------------------------------------------------------------------

struct AssetFile {
  // Kept exactly as the file system gives it; assets_value checks that it is UTF-8 before it is
  // sent.
  fs::path path;
  std::string name;
  // The file's folder relative to the assets folder, empty for files directly in it.
  std::string group;
  std::string kind;
  // Stays 0 when the size cannot be read.
  uint64_t size = 0;
  // Set only for files of kind "image" whose dimensions could be read.
  std::optional<package::icons::Size> picture;
};

// Goes by the text after the last dot, ignoring case: "Promo.Final.MP4" gives "mp4" and so
// "video", "data.tar.gz" gives "gz" and so "other". A name without a dot is compared whole, so a
// file called just "png" counts as an image.
std::string asset_kind(std::string_view name) {
  const std::string lower = text::to_ascii_lower(name);
  const size_t dot = lower.rfind('.');
  const std::string ending = dot == std::string::npos ? lower : lower.substr(dot + 1);
  for (std::string_view e : {"png", "jpg", "jpeg", "gif", "webp"})
    if (ending == e) return "image";
  for (std::string_view e : {"mp4", "mov", "m4v", "webm"})
    if (ending == e) return "video";
  if (ending == "ico" || ending == "icns") return "icon";
  return "other";
}

// Adds the files below `dir` to `out`, going into folders as they are met. `top` stays the same
// through the recursion because the groups are measured from it.
void walk(const fs::path& top, const fs::path& dir, int depth, std::vector<AssetFile>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A folder that is missing or cannot be read adds nothing and is no error, so a product without
  // an assets folder lists as empty.
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    // Tested before the kind, so a hidden folder is skipped with everything in it.
    if (name.starts_with(".")) continue;
    std::error_code kind_ec;
    if (fs::is_directory(path, kind_ec)) {  // links followed
      // The top folder has depth 0, so `a/b/c/d/x.png` is listed and `a/b/c/d/e/x.png` is not. As
      // links are followed, the limit also ends a link that leads back to a folder above it.
      // Folders ending in `.iconset` are left out whole.
      if (depth < kAssetDepth && !name.ends_with(".iconset")) walk(top, path, depth + 1, out);
      continue;
    }
    AssetFile file;
    file.path = path;
    file.name = text::from_utf8_lossy(name);
    const fs::path group = dir.lexically_relative(top);
    // For a top of `/p/assets`, the folder `/p/assets/icons/mac` gives "icons/mac"; the top itself
    // gives ".", which is turned into the empty group.
    file.group = group == "." ? "" : group.generic_string();
    file.kind = asset_kind(name);
    std::error_code size_ec;
    const auto size = fs::file_size(path, size_ec);
    // On failure `file_size` returns the largest possible number, so its result must not be used
    // without looking at the error code.
    file.size = size_ec ? 0 : size;
    if (file.kind == "image")
      if (auto picture = package::icons::image_size(path)) file.picture = *picture;
    out.push_back(std::move(file));
  }
}

std::vector<AssetFile> assets_in(const fs::path& folder) {
  std::vector<AssetFile> out;
  walk(folder, folder, 0, out);
  // Directory order is unspecified, so the list is sorted to come out the same each time. The
  // empty group sorts first, which puts files directly in the assets folder ahead of those in
  // subfolders. The comparison is by bytes: "Zoo.png" comes before "app.png".
  std::stable_sort(out.begin(), out.end(), [](const AssetFile& a, const AssetFile& b) {
    return std::tie(a.group, a.name) < std::tie(b.group, b.name);
  });
  return out;
}

// "assets" in the product's folder of the store; the demo films go to its "showlark".
fs::path assets_root(const store::Store& store, std::string_view product_id) {
  // Derived from the demo films' folder so the two cannot drift apart. It relies on `assets_dir`
  // ending in the folder's name without a trailing slash, as `parent_path` would otherwise remove
  // only the slash.
  return showlark::assets_dir(store, product_id).parent_path();
}

Result<json::Value> assets_value(const fs::path& folder) {
  if (!text::is_utf8(folder.native())) return std::unexpected(msg(std::string(kBadPath)));
  json::Array files;
  for (const auto& file : assets_in(folder)) {
    // One path that is not UTF-8 fails the whole list. The check also covers the group, which is
    // part of the path.
    if (!text::is_utf8(file.path.native())) return std::unexpected(msg(std::string(kBadPath)));
    json::Object row;
    row["path"] = json::Value(file.path.string());
    row["name"] = json::Value(file.name);
    row["group"] = json::Value(file.group);
    row["kind"] = json::Value(file.kind);
    row["size"] = json::Value(file.size);
    // Unknown dimensions are null, so the window can tell them from a real number.
    row["width"] = file.picture ? json::Value(static_cast<uint64_t>(file.picture->width)) : json::Value();
    row["height"] = file.picture ? json::Value(static_cast<uint64_t>(file.picture->height)) : json::Value();
    files.push_back(json::Value(std::move(row)));
  }
  json::Object out;
  out["dir"] = json::Value(folder.string());
  out["files"] = json::Value(std::move(files));
  return json::Value(std::move(out));
}

// What can be checked quickly is checked before the job is spawned: the product, the file and the
// picture. Such mistakes are answered to the caller directly and leave no failed job behind.
Result<jobs::JobRecord> store_icons_job(Context& ctx, std::string_view product_id, std::string_view source) {
  const model::Product product = PL_TRY(ctx.store.product(product_id));
  const std::string trimmed(text::trim_unicode(source));
  const fs::path from(trimmed);
  std::error_code ec;
  // With the error code given, a path that is missing or cannot be examined yields false instead
  // of throwing, and gets the same sentence as a folder.
  if (!fs::is_regular_file(from, ec)) return std::unexpected(msg(trimmed + " is not a file."));
  if (auto problem = icon_source_problem(from)) return std::unexpected(msg(std::move(*problem)));
  const fs::path folder = assets_root(ctx.store, product.id) / "icons";
  return ctx.jobs->spawn(product.id, jobs::JobKind::other, "Make icons for " + product.name, false,
                         [from, folder](jobs::JobCtx job) -> Result<jobs::JobOutput> {
                           // An error here leaves the lambda, not the function around it, and so
                           // becomes the job's failure.
                           const auto files = PL_TRY(package::icons::icon_set(job, from, folder));
                           const std::string shown = text::from_utf8_lossy(folder.native());
                           json::Object data;
                           data["dir"] = json::Value(shown);
                           data["count"] = json::Value(static_cast<uint64_t>(files.size()));
                           return jobs::JobOutput{fmt::format("{} icon files in {}", files.size(), shown), {},
                                                  json::Value(std::move(data))};
                         });
}

// ---- Sibling apps --------------------------------------------------------------

// The desktop entry "{word}.desktop" in the user's and the system's
// application folders, searched as the freedesktop rules say.
std::optional<fs::path> desktop_entry(std::string_view word) {
  std::vector<fs::path> bases;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // The user's folder goes in first, so a personal entry wins over a system one of the same name.
  // A variable that is set but empty counts as not set, here and below.
  bases.push_back(data_home && *data_home ? fs::path(data_home) : store::home_dir() / ".local" / "share");
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view dirs = data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share";
  // Splits at the colons and skips empty pieces: "/a::/b" gives "/a" and "/b". The last piece has
  // no colon, so `substr` takes all that is left and `dirs` becomes empty, which ends the loop.
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view one = dirs.substr(0, colon);
    if (!one.empty()) bases.emplace_back(one);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  for (const auto& base : bases) {
    const fs::path entry = base / "applications" / fmt::format("{}.desktop", word);
    std::error_code ec;
    if (fs::is_regular_file(entry, ec)) return entry;
  }
  return std::nullopt;
}

// "{name}.app" in "/Applications" or the home folder's "Applications", or
// (off macOS) the app's desktop entry.
bool sibling_installed(std::string_view name) {
  // One name serves every form: "Ramplark" is looked for as "Ramplark.app" and, in lower case, as
  // "ramplark.desktop". Errors are not reported; a folder that cannot be examined counts as not
  // there.
  std::error_code ec;
  const std::string bundle = fmt::format("{}.app", name);
  if (fs::is_directory(fs::path("/Applications") / bundle, ec)) return true;
  if (fs::is_directory(store::home_dir() / "Applications" / bundle, ec)) return true;
  return desktop_entry(text::to_ascii_lower(name)).has_value();
}

// Needs both forms of the name: macOS finds the application by `name`, while elsewhere `word` is
// the desktop entry to launch.
Status open_sibling_app(std::string_view word, std::string_view name) {
  const fs::path home = store::home_dir();
#if defined(__APPLE__)
  return open_with("/usr/bin/open", {"-a", std::string(name)}, home);
#else
  // Looked up before launching so that a missing application gets this sentence instead of
  // depending on how `gtk-launch` reports it.
  if (!desktop_entry(word)) return std::unexpected(msg(fmt::format("Unable to find application named '{}'", name)));
  return open_with("gtk-launch", {std::string(word)}, home);
#endif
}

// Readiness is worked out from the summary on each view and not read from it. `ready` has three
// outcomes, true, false and null for undecided, and the reason goes along with each of them.
json::Value audit_view(const ramplark::AuditSummary& summary) {
  const ramplark::Readiness readiness = ramplark::ready_from_audit(summary);
  json::Object out;
  out["summary"] = json::to_value(summary);
  out["ready"] = readiness.ready ? json::Value(*readiness.ready) : json::Value();
  out["reason"] = json::Value(readiness.text);
  return json::Value(std::move(out));
}

json::Value optional_text(const std::optional<std::string>& value) {
  return value ? json::Value(*value) : json::Value();
}

// Every key of the manifest, absent ones as null.
json::Value manifest_value(const eco::TovikManifest& m) {
  json::Object out;
  out["name"] = json::Value(m.name);
  out["version"] = optional_text(m.version);
  out["bundle_id"] = optional_text(m.bundle_id);
  out["summary"] = optional_text(m.summary);
  out["icon"] = optional_text(m.icon);
  out["ramplark_report"] = optional_text(m.ramplark_report);
  out["showlark_project"] = optional_text(m.showlark_project);
  out["apps"] = json::to_value(m.apps);
  return json::Value(std::move(out));
}

// The project manifest brought up to date with the product, then the product
// registered with the maker's other apps.
Result<eco::TovikManifest> write_tovik(Context& ctx, std::string_view product_id) {
  const model::Product product = PL_TRY(ctx.store.product(product_id));
  // The result is not checked here: an audit that cannot be loaded does not stop the manifest from
  // being written.
  auto audit = ramplark::load_audit(ctx.store, product.id);
  // Starting from the manifest already in the project keeps the values this function does not set,
  // such as `icon` and `showlark_project`. Without a manifest that can be read it starts from an
  // empty one.
  eco::TovikManifest manifest = eco::read_manifest(product.root).value_or(eco::TovikManifest{});
  manifest.name = product.name;
  // Version and bundle id follow the product but are not erased by it: a manifest with version
  // "1.0" keeps it when the product has none.
  if (product.version) manifest.version = product.version;
  if (product.bundle_id) manifest.bundle_id = product.bundle_id;
  // The other way round from the version: a summary already in the manifest stays, and the
  // product's only fills a gap.
  if (!manifest.summary && product.summary) manifest.summary = product.summary;
  // The first test asks whether loading worked, the second whether there is an audit at all. If
  // either fails, the earlier report entry stays.
  if (audit && *audit) manifest.ramplark_report = (*audit)->source;
  // Added only when absent, so repeated runs do not pile up entries, and the names of other apps
  // stay in the list.
  if (std::ranges::find(manifest.apps, "portlark") == manifest.apps.end()) manifest.apps.emplace_back("portlark");
  // The file is written before the registration, so a failed write registers nothing. If only the
  // registration fails, the command answers a failure with the manifest already on disk; running
  // it again repeats both steps.
  PL_TRY(eco::write_manifest(product.root, manifest));
  family::RegistryEntry entry;
  entry.name = product.name;
  entry.root = product.root.string();
  entry.bundle_id = product.bundle_id;
  entry.apps = {"portlark"};
  PL_TRY(family::register_(std::move(entry)));
  return manifest;
}

// ---- Guide ---------------------------------------------------------------------

json::Value guide_view(const guide::Guide& g, const fs::path& dir) {
  json::Value view = json::to_value(g);
  // Points into `view`, so the keys set below end up in the value returned. The guide has to
  // serialize as a JSON object for this to work.
  json::Object* out = view.as_object();
  // The agents and the two installed flags are looked up on every view, so they follow what is on
  // the computer now.
  out->set("agents", json::to_value(guide::agents(dir)));
  out->set("ramplark", json::Value(sibling_installed("Ramplark")));
  out->set("showlark", json::Value(sibling_installed("Showlark")));
  return view;
}

// The `id` of the sample project shipped in the application's resources.
std::optional<std::string> shipped_sample_id() {
  // Without a resources folder there is no sample id, and callers pass that absence on to the
  // guide.
  auto resources = paths::resources_dir();
  if (!resources) return std::nullopt;
  return guide::sample_id(*resources / "sample");
}

Result<json::Value> open_guide(const Core& core, bool welcomed) {
  const fs::path dir = guide::dir();
  std::error_code ec;
  // An existing guide is shown without opening the library, so it appears even when the library
  // cannot be opened.
  if (fs::exists(dir / "guide.json", ec)) return guide_view(guide::read(dir), dir);
  auto ctx = PL_TRY(core.context());
  bool skip = welcomed;
  if (!skip) {
    const auto products = PL_TRY(ctx->store.products());
    // The guide is skipped for someone who has already begun: already welcomed, at least one
    // product, or at least one agent. With `welcomed` false, no products and no agents, `skip`
    // stays false.
    skip = !products.empty() || !guide::agents(dir).empty();
  }
  const guide::Guide g = PL_TRY(guide::open(dir, skip, shipped_sample_id()));
  return guide_view(g, dir);
}

// ---- Data removal ----------------------------------------------------------------

Status remove_part(Context& ctx, const agents::AgentEnv& env, remove_data::Part part) {
  // Only the agents part needs `env`. The other three drop whatever their call returns on success
  // and keep just its error.
  switch (part) {
    case remove_data::Part::agents:
      return remove_data::disconnect_agents(ctx, env);
    case remove_data::Part::model:
      PL_TRY(remove_data::delete_model(ctx.store));
      return ok();
    case remove_data::Part::keys:
      PL_TRY(remove_data::delete_keys(ctx));
      return ok();
    case remove_data::Part::history:
      PL_TRY(remove_data::clear_history(ctx));
      return ok();
  }
  // Reached only by a value outside the enumeration, for which nothing is removed; without it the
  // function would end with no return value.
  return ok();
}

}  // namespace

namespace body {

Answer list_assets(Call& call) {
  const std::string id = call.arg<std::string>(0);
  // The id is copied into the closure, so the work does not refer back to `call`. This form of
  // `blocking` also supplies the opened library.
  return blocking(call.app().core(), [id](const std::shared_ptr<Context>& ctx) {
    auto product = ctx->store.product(id);
    if (!product) return Answer::failure(text(product.error()));
    auto value = assets_value(assets_root(ctx->store, product->id));
    return value ? Answer::success(std::move(*value)) : Answer::failure(text(value.error()));
  });
}

Answer check_store_images(Call& call) {
  std::vector<fs::path> paths;
  for (const auto& p : call.arg<std::vector<std::string>>(0)) paths.emplace_back(p);
  const std::string store = call.arg<std::string>(1);
  return blocking([paths, store] {
    return Answer::success(json::to_value(package::icons::check_store_images(paths, store)));
  });
}

// Answers with the job's record as soon as it is spawned; the icons themselves are made in the
// job.
Answer make_store_icons(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto record = store_icons_job(**ctx, call.arg<std::string>(0), call.arg<std::string>(1));
  if (!record) return Answer::failure(text(record.error()));
  return Answer::success(json::to_value(*record));
}

Answer guide_open(Call& call) {
  auto view = open_guide(call.app().core(), call.arg<bool>(0));
  return view ? Answer::success(std::move(*view)) : Answer::failure(text(view.error()));
}

Answer guide_reopen(Call&) {
  const fs::path dir = guide::dir();
  auto g = guide::reopen(dir, shipped_sample_id());
  return g ? Answer::success(guide_view(*g, dir)) : Answer::failure(text(g.error()));
}

Answer guide_update(Call& call) {
  const auto& step = call.arg<std::optional<std::string>>(0);
  const auto& value = call.arg<std::optional<std::string>>(1);
  std::optional<guide::Step> change;
  // A step counts only when both its name and its value came; with one of them missing no step is
  // changed, while the third argument is still passed on.
  if (step && value) change = guide::Step{*step, *value};
  const fs::path dir = guide::dir();
  auto g = guide::update(dir, change, call.arg<std::optional<std::string>>(2));
  return g ? Answer::success(guide_view(*g, dir)) : Answer::failure(text(g.error()));
}

Answer portlark_data(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  return Answer::success(json::to_value(remove_data::survey(**ctx, cmd_agents::real(call.app()))));
}

Answer remove_portlark_data(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const agents::AgentEnv env = cmd_agents::real(call.app());
  // The survey after this uses the same environment as the removal, so the answer shows what
  // remains. A failed removal is answered with its error alone.
  if (auto removed = remove_part(**ctx, env, call.arg<remove_data::Part>(0)); !removed)
    return Answer::failure(text(removed.error()));
  return Answer::success(json::to_value(remove_data::survey(**ctx, env)));
}

Answer sample_copy_to_remove(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto copy = (*ctx)->sample_copy_to_remove(call.arg<std::string>(0));
  if (!copy) return Answer::failure(text(copy.error()));
  // Null, still a success, means there is no sample copy to remove.
  return Answer::success(*copy ? json::Value(text::from_utf8_lossy((*copy)->native())) : json::Value());
}

Answer open_sibling(Call& call) {
  const std::string& app = call.arg<std::string>(0);
  // Only these two exact words lead to a launch, each paired with its fixed application name; any
  // other text is answered with "Unknown app.".
  Status opened = app == "ramplark"   ? open_sibling_app(app, "Ramplark")
                  : app == "showlark" ? open_sibling_app(app, "Showlark")
                                      : Status(std::unexpected(msg("Unknown app.")));
  return opened ? Answer::success(nullptr) : Answer::failure(text(opened.error()));
}

Answer showlark_projects(Call&) {
  return blocking([] { return Answer::success(json::to_value(showlark::showlark_projects())); });
}

Answer showlark_import(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto product = (*ctx)->store.product(call.arg<std::string>(0));
  if (!product) return Answer::failure(text(product.error()));
  // Library work is finished before `blocking`: the closure takes just the two paths, by value,
  // and needs no context.
  const fs::path into = showlark::assets_dir((*ctx)->store, product->id);
  const fs::path from(call.arg<std::string>(1));
  return blocking([from, into] {
    auto copied = showlark::import_showlark(from, into);
    if (!copied) return Answer::failure(text(copied.error()));
    json::Array out;
    // Copied paths are made valid text by replacing bad bytes, whereas list_assets refuses such
    // paths.
    for (const auto& file : *copied) out.push_back(json::Value(text::from_utf8_lossy(file.native())));
    return Answer::success(json::Value(std::move(out)));
  });
}

Answer ramplark_summary(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto audit = ramplark::load_audit((*ctx)->store, call.arg<std::string>(0));
  if (!audit) return Answer::failure(text(audit.error()));
  // A product without an audit gives null, not a failure; ramplark_import answers in the same
  // shape as the view here.
  return Answer::success(*audit ? audit_view(**audit) : json::Value());
}

Answer ramplark_import(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto product = (*ctx)->store.product(call.arg<std::string>(0));
  if (!product) return Answer::failure(text(product.error()));
  auto summary = ramplark::import_ramplark(call.arg<std::string>(1));
  if (!summary) return Answer::failure(text(summary.error()));
  // Saved before it is answered, so a summary the window receives from an import is also the one
  // ramplark_summary can load later.
  if (auto saved = ramplark::save_audit((*ctx)->store, product->id, *summary); !saved)
    return Answer::failure(text(saved.error()));
  return Answer::success(audit_view(*summary));
}

Answer write_tovik_manifest(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto manifest = write_tovik(**ctx, call.arg<std::string>(0));
  if (!manifest) return Answer::failure(text(manifest.error()));
  return Answer::success(manifest_value(*manifest));
}

Answer ecosystem_registry(Call&) {
  json::Array out;
  for (const auto& entry : family::registry()) out.push_back(family::entry_value(entry));
  return Answer::success(json::Value(std::move(out)));
}

}  // namespace body

}  // namespace pl::desktop
