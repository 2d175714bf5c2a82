// pl-probe compliance VERB ...: the compliance report of the packaging library.
//   compliance run PRODUCT [ARTIFACTS]   PRODUCT a product record, ARTIFACTS an
//                                        array of built files (JSON); prints
//                                        the checks as one JSON array
//   compliance get-task-allow FILE...    the check, or null without files
//   compliance number-after LINE KEYWORD the number, or null
#include <string>
#include <vector>

#include "pl/json/json.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/product.hpp"
#include "pl/package/compliance.hpp"
#include "probe.hpp"

namespace {

namespace compliance = pl::package::compliance;
namespace fs = std::filesystem;

int run(std::string_view verb, probe::Args a) {
  if (verb == "run") {
    if (a.empty() || a.size() > 2) return probe::usage("compliance");
    auto product = pl::json::from_text<pl::model::Product>(a[0]);
    if (!product) return probe::fail(product.error());
    std::vector<pl::model::Artifact> built;
    if (a.size() == 2) {
      auto read = pl::json::from_text<std::vector<pl::model::Artifact>>(a[1]);
      if (!read) return probe::fail(read.error());
      built = std::move(*read);
    }
    return probe::println(pl::json::to_compact(compliance::compliance(*product, built)));
  }
  if (verb == "get-task-allow") {
    std::vector<fs::path> files(a.begin(), a.end());
    return probe::println(pl::json::to_compact(compliance::get_task_allow(files)));
  }
  if (verb == "number-after") {
    if (a.size() != 2) return probe::usage("compliance");
    return probe::println(pl::json::to_compact(compliance::number_after(a[0], a[1])));
  }
  return probe::usage("compliance");
}

PL_PROBE_AREA("compliance", run,
              "compliance run PRODUCT_JSON [ARTIFACTS_JSON] | compliance get-task-allow FILE... | "
              "compliance number-after LINE KEYWORD");

}  // namespace
