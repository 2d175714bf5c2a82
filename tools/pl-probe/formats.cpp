// pl-probe formats VERB ...: the format table and the package formats' shared rules.
//   formats manifest DIR              the JSON of DIR's manifest.json (null when unreadable)
//   formats table PRODUCT             the rows for a product record (JSON), as a compact array
//   formats unknown PRODUCT ID        why the product has no format ID
//   formats safe-name TEXT            TEXT made safe as a file name
//   formats base NAME VERSION         the file base of a name and a version
//   formats out-dir PRODUCT           where the product's packages go
//   formats expected-app PRODUCT      where the built macOS app is expected
//   formats extension-dir DIR         the folder holding the extension's manifest
//   formats export-options METHOD [TEAM]   the export-options property list
//   formats is-website PRODUCT        true or false
#include <optional>
#include <string>

#include "pl/json/json.hpp"
#include "pl/package/formats.hpp"
#include "probe.hpp"

namespace {

namespace formats = pl::package::formats;

int with_product(const std::string& text, const auto& then) {
  auto product = pl::json::from_text<pl::model::Product>(text);
  if (!product) return probe::fail(product.error());
  return then(*product);
}

int run(std::string_view verb, probe::Args a) {
  using Product = pl::model::Product;
  if (verb == "manifest" && a.size() == 1)
    return probe::println(pl::json::to_compact(formats::manifest_of(a[0])));
  if (verb == "table" && a.size() == 1)
    return with_product(a[0], [](const Product& p) {
      return probe::println(pl::json::to_compact(formats::formats_for(p)));
    });
  if (verb == "unknown" && a.size() == 2)
    return with_product(a[0], [&](const Product& p) {
      return probe::println(formats::unknown_format_message(p, a[1]));
    });
  if (verb == "out-dir" && a.size() == 1)
    return with_product(a[0], [](const Product& p) { return probe::println(formats::default_out_dir(p).string()); });
  if (verb == "expected-app" && a.size() == 1)
    return with_product(a[0], [](const Product& p) { return probe::println(formats::expected_app(p).string()); });
  if (verb == "is-website" && a.size() == 1)
    return with_product(a[0], [](const Product& p) { return probe::println(formats::is_website(p) ? "true" : "false"); });
  if (verb == "safe-name" && a.size() == 1) return probe::println(formats::safe_file_name(a[0]));
  if (verb == "base" && a.size() == 2) return probe::println(formats::file_base_for(a[0], a[1]));
  if (verb == "extension-dir" && a.size() == 1) return probe::println(formats::extension_dir(a[0]).string());
  if (verb == "export-options" && (a.size() == 1 || a.size() == 2)) {
    std::optional<std::string> team;
    if (a.size() == 2) team = a[1];
    return probe::print(formats::export_options_plist(a[0], team));
  }
  return probe::usage("formats");
}

PL_PROBE_AREA("formats", run,
              "formats manifest DIR | formats table PRODUCT | formats unknown PRODUCT ID | formats safe-name TEXT | "
              "formats base NAME VERSION | formats out-dir PRODUCT | formats expected-app PRODUCT | "
              "formats extension-dir DIR | formats export-options METHOD [TEAM] | formats is-website PRODUCT");

}  // namespace
