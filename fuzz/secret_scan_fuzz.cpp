// libFuzzer target: arbitrary bytes of a site's file through the secret scan,
// as a settings file and as any other; it must end on every input and give
// one of its own reasons or nothing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pl/publish/secret_scan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::string_view name : {"settings.ini", "page.html"}) {
    const auto why = pl::publish::secret_scan::scan_text(bytes, name, {"tok-stored-123456"});
    if (why && why->empty()) std::abort();
  }
  return 0;
}
