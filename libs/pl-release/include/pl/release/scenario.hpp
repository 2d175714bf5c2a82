#pragma once
// A product's Ship scenario: the ordered steps one Ship run carries out, its
// JSON form, its storage as the product document "scenario", and the default
// worked out from the product while none is stored.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/model/product.hpp"

namespace pl::store {
class Store;
}

namespace pl::release::scenario {

// One Ship step, tagged by "step" in JSON.
struct ScenarioStep {
  struct Build {
    std::string target;  // the target's id
    friend bool operator==(const Build&, const Build&) = default;
  };
  struct Package {
    std::string format;  // a packaging format id: "dmg", "ipa", "aab", ...
    friend bool operator==(const Package&, const Package&) = default;
  };
  struct Sign {
    friend bool operator==(const Sign&, const Sign&) = default;
  };
  struct Notarize {
    friend bool operator==(const Notarize&, const Notarize&) = default;
  };
  struct CiFiles {
    friend bool operator==(const CiFiles&, const CiFiles&) = default;
  };
  struct Changelog {
    friend bool operator==(const Changelog&, const Changelog&) = default;
  };
  struct Feed {
    std::string kind;  // "sparkle", "tauri" or "electron"
    friend bool operator==(const Feed&, const Feed&) = default;
  };
  struct Publish {
    uint64_t destination = 0;  // position in the product's destinations, from 0
    friend bool operator==(const Publish&, const Publish&) = default;
  };
  struct Check {
    std::string url;
    friend bool operator==(const Check&, const Check&) = default;
  };
  using Value = std::variant<Build, Package, Sign, Notarize, CiFiles, Changelog, Feed, Publish, Check>;
  Value value;

  ScenarioStep() : value(Changelog{}) {}
  template <class V>
    requires std::is_constructible_v<Value, V&&> && (!std::is_same_v<std::remove_cvref_t<V>, ScenarioStep>)
  ScenarioStep(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit, so lists of steps read plainly

  // The "step" word of this variant.
  std::string_view word() const;
  template <class V>
  const V* as() const {
    return std::get_if<V>(&value);
  }
  // Same variant and equal field (texts byte for byte, positions as numbers).
  friend bool operator==(const ScenarioStep&, const ScenarioStep&) = default;
};

// The "step" words in variant order.
inline constexpr std::string_view step_words[] = {"build",      "package",   "sign", "notarize", "ci_files",
                                                  "changelog", "feed",      "publish", "check"};

struct Scenario {
  std::string name;
  std::vector<ScenarioStep> steps;  // in the order they run
  friend bool operator==(const Scenario&, const Scenario&) = default;
};

// Facts about the product only the caller can tell.
struct ScenarioHints {
  bool notarize = false;     // Developer ID signing with notarization is set up
  bool updater_key = false;  // the Tauri configuration names an updater public key
  bool ci_workflow = false;  // the generated CI workflow file is in the project
  // What a destination's kind says of itself (the kinds live above this
  // library): whether it serves the update feed, and whether it publishes
  // after every other destination. Unset: none does.
  std::function<bool(const model::DestinationConfig&)> serves_feed = nullptr;
  std::function<bool(const model::DestinationConfig&)> publishes_last = nullptr;
};

// The product document that holds the scenario.
inline constexpr std::string_view doc_name = "scenario";

// The stored scenario exactly as stored; the default while none is stored
// (worked out anew each time, never stored by this call).
Result<Scenario> load_scenario(const store::Store& store, const model::Product& product,
                               const ScenarioHints& hints);
// Replaces the product's "scenario" document; nothing is checked.
Status save_scenario(const store::Store& store, std::string_view product_id, const Scenario& scenario);
// The steps the product's targets, destinations and the hints call for, each
// distinct step once. Reads nothing but the product.
Scenario default_scenario(const model::Product& product, const ScenarioHints& hints);

}  // namespace pl::release::scenario

namespace pl::release {
using scenario::default_scenario;
using scenario::load_scenario;
using scenario::save_scenario;
using scenario::Scenario;
using scenario::ScenarioHints;
using scenario::ScenarioStep;
}  // namespace pl::release

template <>
struct pl::json::Record<pl::release::scenario::ScenarioStep::Build> {
  using T = pl::release::scenario::ScenarioStep::Build;
  static constexpr std::string_view name = "ScenarioStep::Build";
  static constexpr auto fields = std::make_tuple(Field<&T::target>{"target", Need::Required});
};
template <>
struct pl::json::Record<pl::release::scenario::ScenarioStep::Package> {
  using T = pl::release::scenario::ScenarioStep::Package;
  static constexpr std::string_view name = "ScenarioStep::Package";
  static constexpr auto fields = std::make_tuple(Field<&T::format>{"format", Need::Required});
};
template <>
struct pl::json::Record<pl::release::scenario::ScenarioStep::Feed> {
  using T = pl::release::scenario::ScenarioStep::Feed;
  static constexpr std::string_view name = "ScenarioStep::Feed";
  static constexpr auto fields = std::make_tuple(Field<&T::kind>{"kind", Need::Required});
};
template <>
struct pl::json::Record<pl::release::scenario::ScenarioStep::Publish> {
  using T = pl::release::scenario::ScenarioStep::Publish;
  static constexpr std::string_view name = "ScenarioStep::Publish";
  static constexpr auto fields = std::make_tuple(Field<&T::destination>{"destination", Need::Required});
};
template <>
struct pl::json::Record<pl::release::scenario::ScenarioStep::Check> {
  using T = pl::release::scenario::ScenarioStep::Check;
  static constexpr std::string_view name = "ScenarioStep::Check";
  static constexpr auto fields = std::make_tuple(Field<&T::url>{"url", Need::Required});
};

template <>
struct pl::json::Codec<pl::release::scenario::ScenarioStep> {
  static Status read(In in, pl::release::scenario::ScenarioStep& out);
  static void write(Writer& w, const pl::release::scenario::ScenarioStep& s);
  static Value to_value(const pl::release::scenario::ScenarioStep& s);
};

template <>
struct pl::json::Record<pl::release::scenario::Scenario> {
  using T = pl::release::scenario::Scenario;
  static constexpr std::string_view name = "Scenario";
  static constexpr auto fields =
      std::make_tuple(Field<&T::name>{"name", Need::Required}, Field<&T::steps>{"steps", Need::Required});
};
