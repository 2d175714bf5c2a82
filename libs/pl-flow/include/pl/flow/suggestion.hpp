#pragma once
// A proposed destination and one thing a destination still needs: the records
// the destination suggestions hand to the readiness report, the command line,
// the MCP tools and the desktop.

#include <string>
#include <vector>

#include "pl/json/record.hpp"
#include "pl/model/product.hpp"

namespace pl::flow::destinations {

struct Suggestion {
  std::string kind;
  std::string label;  // the configuration's label, or the kind's display name
  std::string why;    // one sentence
  std::vector<std::string> needs;  // labels of what is still missing
  model::DestinationConfig config;  // as it would be added, channel stable
};

struct Need {
  std::string label;
  std::string kind;  // "tool", "secret" or "setting"
  std::string key;
  std::string how;
  // "{label} ({how})"
  std::string text() const { return label + " (" + how + ")"; }
};

}  // namespace pl::flow::destinations

template <>
struct pl::json::Record<pl::flow::destinations::Suggestion> {
  using T = pl::flow::destinations::Suggestion;
  static constexpr std::string_view name = "Suggestion";
  static constexpr auto fields = std::make_tuple(
      Field<&T::kind>{"kind", Need::Required}, Field<&T::label>{"label", Need::Default},
      Field<&T::why>{"why", Need::Default}, Field<&T::needs>{"needs", Need::Default},
      Field<&T::config>{"config", Need::Required});
};

template <>
struct pl::json::Record<pl::flow::destinations::Need> {
  using T = pl::flow::destinations::Need;
  static constexpr std::string_view name = "Need";
  static constexpr auto fields = std::make_tuple(
      Field<&T::label>{"label", Need::Default}, Field<&T::kind>{"kind", Need::Default},
      Field<&T::key>{"key", Need::Default}, Field<&T::how>{"how", Need::Default});
};
