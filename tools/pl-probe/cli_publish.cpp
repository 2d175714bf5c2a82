// pl-probe cli publish-inputs|resolve-destination|parse-settings: what the
// publish command settles before it files (the first two from the flow library), on the store at PORTLARK_HOME;
// and jobs record-package, a finished packaging job of the form real ones leave.
#include <fmt/format.h>

#include "pl/cli/helpers.hpp"
#include "pl/flow/publish.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;

int cli(std::string_view verb, probe::Args a) {
  if (verb == "parse-settings") {
    const auto sets = probe::positional(a, {"--repo"});
    auto settings = pl::cli::parse_settings(probe::option(a, "--repo"), sets);
    if (!settings) return probe::fail(settings.error());
    json::Object o;
    for (const auto& [key, value] : *settings) o[key] = value;
    o.sort_keys();
    return probe::println(json::to_compact(json::Value(std::move(o))));
  }
  const auto p = probe::positional(a, {});
  const bool inputs = verb == "publish-inputs" && (p.size() == 1 || p.size() == 2);
  if (!inputs && !(verb == "resolve-destination" && p.size() == 2)) return probe::usage("cli");
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  auto product = ctx->store.product(p[0]);
  if (!product) return probe::fail(product.error());
  if (!inputs) {
    auto index = pl::cli::resolve_destination_on(*product, p[1], probe::flag(a, "--agent"));
    return index ? probe::println(std::to_string(*index)) : probe::fail(index.error());
  }
  auto got = pl::flow::publish::publish_inputs(*ctx, *product, p.size() == 2 ? std::optional(p[1]) : std::nullopt);
  if (!got) return probe::fail(got.error());
  json::Array files;
  for (const auto& f : got->files) files.push_back(f.path.string());
  return probe::println(fmt::format(R"({{"version":{},"files":{},"notes":{}}})",
                                    json::to_compact(json::Value(got->version)),
                                    json::to_compact(json::Value(std::move(files))),
                                    json::to_compact(json::Value(got->notes))));
}

// A succeeded packaging job of the product whose data names the version.
int record_package(std::string_view, probe::Args a) {
  if (a.size() != 3) return probe::usage("jobs");
  auto artifacts = json::from_text<std::vector<pl::model::Artifact>>(a[2]);
  if (!artifacts) return probe::fail(artifacts.error());
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  json::Value data = json::Value::object({{"version", a[1]}});
  auto record = ctx->jobs->spawn_with(a[0], pl::jobs::JobKind::package, "Package", false, data,
                                      [files = std::move(*artifacts), data](pl::jobs::JobCtx) {
                                        return pl::Result<pl::jobs::JobOutput>(
                                            pl::jobs::JobOutput{"Packaged", files, data});
                                      });
  if (!record) return probe::fail(record.error());
  if (!ctx->jobs->wait(record->id)) return probe::fail(fmt::format("job {} has not ended.", record->id));
  return probe::println(record->id);
}

PL_PROBE_VERBS("cli", "publish-inputs resolve-destination parse-settings", cli,
               "cli publish-inputs PRODUCT_ID [VERSION] | cli resolve-destination PRODUCT_ID TEXT [--agent] | "
               "cli parse-settings [--repo R] [SET...]");
PL_PROBE_VERBS("jobs", "record-package", record_package, "jobs record-package PRODUCT_ID VERSION ARTIFACTS_JSON");

}  // namespace
