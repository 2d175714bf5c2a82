#include "pl/publish/registry.hpp"

#include <algorithm>
#include <array>

#include "pl/base/locked.hpp"
#include "pl/publish/kinds/cloudflare.hpp"
#include "pl/publish/kinds/command.hpp"
#include "pl/publish/kinds/docker.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/publish/kinds/gitlab.hpp"
#include "pl/publish/kinds/homebrew.hpp"
#include "pl/publish/kinds/netlify.hpp"
#include "pl/publish/kinds/npm.hpp"
#include "pl/publish/kinds/pypi.hpp"
#include "pl/publish/kinds/scoop.hpp"
#include "pl/publish/kinds/this_mac.hpp"
#include "pl/publish/kinds/vercel.hpp"
#include "pl/publish/kinds/winget.hpp"

namespace pl::publish::registry {

namespace {

struct Slot {
  std::string_view kind;
  Factory make;  // empty until the kind is built
};

// The catalogue order. The three Apple kinds will share one type with a
// one-byte variant, each slot with a factory of its own.
// clang-format off
constexpr std::array<Slot, 25> kSlots = {{
    {"github-releases", &github::make},
    {"gitlab-releases", &gitlab::make},
    {"vercel", &vercel::make},
    {"netlify", &netlify::make},
    {"cloudflare", &cloudflare::make},
    {"npm", &npm::make},
    {"crates-io", nullptr},
    {"pypi", &pypi::make},
    {"homebrew", &homebrew::make},
    {"scoop", &scoop::make},
    {"winget", &winget::make},
    {"docker", &docker::make},
    {"server", nullptr},
    {"bucket", nullptr},
    {"command", &command::make},
    {"this-mac", &this_mac::make},
    {"firefox", nullptr},
    {"chrome-web-store", nullptr},
    {"edge-addons", nullptr},
    {"app-store", nullptr},
    {"testflight", nullptr},
    {"mac-app-store", nullptr},
    {"google-play", nullptr},
    {"microsoft-store", nullptr},
    {"announce", nullptr},
}};
// clang-format on

Locked<std::vector<Factory>>& appended() {
  static auto* v = new Locked<std::vector<Factory>>();
  return *v;
}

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

namespace hook {
void append(Factory make) {
  (void)appended().with([&](std::vector<Factory>& v) {
    if (std::find(v.begin(), v.end(), make) == v.end()) v.push_back(make);
  });
}
}  // namespace hook

}  // namespace pl::publish::registry
