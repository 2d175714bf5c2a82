#pragma once
// `--by app|cli|mcp`: who a verb acts for, "cli" when the option is absent.

#include "pl/approvals/record.hpp"
#include "pl/json/json.hpp"
#include "probe.hpp"

namespace probe {

inline pl::Result<pl::approvals::Requester> requester(Args args) {
  return pl::json::from_value<pl::approvals::Requester>(pl::json::Value(option(args, "--by").value_or("cli")));
}

}  // namespace probe
