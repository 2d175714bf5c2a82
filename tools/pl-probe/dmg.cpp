// pl-probe dmg VERB ...: the disk-image layout, the builder's settings and
// the background templates; pl-probe png VERB ...: PNG files read back.
//   dmg default NAME              the default layout, compact JSON
//   dmg read JSON                 the layout read and written again
//   dmg validate JSON             nothing, or the message (exit 1)
//   dmg equal A B                 true or false
//   dmg layout PRODUCT_ID         the product's layout (store at PORTLARK_HOME)
//   dmg save PRODUCT_ID JSON      saves it; nothing, or the error
//   dmg settings APP JSON [PICTURE]  the settings file's text
//   dmg py TEXT                   TEXT as a Python literal
//   dmg command SETTINGS VOLUME OUT [--vendor DIR]  the builder's CommandSpec
//   dmg background JSON DIR       the background picture's path, or none
//   dmg templates                 the five templates, compact JSON
//   dmg preview ID OUT            the template's preview PNG written to OUT
//   png size FILE                 {width}x{height}
//   png pixel FILE X Y            R G B A, not premultiplied
#include <string>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/package/dmg/document.hpp"
#include "pl/package/dmg/layout.hpp"
#include "pl/package/dmg/settings.hpp"
#include "pl/package/dmg/templates.hpp"
#include "pl/package/raster/picture.hpp"
#include "pl/package/vendor.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/store.hpp"
#include "probe.hpp"

namespace {

namespace package = pl::package;
namespace dmg = pl::package::dmg;
namespace json = pl::json;
using package::DmgLayout;

int with_store(const std::function<int(const pl::store::Store&)>& f) {
  auto st = pl::store::Store::open(pl::store::default_root());
  if (!st) return probe::fail(st.error());
  return f(*st);
}

int run(std::string_view verb, probe::Args a) {
  auto layout_arg = [&](size_t i) { return json::from_text<DmgLayout>(a[i]); };
  if (verb == "default" && a.size() == 1) return probe::println(json::to_compact(DmgLayout::default_for(a[0])));
  if (verb == "read" && a.size() == 1) {
    auto l = layout_arg(0);
    return l ? probe::println(json::to_compact(*l)) : probe::fail(l.error());
  }
  if (verb == "validate" && a.size() == 1) {
    auto l = layout_arg(0);
    if (!l) return probe::fail(l.error());
    auto v = dmg::validate(*l);
    return v ? 0 : probe::fail(v.error());
  }
  if (verb == "equal" && a.size() == 2) {
    auto x = layout_arg(0);
    if (!x) return probe::fail(x.error());
    auto y = layout_arg(1);
    if (!y) return probe::fail(y.error());
    return probe::println(*x == *y ? "true" : "false");
  }
  if (verb == "layout" && a.size() == 1) {
    return with_store([&](const pl::store::Store& st) {
      auto l = dmg::layout_of(st, a[0]);
      return l ? probe::println(json::to_compact(*l)) : probe::fail(l.error());
    });
  }
  if (verb == "save" && a.size() == 2) {
    auto l = layout_arg(1);
    if (!l) return probe::fail(l.error());
    return with_store([&](const pl::store::Store& st) {
      auto saved = dmg::save_layout(st, a[0], *l);
      return saved ? 0 : probe::fail(saved.error());
    });
  }
  if (verb == "settings" && (a.size() == 2 || a.size() == 3)) {
    auto l = layout_arg(1);
    if (!l) return probe::fail(l.error());
    std::optional<std::filesystem::path> picture;
    if (a.size() == 3) picture = a[2];
    return probe::print(dmg::settings_text(a[0], *l, picture));
  }
  if (verb == "py" && a.size() == 1) return probe::println(dmg::py(a[0]));
  if (verb == "command") {
    if (auto dir = probe::option(a, "--vendor")) package::set_vendor_dir_for_tests(*dir);
    auto pos = probe::positional(a, {"--vendor"});
    if (pos.size() != 3) return probe::usage("dmg");
    return probe::println(json::to_compact(dmg::dmgbuild_command(pos[0], pos[1], pos[2])));
  }
  if (verb == "background" && a.size() == 2) {
    auto l = layout_arg(0);
    if (!l) return probe::fail(l.error());
    auto path = package::dmg_templates::render_background(*l, a[1]);
    if (!path) return probe::fail(path.error());
    return probe::println(*path ? pl::text::from_utf8_lossy((*path)->native()) : "none");
  }
  if (verb == "templates" && a.empty()) return probe::println(json::to_compact(package::dmg_templates::templates()));
  if (verb == "preview" && a.size() == 2) {
    auto png = package::dmg_templates::template_preview(a[0]);
    if (!png) return probe::fail(png.error());
    auto written = pl::store::write_atomic(a[1], *png);
    return written ? 0 : probe::fail(written.error());
  }
  return probe::usage("dmg");
}

int png(std::string_view verb, probe::Args a) {
  if (!((verb == "size" && a.size() == 1) || (verb == "pixel" && a.size() == 3))) return probe::usage("png");
  auto picture = package::raster::read_png(a[0]);
  if (!picture) return probe::fail(picture.error());
  if (verb == "size") return probe::println(fmt::format("{}x{}", picture->width(), picture->height()));
  auto x = pl::text::read_u64(a[1]), y = pl::text::read_u64(a[2]);
  if (!x || !y) return probe::usage("png");
  if (*x >= picture->width() || *y >= picture->height())
    return probe::fail(fmt::format("pixel {} {} is outside the {}x{} picture", *x, *y, picture->width(), picture->height()));
  auto p = picture->pixel(static_cast<uint32_t>(*x), static_cast<uint32_t>(*y));
  return probe::println(fmt::format("{} {} {} {}", p.r, p.g, p.b, p.a));
}

PL_PROBE_AREA("dmg", run,
              "dmg default NAME | dmg read JSON | dmg validate JSON | dmg equal A B | dmg layout PRODUCT_ID | "
              "dmg save PRODUCT_ID JSON | dmg settings APP JSON [PICTURE] | dmg py TEXT | "
              "dmg command SETTINGS VOLUME OUT [--vendor DIR] | dmg background JSON DIR | dmg templates | "
              "dmg preview ID OUT");
PL_PROBE_AREA("png", png, "png size FILE | png pixel FILE X Y");

}  // namespace
