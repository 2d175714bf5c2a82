#pragma once
// How an agent opens on a product: in Terminal through its command-line
// program or as an app. For now only what the agent list needs: the kind of
// an agent's launch recipe.

#include <optional>
#include <string>
#include <string_view>

#include "pl/json/record.hpp"

namespace pl::agents::launch {

enum class LaunchKind { terminal, app };

// The launch recipe of one agent.
struct LaunchWay {
  LaunchKind kind = LaunchKind::terminal;
};

// The recipe of the agent with exactly this id; none yet for any agent.
std::optional<LaunchWay> way(std::string_view agent);

}  // namespace pl::agents::launch

template <>
struct pl::json::Enum<pl::agents::launch::LaunchKind> {
  static constexpr std::string_view names[] = {"terminal", "app"};
};
