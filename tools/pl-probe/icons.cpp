// pl-probe icons VERB ...: icon sets and store-image checks.
//   icons size FILE               {width}x{height}
//   icons set SRC OUT             the icon job (see in_job.hpp); prints the
//                                 job's lines, then the made paths as a
//                                 compact JSON array
//   icons opaque SRC DST          the picture laid onto white as 8-bit RGB
//   icons tile ICON DST           the 440 by 280 promotional tile
//   icons store STORE FILE...     the checks, a compact JSON array
//   icons sizes-text SIZE...      each SIZE as WxH; the joined text
#include <string>

#include <fmt/format.h>

#include "in_job.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/package/icons/icon_set.hpp"
#include "pl/package/icons/image_size.hpp"
#include "pl/package/icons/store_images.hpp"
#include "probe.hpp"

namespace {

namespace fs = std::filesystem;
namespace icons = pl::package::icons;

std::optional<icons::Size> size_arg(std::string_view text) {
  const size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto w = pl::text::read_u64(text.substr(0, x)), h = pl::text::read_u64(text.substr(x + 1));
  if (!w || !h || *w > UINT32_MAX || *h > UINT32_MAX) return std::nullopt;
  return icons::Size{static_cast<uint32_t>(*w), static_cast<uint32_t>(*h)};
}

int run(std::string_view verb, probe::Args a) {
  if (verb == "size" && a.size() == 1) {
    auto s = icons::image_size(a[0]);
    return s ? probe::println(fmt::format("{}x{}", s->width, s->height)) : probe::fail(s.error());
  }
  if (verb == "set") {
    auto pos = probe::job_args(a);
    if (pos.size() != 2) return probe::usage("icons");
    return probe::in_job("icons", a, "Make the icon set", [&](const pl::jobs::JobCtx& job) -> pl::Result<std::string> {
      pl::json::Array paths;
      for (const auto& p : PL_TRY(icons::icon_set(job, pos[0], pos[1])))
        paths.emplace_back(pl::text::from_utf8_lossy(p.native()));
      return pl::json::to_compact(pl::json::Value(std::move(paths)));
    });
  }
  if ((verb == "opaque" || verb == "tile") && a.size() == 2) {
    auto done = verb == "opaque" ? icons::write_opaque_rgb(a[0], a[1]) : icons::promo_tile(a[0], a[1]);
    return done ? 0 : probe::fail(done.error());
  }
  if (verb == "store" && !a.empty()) {
    const std::vector<fs::path> files(a.begin() + 1, a.end());
    return probe::println(pl::json::to_compact(icons::check_store_images(files, a[0])));
  }
  if (verb == "sizes-text") {
    std::vector<icons::Size> sizes;
    for (const auto& text : a) {
      auto s = size_arg(text);
      if (!s) return probe::usage("icons");
      sizes.push_back(*s);
    }
    return probe::println(icons::sizes_text(sizes));
  }
  return probe::usage("icons");
}

PL_PROBE_AREA("icons", run,
              "icons size FILE | icons set SRC OUT [--cancel-after-ms N] | icons opaque SRC DST | "
              "icons tile ICON DST | icons store STORE FILE... | icons sizes-text SIZE...");

}  // namespace
