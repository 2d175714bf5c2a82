// pl-probe pypi VERB: the PyPI kind's project reading, version rules, index
// check and upload command. INPUT is a file holding a PublishInput.
//   pep440 VERSION | prerelease VERSION
//   package INPUT | upload-url INPUT | dist-files INPUT NAME | check-url INPUT NAME
//   upload-cmd INPUT NAME [--no-token]   the command, then its secret variable's name
#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/pypi.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
namespace pypi = pl::publish::pypi;

pl::Result<pl::publish::PublishInput> load(const std::string& file) {
  auto text = PL_TRY(pl::fsx::read_all(file));
  return json::from_text<pl::publish::PublishInput>(text);
}

template <typename T>
int answer(const pl::Result<T>& r) {
  return r ? probe::println(*r) : probe::fail(r.error());
}

int with_input(std::string_view verb, const std::vector<std::string>& p, bool no_token) {
  auto input = load(p[0]);
  if (!input) return probe::fail(input.error());
  if (verb == "package" && p.size() == 1) return answer(pypi::package(*input));
  if (verb == "upload-url" && p.size() == 1) return answer(pypi::upload_url(*input));
  if (p.size() != 2) return probe::usage("pypi");
  if (verb == "check-url") {
    auto url = pypi::check_url(*input, p[1]);
    if (!url) return probe::fail(url.error());
    return probe::println(url->value_or("none"));
  }
  auto files = pypi::dist_files(*input, p[1]);
  if (!files) return probe::fail(files.error());
  if (verb == "dist-files") {
    std::string out;
    for (const auto& f : *files) out += f + "\n";
    return probe::print(out);
  }
  if (verb == "upload-cmd") {
    auto upload = pypi::upload_cmd(*input, *files, no_token);
    return probe::println(json::to_compact(upload.command) + "\n" + upload.secret_variable);
  }
  return probe::usage("pypi");
}

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {});
  if (p.empty()) return probe::usage("pypi");
  if (verb == "pep440" && p.size() == 1) return probe::println(pypi::pep440(p[0]));
  if (verb == "prerelease" && p.size() == 1) return probe::println(pypi::is_prerelease(p[0]) ? "true" : "false");
  return with_input(verb, p, probe::flag(a, "--no-token"));
}

PL_PROBE_AREA("pypi", run,
              "pep440 VERSION | prerelease VERSION | package INPUT | upload-url INPUT | dist-files INPUT NAME | "
              "check-url INPUT NAME | upload-cmd INPUT NAME [--no-token]");

}  // namespace
