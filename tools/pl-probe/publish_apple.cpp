// pl-probe apple VERB ...: the App Store Connect helpers no command reaches
// yet; and dest fill CONFIG ARTIFACTS: a kind's fill_from_build.
#include <fmt/format.h>

#include "pl/base/unicode.hpp"
#include "pl/json/json.hpp"
#include "pl/model/artifact.hpp"
#include "pl/publish/kinds/apple.hpp"
#include "pl/publish/kinds/apple_api.hpp"
#include "pl/publish/registry.hpp"
#include "probe.hpp"

namespace {

namespace apple = pl::publish::apple;
namespace json = pl::json;

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {});
  if (p.size() != 1) return probe::usage("apple");
  if (verb == "setup-steps") return probe::println(apple::to_json(apple::setup_steps(p[0])));
  if (verb == "platform") {
    auto platform = apple::asc_platform(p[0]);
    return platform ? probe::println(*platform) : probe::fail(platform.error());
  }
  if (verb == "altool-failure") {
    auto reason = apple::altool_failure(p[0]);
    return reason ? probe::println(*reason) : 0;
  }
  if (verb == "whats-new") {
    auto text = apple::whats_new(p[0]);
    if (!text) return probe::println("none");
    return probe::println(fmt::format("{} {}", text->cut ? "cut" : "whole", pl::text::char_count(text->text)));
  }
  return probe::usage("apple");
}

PL_PROBE_AREA("apple", run,
              "setup-steps KIND | platform WORD | altool-failure TEXT | whats-new TEXT");

int fill(std::string_view, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {});
  if (p.size() != 2) return probe::usage("dest");
  auto config = json::from_text<pl::model::DestinationConfig>(p[0]);
  if (!config) return probe::fail(config.error());
  auto built = json::from_text<std::vector<pl::model::Artifact>>(p[1]);
  if (!built) return probe::fail(built.error());
  auto kind = pl::publish::registry::destination(config->kind);
  if (!kind) return probe::fail(fmt::format("no destination kind \"{}\"", config->kind));
  kind->fill_from_build(*config, *built);
  return probe::println(json::to_compact(*config));
}

PL_PROBE_VERBS("dest", "fill", fill, "fill CONFIG ARTIFACTS");

}  // namespace
