// pl-probe play VERB ... and edge operation-id: the Google Play and Edge
// Add-ons helpers no command reaches yet; INPUT is a PublishInput file.
#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/edge.hpp"
#include "pl/publish/kinds/google_play.hpp"
#include "probe.hpp"

namespace {

namespace play = pl::publish::google_play;

int play_verbs(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {});
  if (p.size() != 1) return probe::usage("play");
  if (verb == "notes") {
    auto notes = play::release_notes(p[0]);
    return notes ? probe::println(*notes) : 0;
  }
  auto text = pl::fsx::read_all(p[0]);
  if (!text) return probe::fail(text.error());
  auto in = pl::json::from_text<pl::publish::PublishInput>(*text);
  if (!in) return probe::fail(in.error());
  if (verb == "track") return probe::println(play::track(*in));
  if (verb == "rollout") {
    auto share = play::rollout(*in);
    if (!share) return probe::fail(share.error());
    return *share ? probe::println(**share) : 0;
  }
  return probe::usage("play");
}

PL_PROBE_AREA("play", play_verbs, "rollout INPUT | track INPUT | notes TEXT");

int edge_verbs(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {});
  if (verb != "operation-id" || p.size() != 1) return probe::usage("edge");
  auto id = pl::publish::edge::operation_id({{"Location", p[0]}});
  return probe::println(id ? *id : "none");
}

PL_PROBE_AREA("edge", edge_verbs, "operation-id LOCATION");

}  // namespace
