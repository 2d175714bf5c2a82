#pragma once
// The release screen's look-ups that several commands share: a saved
// release by its exact version text, the plan of going back to one, and the
// versions each kind of bump would give.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/json/record.hpp"
#include "pl/release/history.hpp"
#include "pl/release/semver.hpp"

namespace pl::store {
class Store;
}

namespace pl::desktop::cmd_release {

// The saved release whose version equals `version` exactly (1.2.0 and v1.2.0
// differ), or "There is no release {version}.".
std::expected<release::Release, std::string> find_release(const store::Store& store, std::string_view product_id,
                                                          std::string_view version);

// The plan of rolling the product back from its current release to the saved
// release `to`, without filing anything; the page's sentence when there is
// no such product or release.
std::expected<approvals::Plan, std::string> rollback_preview_of(const store::Store& store,
                                                                std::string_view product_id, std::string_view to);

// One way up from the current version, as the release screen offers it.
struct BumpOption {
  release::Bump bump;
  std::string id;  // "patch", "minor", "major", "beta" or "alpha"
  model::Channel channel = model::Channel::stable;
  std::string version;  // what the bump gives
};

// The five bumps of `base` in the order patch, minor, major, beta, alpha; the
// first bump's error (for a base that is no version, the parse sentence).
std::expected<std::vector<BumpOption>, std::string> bump_options(std::string_view base);

}  // namespace pl::desktop::cmd_release

template <>
struct pl::json::Record<pl::desktop::cmd_release::BumpOption> {
  using T = pl::desktop::cmd_release::BumpOption;
  static constexpr std::string_view name = "BumpOption";
  static constexpr auto fields =
      std::make_tuple(Field<&T::bump>{"bump", Need::Required}, Field<&T::id>{"id", Need::Required},
                      Field<&T::channel>{"channel", Need::Required}, Field<&T::version>{"version", Need::Required});
};
