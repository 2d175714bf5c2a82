// pl-probe firefox VERB ...: the Firefox add-on helpers no command reaches
// yet, on a PublishInput read from the file INPUT.
#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/firefox.hpp"
#include "probe.hpp"

namespace {

namespace firefox = pl::publish::firefox;

pl::Result<pl::publish::PublishInput> input(const std::string& file) {
  auto text = PL_TRY(pl::fsx::read_all(file));
  return pl::json::from_text<pl::publish::PublishInput>(text);
}

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {});
  if (verb == "metadata-file" && (p.size() == 2 || p.size() == 3)) {
    auto path = firefox::make_metadata_file(p[0], p[1], p.size() == 3 ? std::optional(p[2]) : std::nullopt);
    return path ? probe::println(pl::publish::common::p(*path)) : probe::fail(path.error());
  }
  if ((verb == "version-url" && p.size() == 2) || (verb == "source" && p.size() == 1)) {
    auto in = input(p[0]);
    if (!in) return probe::fail(in.error());
    if (verb == "version-url") {
      auto url = firefox::version_url(*in, p[1]);
      return url ? probe::println(*url) : probe::fail(url.error());
    }
    auto src = firefox::source(*in);
    if (!src) return probe::fail(src.error());
    return probe::println((src->zip ? "zip " : "folder ") + pl::publish::common::p(src->path));
  }
  return probe::usage("firefox");
}

PL_PROBE_AREA("firefox", run, "version-url INPUT ID | source INPUT | metadata-file FOLDER NAME [SUMMARY]");

}  // namespace
