// `portlark tools`: the programs Portlark uses and whether they are installed.
#include <fmt/format.h>

#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/model/host.hpp"
#include "pl/tools/known.hpp"

#include "handlers.hpp"
#include "pl/json/codec.hpp"

namespace pl::cli {

Result<int> tools_command(Context&, const Invocation& inv) {
  const auto statuses = tools::all_statuses();
  if (inv.args().flag("json")) {
    print_json(statuses);
    return 0;
  }
  std::string out;
  for (const auto& s : statuses) {
    if (s.path)
      out += fmt::format("{:<14} {}\n", s.name, s.version.value_or("installed"));
    else if (model::only_on_macos(s.name))  // no install brings it here
      out += fmt::format("{:<14} comes only with macOS ({}). {}\n", s.name, s.used_for, s.install_hint);
    else
      out += fmt::format("{:<14} missing ({}): {}\n", s.name, s.used_for, s.install_hint);
  }
  sink::out(out);
  return 0;
}

}  // namespace pl::cli
