// Disk-image layouts, icons and signing identities from the window: the
// template chooser with its previews, a layout's preview, the product's
// stored layout, its icon and the icon set made from it, and the Keychain's
// signing identities.
#include "pl/desktop/ship_images.hpp"

#include <system_error>

#include <fmt/format.h>

#include "pl/base/crypto.hpp"
#include "pl/base/text.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/dispatch.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/desktop/cmd_ship.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/package/dmg/templates.hpp"
#include "pl/package/formats.hpp"
#include "pl/package/icons/icon_set.hpp"
#include "pl/package/icons/image_size.hpp"
#include "pl/package/sign/identity.hpp"
#include "pl/package/start/prepare.hpp"
#include "pl/store/store.hpp"

namespace pl::desktop {

namespace {

using package::DmgBackground;
using package::DmgLayout;
namespace dmg_templates = package::dmg_templates;

constexpr std::string_view kNoIconYet = "This product has no icon picture yet. Choose a square PNG of at least 1024 px.";
constexpr std::string_view kNoIconSource = "Choose a square PNG of at least 1024 px; this product has no icon yet.";
constexpr std::string_view kBackgroundPicture = "Use a PNG, JPEG or TIFF picture under 12 MB for the background.";

std::string shown(const fs::path& path) { return text::from_utf8_lossy(path.native()); }

json::Value png_value(const std::string& png) { return json::Value(cmd_ship::png_url_with("image/png", crypto::as_bytes(png))); }

// What dmg_preview shows: the background picture itself, or the library's
// drawing of a template background; nothing for a colour or no background.
Result<json::Value> layout_picture(const DmgLayout& layout) {
  if (layout.background.kind == DmgBackground::Kind::Image) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(layout.background.image_path(), ec)))
      return std::unexpected(msg(fmt::format("The picture {} is missing.", layout.background.value)));
    auto url = cmd_ship::picture_data_url(layout.background.image_path());
    if (!url) return std::unexpected(msg(std::string(kBackgroundPicture)));
    return json::Value(std::move(*url));
  }
  auto png = PL_TRY(dmg_templates::layout_preview(layout));
  return png ? png_value(*png) : json::Value();
}

// "icons" beside the product's default package folder.
fs::path icons_folder(const model::Product& product) {
  const fs::path out = package::formats::default_out_dir(product);
  if (!out.has_parent_path() || out.parent_path() == out) return product.root / "dist" / "portlark" / "icons";
  return out.parent_path() / "icons";
}

// The icon-set job: it takes no run slot, so it starts beside builds and packaging runs.
Result<jobs::JobRecord> icon_job(Context& ctx, std::string_view product_id, const std::optional<std::string>& source) {
  const model::Product product = PL_TRY(ctx.store.product(product_id));
  fs::path from;
  if (source) from = *source;
  else if (product.icon) from = *product.icon;
  else return std::unexpected(msg(std::string(kNoIconSource)));
  if (auto problem = icon_source_problem(from)) return std::unexpected(msg(std::move(*problem)));
  const fs::path folder = icons_folder(product);
  return ctx.jobs->spawn(
      product.id, jobs::JobKind::other, fmt::format("Make icons for {}", product.name), false,
      [from, folder](jobs::JobCtx job) -> Result<jobs::JobOutput> {
        job.info(fmt::format("Making icons from {}", shown(from)));
        const std::vector<fs::path> files = PL_TRY(package::icons::icon_set(job, from, folder));
        json::Array made;
        for (const auto& file : files) made.push_back(json::Value(shown(file)));
        json::Object data;
        data["folder"] = json::Value(shown(folder));
        data["files"] = json::Value(std::move(made));
        return jobs::JobOutput{fmt::format("Made {} icon files in {}", files.size(), shown(folder)), {},
                               json::Value(std::move(data))};
      });
}

}  // namespace

std::optional<std::string> icon_source_problem(const fs::path& path) {
  if (!text::eq_ignore_ascii_case(text::from_utf8_lossy(path.extension().native()), ".png"))
    return fmt::format("The icon source must be a PNG: {}", shown(path));
  auto size = package::icons::image_size(path);
  if (!size) return text(size.error());
  if (size->width == size->height && size->width >= 1024) return std::nullopt;
  if (size->width == size->height)
    return fmt::format("The icon must be at least 1024 by 1024 px; {} is {} by {} px.", shown(path), size->width,
                       size->height);
  return fmt::format("The icon must be square; {} is {} by {} px.", shown(path), size->width, size->height);
}

namespace body {

Answer dmg_templates(Call&) {
  return blocking([] {
    json::Array rows;
    for (const auto& row : dmg_templates::templates()) {
      json::Value view = json::to_value(row);
      auto png = dmg_templates::template_preview(row.id);
      view.as_object()->set("preview", png ? png_value(*png) : json::Value());
      rows.push_back(std::move(view));
    }
    return Answer::success(json::Value(std::move(rows)));
  });
}

Answer dmg_preview(Call& call) {
  DmgLayout layout = call.arg<DmgLayout>(0);
  return blocking([layout] { return Answer::from(layout_picture(layout)); });
}

Answer get_dmg_layout(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto layout = package::start::dmg_layout((*ctx)->store, call.arg<std::string>(0));
  if (!layout) return Answer::failure(text(layout.error()));
  return Answer::success(json::to_value(*layout));
}

Answer save_dmg_layout(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const auto& layout = call.arg<DmgLayout>(1);
  auto saved = package::start::save_dmg_layout((*ctx)->store, call.arg<std::string>(0), layout);
  if (!saved) return Answer::failure(text(saved.error()));
  return Answer::success(json::to_value(layout));
}

Answer icon_source(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto product = (*ctx)->store.product(call.arg<std::string>(0));
  if (!product) return Answer::failure(text(product.error()));
  auto answer = [](json::Value path, std::optional<std::string> problem) {
    json::Object out;
    out["path"] = std::move(path);
    out["problem"] = problem ? json::Value(std::move(*problem)) : json::Value();
    return Answer::success(json::Value(std::move(out)));
  };
  if (!product->icon) return answer(json::Value(), std::string(kNoIconYet));
  const fs::path icon = *product->icon;
  return blocking([icon, answer] { return answer(json::Value(shown(icon)), icon_source_problem(icon)); });
}

Answer product_icon(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto product = (*ctx)->store.product(call.arg<std::string>(0));
  if (!product) return Answer::failure(text(product.error()));
  if (!product->icon) return Answer::success(json::Value());
  const fs::path icon = *product->icon;
  return blocking([icon] {
    auto url = cmd_ship::picture_data_url(icon);
    return Answer::success(url ? json::Value(std::move(*url)) : json::Value());
  });
}

Answer make_icon_set(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto record = icon_job(**ctx, call.arg<std::string>(0), call.arg<std::optional<std::string>>(1));
  if (!record) return Answer::failure(text(record.error()));
  return Answer::success(json::to_value(*record));
}

Answer signing_identities(Call&) {
  auto found = package::sign::identities();
  if (!found) return Answer::failure(text(found.error()));
  return Answer::success(json::to_value(*found));
}

}  // namespace body

}  // namespace pl::desktop
