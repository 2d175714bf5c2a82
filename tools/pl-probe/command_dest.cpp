// The own-command address check's waits as pl-probe takes them
// (command_dest.hpp).
#include "command_dest.hpp"

#include "pl/base/text.hpp"

namespace probe {

std::optional<pl::publish::command::Waits> waits_option(Args args, std::string_view name, bool& bad) {
  auto text = option(args, name);
  if (!text) return std::nullopt;
  pl::publish::command::Waits waits{};
  size_t i = 0;
  std::string_view rest = *text;
  while (i < waits.size()) {
    const size_t comma = rest.find(',');
    auto n = pl::text::read_u64(rest.substr(0, comma));
    if (!n || *n > (uint64_t{1} << 40)) break;
    waits[i++] = std::chrono::milliseconds(*n);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  bad = i != waits.size() || rest.find(',') != std::string_view::npos;
  return waits;
}

}  // namespace probe
