/*
 * Both getters read the one "settings" document, each through a type of its own, and fall back to
 * that type's defaults when the read fails or yields nothing.
 */
#include "pl/store/settings.hpp"

#include "pl/json/codec.hpp"
#include "pl/store/store.hpp"

namespace pl::settings {

BuildLimits build_limits(const store::Store& store) {
  auto r = store.global_or_defaults<BuildLimits>("settings");
  return r && *r ? **r : BuildLimits{};
}

uint64_t activity_keep_days(const store::Store& store) {
  auto r = store.global_or_defaults<ActivityKeep>("settings");
  return r && *r ? (*r)->activity_keep_days : ActivityKeep{}.activity_keep_days;
}

}  // namespace pl::settings
