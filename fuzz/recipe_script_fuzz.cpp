// Arbitrary bytes as a package.json script's text: the simple commands a
// build recipe reads from it. Nothing may crash or run away; no program is a
// variable setting, and the count stays bounded however deep `sh -c` texts nest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pl/library/recipe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto commands = pl::recipe::script_commands(text);
  if (commands.size() > 256) std::abort();
  for (const auto& c : commands) {
    // A leading NAME=value is a variable setting, never the program.
    const size_t eq = c.program.find('=');
    if (eq == std::string::npos || eq == 0 || (c.program[0] >= '0' && c.program[0] <= '9')) continue;
    bool name = true;
    for (size_t i = 0; i < eq; ++i) {
      const char ch = c.program[i];
      name = name && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_');
    }
    if (name) std::abort();
  }
  return 0;
}
