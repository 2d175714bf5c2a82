// pl-probe health VERB ...: address checks and live feed checks.
// `--limit-ms N` sets the time limit of each request (default 5000);
// `--ca FILE` and `--base SERVICE=URL` may also stand here, as before the area.
#include <chrono>

#include "pl/json/json.hpp"
#include "pl/release/feed_check.hpp"
#include "pl/release/health.hpp"
#include "probe.hpp"

namespace {

namespace health = pl::release::health;
namespace feed_check = pl::release::feed_check;

int run(std::string_view verb, probe::Args a) {
  if (!probe::apply_web_options(a)) return probe::usage("health");
  auto pos = probe::positional(a, {"--limit-ms", "--ca", "--base"});
  if (pos.size() != 1) return probe::usage("health");
  const std::string& arg = pos[0];

  std::chrono::milliseconds limit = health::kLimit;
  if (auto ms = probe::option(a, "--limit-ms")) {
    try {
      limit = std::chrono::milliseconds(std::stoll(*ms));
    } catch (const std::exception&) {
      return probe::usage("health");
    }
  }

  if (verb == "check-url") return probe::println(pl::json::to_compact(health::check_url(arg, limit)));
  if (verb == "fetch") {
    auto f = health::fetch(arg, limit);
    probe::println(pl::json::to_compact(f.check));
    if (f.body) probe::print(*f.body);
    return 0;
  }
  if (verb == "read-feed") {
    auto feed = health::read_feed(arg, limit);
    switch (feed.kind) {
      case health::FeedText::Kind::text: return probe::print(feed.text);
      case health::FeedText::Kind::no_feed: return probe::println("no feed");
      case health::FeedText::Kind::failed: return probe::println("failed: " + feed.text);
    }
  }
  if (verb == "appcast") return probe::println(pl::json::to_compact(feed_check::check_appcast(arg, limit)));
  if (verb == "tauri") return probe::println(pl::json::to_compact(feed_check::check_tauri_feed(arg, limit)));
  if (verb == "is-ed25519") return probe::println(feed_check::is_ed25519_signature(arg) ? "true" : "false");
  if (verb == "is-minisign") return probe::println(feed_check::is_minisign_signature(arg) ? "true" : "false");
  return probe::usage("health");
}

PL_PROBE_AREA("health", run,
              "health check-url|fetch|read-feed|appcast|tauri URL [--limit-ms N] [--ca FILE] [--base SERVICE=URL]\n"
              "       health is-ed25519|is-minisign TEXT");

}  // namespace
