// Arbitrary bytes as a Makefile: its logical lines, variables and rules, and
// where its app and disk-image goals write, with every `include` answered by
// the same text again (a file that includes itself). Nothing may crash or run
// away; a goal's output is a pattern inside the Makefile's folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "../libs/pl-detect/src/stacks/makefile.hpp"

namespace make = pl::detect::stacks::make;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const make::Makefile m = make::parse(text, [&](const std::string&) { return std::optional<std::string>(text); });
  for (const auto& rule : m.rules)
    for (const auto& line : rule.recipe)
      if (line.empty()) std::abort();  // a recipe line that runs nothing is no command
  for (const char* goal : {"app", "app-universal", "dmg", "dmg-universal", "build", "all"}) {
    (void)make::has_rule(m, goal);
    for (const char* ending : {".app", ".dmg"})
      if (auto out = make::goal_output(m, goal, ending);
          out && (out->starts_with('/') || *out == ".." || out->starts_with("../") || out->find("/../") != std::string::npos))
        std::abort();
  }
  return 0;
}
