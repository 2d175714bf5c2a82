/*
 * Loads, saves, derives and serializes the ordered list of steps that ships a product. A stored
 * document wins; without one, default_scenario builds the list from the enabled targets, the
 * destinations and the hints. Steps enter through add, which drops repeats, so the order of first
 * insertion is the final order. In JSON a step is an object tagged with "step": the step_words
 * table, the alternatives of ScenarioStep::value and the cases of the read switch must all keep
 * the same order.
 */
#include "pl/release/scenario.hpp"

#include <algorithm>

#include "pl/json/json.hpp"
#include "pl/model/host.hpp"
#include "pl/store/store.hpp"

namespace pl::release::scenario {

using model::Platform;
using model::Stack;
using Step = ScenarioStep;

std::string_view ScenarioStep::word() const { return step_words[value.index()]; }

Result<Scenario> load_scenario(const store::Store& store, const model::Product& product,
                               const ScenarioHints& hints) {
  auto stored = PL_TRY(store.doc<Scenario>(product.id, doc_name));
  if (stored) return std::move(*stored);
  return default_scenario(product, hints);
}

Status save_scenario(const store::Store& store, std::string_view product_id, const Scenario& scenario) {
  return store.put_doc(product_id, doc_name, scenario);
}

namespace {

// A repeated step keeps its first place, so two macOS targets share one Sign step. The search is
// linear over the steps so far.
void add(std::vector<Step>& steps, Step step) {
  if (std::find(steps.begin(), steps.end(), step) == steps.end()) steps.push_back(std::move(step));
}

const std::string* setting(const model::DestinationConfig& d, std::string_view key) {
  auto it = d.settings.find(std::string(key));
  return it == d.settings.end() ? nullptr : &it->second;
}

// Calling an empty std::function throws, so a hint that was not set is tested first and counts as
// "no".
bool asked(const std::function<bool(const model::DestinationConfig&)>& fact, const model::DestinationConfig& d) {
  return fact && fact(d);
}

}  // namespace

Scenario default_scenario(const model::Product& product, const ScenarioHints& hints) {
  // These pointers lead into product.targets, which must not change while they are in use.
  std::vector<const model::Target*> enabled;
  for (const auto& t : product.targets)
    if (t.enabled) enabled.push_back(&t);

  std::vector<Step> steps;
  for (const auto* t : enabled) add(steps, Step::Build{t->id});
  // Packaging starts after all builds. A macOS target followed by an iOS one gives Sign, Package
  // dmg, Notarize if hinted, Package ipa.
  for (const auto* t : enabled) {
    switch (t->platform) {
      case Platform::mac_o_s:
        add(steps, Step::Sign{});
        add(steps, Step::Package{"dmg"});
        if (hints.notarize) add(steps, Step::Notarize{});
        break;
      case Platform::i_o_s:
      case Platform::i_pad_o_s: add(steps, Step::Package{"ipa"}); break;
      case Platform::android: add(steps, Step::Package{"aab"}); break;
      case Platform::browser_extension: add(steps, Step::Package{"crx-zip"}); break;
      // The format the packaging table puts first for a program on this machine.
      case Platform::cli: add(steps, Step::Package{model::this_host() == model::Host::mac ? "zip" : "tar.gz"}); break;
      case Platform::windows:
      case Platform::linux:
      case Platform::web:
      case Platform::api:
      case Platform::package: break;
    }
  }
  if (hints.ci_workflow) add(steps, Step::CiFiles{});
  add(steps, Step::Changelog{});

  // Feeds are planned only when at least one destination serves one.
  if (std::any_of(product.destinations.begin(), product.destinations.end(),
                  [&](const model::DestinationConfig& d) { return asked(hints.serves_feed, d); })) {
    for (const auto* t : enabled) {
      if (t->platform != Platform::mac_o_s) continue;
      if (t->stack == Stack::tauri) {
        // A Tauri target without an updater key gets no feed step; it does not fall back to
        // "sparkle".
        if (hints.updater_key) add(steps, Step::Feed{"tauri"});
      } else if (t->stack == Stack::electron) {
        add(steps, Step::Feed{"electron"});
      } else {
        add(steps, Step::Feed{"sparkle"});
      }
    }
  }

  const auto& dests = product.destinations;
  // A Publish step holds a position in product.destinations. Two passes keep the relative order
  // within each group: if only the second of three publishes last, the steps are 0, 2, 1.
  for (size_t i = 0; i < dests.size(); ++i)
    if (!asked(hints.publishes_last, dests[i])) add(steps, Step::Publish{i});
  for (size_t i = 0; i < dests.size(); ++i)
    if (asked(hints.publishes_last, dests[i])) add(steps, Step::Publish{i});

  for (const auto& d : dests) {
    // "site_url" counts only when there is no "url" at all.
    const std::string* url = setting(d, "url");
    if (url == nullptr) url = setting(d, "site_url");
    // Other values, such as a bare host name, get no check. Destinations with the same URL share
    // one.
    if (url != nullptr && (url->starts_with("https://") || url->starts_with("http://")))
      add(steps, Step::Check{*url});
  }

  return Scenario{fmt::format("Ship {}", product.name), std::move(steps)};
}

}  // namespace pl::release::scenario

namespace pl::json {

using release::scenario::ScenarioStep;
using release::scenario::step_words;

Status Codec<ScenarioStep>::read(In in, ScenarioStep& out) {
  size_t i = PL_TRY(read_union_tag(in, "step", step_words, "ScenarioStep"));
  In body = in.pinned_after();
  switch (i) {
    case 0: return read_tagged<ScenarioStep::Build>(body, out.value);
    case 1: return read_tagged<ScenarioStep::Package>(body, out.value);
    case 2: out.value = ScenarioStep::Sign{}; return ok();
    case 3: out.value = ScenarioStep::Notarize{}; return ok();
    case 4: out.value = ScenarioStep::CiFiles{}; return ok();
    case 5: out.value = ScenarioStep::Changelog{}; return ok();
    case 6: return read_tagged<ScenarioStep::Feed>(body, out.value);
    case 7: return read_tagged<ScenarioStep::Publish>(body, out.value);
    // Index 8 and anything above it lands here, so a word added to the table needs its own case.
    default: return read_tagged<ScenarioStep::Check>(body, out.value);
  }
}

void Codec<ScenarioStep>::write(Writer& w, const ScenarioStep& s) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // Alternatives without a record have nothing but the tag to store, which is why read
        // returns them without looking at the body.
        if constexpr (detail::HasRecord<V>) {
          write_tagged(w, "step", s.word(), v);
        } else {
          w.begin_object();
          w.key("step");
          w.string(s.word());
          w.end_object();
        }
      },
      s.value);
}

// Must give the same shape as write, since read has to accept both.
Value Codec<ScenarioStep>::to_value(const ScenarioStep& s) {
  return std::visit(
      [&](const auto& v) -> Value {
        using V = std::decay_t<decltype(v)>;
        if constexpr (detail::HasRecord<V>) {
          return tagged_to_value("step", s.word(), v);
        } else {
          Object o;
          o.set("step", Value(s.word()));
          return Value(std::move(o));
        }
      },
      s.value);
}

}  // namespace pl::json
