#pragma once
// The own-command address check's waits as pl-probe takes them.
#include <optional>
#include <string_view>

#include "pl/publish/kinds/command.hpp"
#include "probe.hpp"

namespace probe {

// `--NAME A,B,C,D`: the four waits in milliseconds; none when the option is
// absent; `bad` set when its value is not four such numbers.
std::optional<pl::publish::command::Waits> waits_option(Args args, std::string_view name, bool& bad);

}  // namespace probe
