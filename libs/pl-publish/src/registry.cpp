/*
 * Turns a fixed table of factories, plus a locked list that can grow at run time, into destination
 * objects and their descriptions. Lookups and full listings go through one merged factory list and
 * build new objects on each call, so callers share no instance. The descriptions of the table's
 * own kinds are gathered once and kept for the life of the process.
 */
#include "pl/publish/registry.hpp"

#include <algorithm>
#include <array>

#include "pl/base/locked.hpp"
#include "pl/publish/kinds/announce.hpp"
#include "pl/publish/kinds/apple.hpp"
#include "pl/publish/kinds/bucket_dest.hpp"
#include "pl/publish/kinds/chrome.hpp"
#include "pl/publish/kinds/cloudflare.hpp"
#include "pl/publish/kinds/command.hpp"
#include "pl/publish/kinds/crates_io.hpp"
#include "pl/publish/kinds/docker.hpp"
#include "pl/publish/kinds/edge.hpp"
#include "pl/publish/kinds/firefox.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/publish/kinds/gitlab.hpp"
#include "pl/publish/kinds/google_play.hpp"
#include "pl/publish/kinds/homebrew.hpp"
#include "pl/publish/kinds/microsoft.hpp"
#include "pl/publish/kinds/netlify.hpp"
#include "pl/publish/kinds/npm.hpp"
#include "pl/publish/kinds/pypi.hpp"
#include "pl/publish/kinds/scoop.hpp"
#include "pl/publish/kinds/server.hpp"
#include "pl/publish/kinds/this_mac.hpp"
#include "pl/publish/kinds/vercel.hpp"
#include "pl/publish/kinds/winget.hpp"

namespace pl::publish::registry {

namespace {

struct Slot {
  std::string_view kind;
  Factory make;  // empty until the kind is built
};

// The catalogue order. The three Apple kinds share one type with a
// one-byte variant, each slot with a factory of its own.
// clang-format off
constexpr std::array<Slot, 25> kSlots = {{
    {"github-releases", &github::make},
    {"gitlab-releases", &gitlab::make},
    {"vercel", &vercel::make},
    {"netlify", &netlify::make},
    {"cloudflare", &cloudflare::make},
    {"npm", &npm::make},
    {"crates-io", &crates_io::make},
    {"pypi", &pypi::make},
    {"homebrew", &homebrew::make},
    {"scoop", &scoop::make},
    {"winget", &winget::make},
    {"docker", &docker::make},
    {"server", &server::make},
    {"bucket", &bucket::make},
    {"command", &command::make},
    {"this-mac", &this_mac::make},
    {"firefox", &firefox::make},
    {"chrome-web-store", &chrome::make},
    {"edge-addons", &edge::make},
    {"app-store", &apple::make_app_store},
    {"testflight", &apple::make_testflight},
    {"mac-app-store", &apple::make_mac_app_store},
    {"google-play", &google_play::make},
    {"microsoft-store", &microsoft::make},
    {"announce", &announce::make},
}};
// clang-format on

Locked<std::vector<Factory>>& appended() {
  // Allocated once and never freed, so the list stays usable even while other statics are being
  // destroyed at exit.
  static auto* v = new Locked<std::vector<Factory>>();
  return *v;
}

// Returns a copy, table entries first and appended ones after them in the order they were added,
// so the factories are called after the locked access has ended.
std::vector<Factory> factories() {
  std::vector<Factory> out;
  for (const Slot& s : kSlots)
    if (s.make) out.push_back(s.make);
  // A poisoned list only loses the test kinds; the built ones stay.
  (void)appended().with([&](std::vector<Factory>& v) { out.insert(out.end(), v.begin(), v.end()); });
  return out;
}

}  // namespace

std::vector<std::unique_ptr<Destination>> destinations() {
  std::vector<std::unique_ptr<Destination>> out;
  for (Factory make : factories()) out.push_back(make());
  return out;
}

// Compares with the kind each new object reports in info(), not with the slot's name. The first
// match wins, so an appended factory that reports a table kind never replaces it. An unknown kind
// gives nullptr, which callers must check.
std::unique_ptr<Destination> destination(std::string_view kind) {
  for (Factory make : factories()) {
    auto d = make();
    if (d->info().kind == kind) return d;
  }
  return nullptr;
}

std::vector<DestinationInfo> all() {
  std::vector<DestinationInfo> out;
  for (const auto& d : destinations()) out.push_back(d->info());
  return out;
}

// Leaves out appended kinds, unlike all(). The sends_once and keeps_tag checks of the publish code
// read this list, so a kind known only through append counts as neither.
const std::vector<DestinationInfo>& built() {
  static const auto* infos = [] {
    auto* out = new std::vector<DestinationInfo>();
    for (const Slot& s : kSlots)
      if (s.make) out->push_back(s.make()->info());
    return out;
  }();
  return *infos;
}

namespace hook {
void append(Factory make) {
  (void)appended().with([&](std::vector<Factory>& v) {
    // Adding the same factory twice keeps one entry; otherwise destinations() and all() would list
    // its kind twice.
    if (std::find(v.begin(), v.end(), make) == v.end()) v.push_back(make);
  });
}
}  // namespace hook

}  // namespace pl::publish::registry
