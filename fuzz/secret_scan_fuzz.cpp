// libFuzzer target: arbitrary bytes of a site's file through the secret scan,
// as a settings file, a page, source code and each kind of archive it looks
// into (ZIP, tar, tar.gz, gzip); it must end on every input, within the
// archives' bounds, and give only finds that say where and why.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pl/publish/secret_scan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace scan = pl::publish::secret_scan;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::string_view name :
       {"settings.ini", "page.html", "config.js", "backup.zip", "backup.tar", "backup.tar.gz", "feed.json.gz"}) {
    for (const auto& found : scan::findings(bytes, name, {"tok-stored-123456"}))
      if (found.why.empty()) std::abort();
    const auto why = scan::scan_text(bytes, name, {"tok-stored-123456"});
    if (why && why->empty()) std::abort();
  }
  return 0;
}
