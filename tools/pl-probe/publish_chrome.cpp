// pl-probe chrome VERB ...: the Chrome Web Store helpers no command reaches
// yet, on a PublishInput read from the file INPUT.
#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/chrome.hpp"
#include "probe.hpp"

namespace {

namespace chrome = pl::publish::chrome;
namespace json = pl::json;

pl::Result<pl::publish::PublishInput> input(const std::string& file) {
  auto text = PL_TRY(pl::fsx::read_all(file));
  return json::from_text<pl::publish::PublishInput>(text);
}

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {});
  if (verb == "versions" && p.size() == 1) {
    auto status = json::parse_value(p[0]);
    if (!status) return probe::fail(status.error());
    for (const auto& v : chrome::versions_in(*status)) probe::println(v);
    return 0;
  }
  if (verb == "jwt" && p.size() == 3) {
    auto key = pl::fsx::read_all(p[0]);
    if (!key) return probe::fail(key.error());
    auto now = pl::text::read_u64(p[2]);
    if (!now) return probe::usage("chrome");
    auto jwt = chrome::service_account_jwt(*key, p[1], *now);
    return jwt ? probe::println(*jwt) : probe::fail(jwt.error());
  }
  if ((verb == "publish-body" || verb == "item") && p.size() == 1) {
    auto in = input(p[0]);
    if (!in) return probe::fail(in.error());
    if (verb == "publish-body") return probe::println(json::to_compact(chrome::publish_body(*in)));
    auto item = chrome::item_id(*in);
    return item ? probe::println(*item) : probe::fail(item.error());
  }
  return probe::usage("chrome");
}

PL_PROBE_AREA("chrome", run, "publish-body INPUT | item INPUT | versions STATUS_JSON | jwt KEY_FILE TOKEN_URL NOW");

}  // namespace
