// pl-probe crates VERB: the crate registry kind's manifest and registry
// checks and its dirty-tree sentence. INPUT is a file holding a PublishInput.
//   name INPUT                      the crate name
//   check INPUT                     nothing, or the refusal
//   manifest FOLDER NAME DEPTH      the manifest's path, or none
//   dirty NAME VERSION HEAD TAIL ENTRY...
//   default-registry FILE           the name, or none
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/crates_io.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
namespace crates = pl::publish::crates_io;

pl::Result<pl::publish::PublishInput> load(const std::string& file) {
  auto text = PL_TRY(pl::fsx::read_all(file));
  return json::from_text<pl::publish::PublishInput>(text);
}

int with_input(std::string_view verb, const std::string& file) {
  auto input = load(file);
  if (!input) return probe::fail(input.error());
  auto name = crates::crate_name_of(input->product.root, input->config);
  if (!name) return probe::fail(name.error());
  if (verb == "name") return probe::println(*name);
  auto checked = crates::check_destination(input->product.root, input->config, *name);
  return checked ? 0 : probe::fail(checked.error());
}

int run(std::string_view verb, probe::Args a) {
  if (verb == "dirty" && a.size() >= 4) {
    const std::vector<std::string> entries(a.begin() + 4, a.end());
    return probe::println(crates::dirty_message(a[0], a[1], entries, a[2], a[3]));
  }
  const std::vector<std::string> p = probe::positional(a, {});
  if ((verb == "name" || verb == "check") && p.size() == 1) return with_input(verb, p[0]);
  if (verb == "manifest" && p.size() == 3) {
    auto depth = pl::text::read_u64(p[2]);
    if (!depth || *depth > 64) return probe::usage("crates");
    auto found = crates::manifest_of(p[0], p[1], static_cast<int>(*depth));
    return probe::println(found ? found->path.string() : "none");
  }
  if (verb == "default-registry" && p.size() == 1) {
    auto text = pl::fsx::read_all(p[0]);
    if (!text) return probe::fail(text.error());
    return probe::println(crates::default_registry(*text).value_or("none"));
  }
  return probe::usage("crates");
}

PL_PROBE_AREA("crates", run,
              "name INPUT | check INPUT | manifest FOLDER NAME DEPTH | dirty NAME VERSION HEAD TAIL ENTRY... | "
              "default-registry FILE");

}  // namespace
