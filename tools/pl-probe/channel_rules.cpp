// pl-probe channel prerelease|pre-word|effective|note|dist-tag|feed-name|older:
// the channel a publish really goes out on.
#include <fmt/format.h>

#include "pl/publish/channel.hpp"
#include "probe.hpp"

namespace {

namespace channel = pl::publish::channel;

int maybe(const std::optional<std::string>& text) { return text ? probe::println(*text) : 0; }

int run(std::string_view verb, probe::Args a) {
  if (verb == "prerelease" && a.size() == 1) return maybe(channel::prerelease(a[0]));
  if (verb == "pre-word" && a.size() == 1) return maybe(channel::pre_word(a[0]));
  if (verb == "feed-name" && a.size() == 2) return maybe(channel::channel_feed_name(a[0], a[1]));
  if (verb == "older" && !a.empty())
    return probe::println(
        channel::is_older_than_newest(a[0], std::vector<std::string>(a.begin() + 1, a.end())) ? "true" : "false");
  if ((verb == "effective" || verb == "note" || verb == "dist-tag") && a.size() == 2) {
    auto c = pl::model::channel_from_name(a[0]);
    if (!c) return probe::fail(fmt::format("unknown channel `{}`: stable, beta or alpha", a[0]));
    if (verb == "effective") return probe::println(pl::model::name(channel::effective(*c, a[1])));
    if (verb == "note") return maybe(channel::note(*c, a[1]));
    return probe::println(channel::dist_tag(*c, a[1]));
  }
  return probe::usage("channel");
}

PL_PROBE_VERBS("channel", "prerelease pre-word effective note dist-tag feed-name older", run,
               "prerelease VERSION | pre-word VERSION | effective CHANNEL VERSION | note CHANNEL VERSION | "
               "dist-tag CHANNEL VERSION | feed-name FILE WORD | older VERSION [PUBLISHED...]");

}  // namespace
