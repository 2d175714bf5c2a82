#pragma once
// The library's read-only views of the global document "settings". Other keys
// of that document belong to the desktop application and are passed over.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "pl/json/record.hpp"

namespace pl::store {
class Store;
}

namespace pl::settings {

// How many days of finished jobs opening the context keeps.
struct ActivityKeep {
  uint64_t activity_keep_days = 30;
};

// Build time limits in minutes; 0 turns a limit off.
struct BuildLimits {
  uint64_t build_idle_minutes = 15;
  uint64_t build_max_minutes = 60;
  friend bool operator==(const BuildLimits&, const BuildLimits&) = default;
};

// The limits builds use: the stored values, or 15 and 60 for both when there
// is no settings document or it does not read (never the half that parsed).
BuildLimits build_limits(const store::Store& store);
// The stored days, or 30 when there is no settings document or it does not read.
uint64_t activity_keep_days(const store::Store& store);

}  // namespace pl::settings

template <>
struct pl::json::Record<pl::settings::ActivityKeep> {
  static constexpr std::string_view name = "ActivityKeep";
  static constexpr auto fields =
      std::make_tuple(Field<&pl::settings::ActivityKeep::activity_keep_days>{"activity_keep_days", Need::Default});
};

template <>
struct pl::json::Record<pl::settings::BuildLimits> {
  static constexpr std::string_view name = "BuildLimits";
  static constexpr auto fields =
      std::make_tuple(Field<&pl::settings::BuildLimits::build_idle_minutes>{"build_idle_minutes", Need::Default},
                      Field<&pl::settings::BuildLimits::build_max_minutes>{"build_max_minutes", Need::Default});
};
