// libFuzzer target: output patterns through the glob matcher's checker and its
// text matching. The input is a pattern, a NUL byte and a path. Any text,
// escaped, must compile and match itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pl/build/glob.hpp"
#include "pl/detect/stacks/helpers.hpp"

namespace glob = pl::build::glob;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto nul = input.find('\0');
  std::string_view pattern = input.substr(0, nul);
  std::string_view path = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  if (auto p = glob::compile(pattern)) (void)p->matches(path);
  else (void)p.error().display();
  auto literal = glob::compile(pl::detect::stacks::glob_escape(path));
  if (!literal || !literal->matches(path)) std::abort();
  return 0;
}
