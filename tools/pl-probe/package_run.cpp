// pl-probe's package requests and the packaging run:
//   request read JSON                 the request as compact JSON, or the reader's error
//   request equal A B                 "true" or "false"
//   request platform-for ID           the platform of a format's own files
//   package run --product FILE --request JSON --input PATH --out-dir DIR
//       [--output PATH] [--version V] [--bundle-id ID] [--version-note TEXT]
//                                     runs the packaging job body in a job (see
//                                     in_job.hpp); prints the job's lines, then
//                                     "summary", "artifacts" and "data" lines
//   package new-outputs DIR SINCE EXT...  SINCE in Unix seconds with a fraction
//   package extensions-for ID
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "in_job.hpp"
#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/model/product.hpp"
#include "pl/package/start/request.hpp"
#include "pl/package/start/run.hpp"
#include "pl/package/start/stack_format.hpp"
#include "probe.hpp"

namespace {

namespace fs = std::filesystem;
namespace start = pl::package::start;

int request(std::string_view verb, probe::Args a) {
  if (verb == "read" && a.size() == 1) {
    auto r = pl::json::from_text<start::PackageRequest>(a[0]);
    if (!r) return probe::fail(r.error());
    return probe::println(pl::json::to_compact(*r));
  }
  if (verb == "equal" && a.size() == 2) {
    auto x = pl::json::from_text<start::PackageRequest>(a[0]);
    if (!x) return probe::fail(x.error());
    auto y = pl::json::from_text<start::PackageRequest>(a[1]);
    if (!y) return probe::fail(y.error());
    return probe::println(*x == *y ? "true" : "false");
  }
  if (verb == "platform-for" && a.size() == 1) {
    const std::string word = pl::json::to_compact(start::platform_for(a[0]));
    return probe::println(word.substr(1, word.size() - 2));
  }
  return probe::usage("request");
}

int run(probe::Args a) {
  const auto pos = probe::positional(a, {"--product", "--request", "--input", "--out-dir", "--output", "--version",
                                         "--bundle-id", "--version-note", "--cancel-after-ms", "--vendor"});
  const auto product_file = probe::option(a, "--product");
  const auto request_text = probe::option(a, "--request");
  const auto input = probe::option(a, "--input");
  const auto out_dir = probe::option(a, "--out-dir");
  if (!pos.empty() || !product_file || !request_text || !input || !out_dir) return probe::usage("package");
  auto product_text = pl::fsx::read_all(*product_file);
  if (!product_text) return probe::fail(product_text.error());
  auto product = pl::json::from_text<pl::model::Product>(*product_text);
  if (!product) return probe::fail(product.error());
  auto req = pl::json::from_text<start::PackageRequest>(*request_text);
  if (!req) return probe::fail(req.error());

  start::Prepared prepared;
  prepared.product = std::move(*product);
  prepared.request = std::move(*req);
  prepared.input = *input;
  prepared.out_dir = *out_dir;
  prepared.output = probe::option(a, "--output").value_or(*out_dir);
  prepared.version = probe::option(a, "--version").value_or("dev");
  prepared.bundle_id = probe::option(a, "--bundle-id");
  prepared.dmg = prepared.request.dmg;
  prepared.version_note = probe::option(a, "--version-note");
  const std::string title = fmt::format("Package {}", prepared.request.format);
  return probe::in_job("package", a, title, [&](const pl::jobs::JobCtx& job) -> pl::Result<std::string> {
    auto out = PL_TRY(start::run(std::move(prepared), job));
    return fmt::format("summary {}\nartifacts {}\ndata {}", out.summary.value_or(""),
                       pl::json::to_compact(out.artifacts), pl::json::to_compact(out.data));
  });
}

int package(std::string_view verb, probe::Args a) {
  if (verb == "run") return run(a);
  if (verb == "new-outputs" && a.size() >= 2) {
    double since = 0;
    try {
      size_t used = 0;
      since = std::stod(a[1], &used);
      if (used != a[1].size() || !std::isfinite(since)) return probe::usage("package");
    } catch (const std::exception&) {
      return probe::usage("package");
    }
    const auto at = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(since)));
    const std::vector<std::string> exts(a.begin() + 2, a.end());
    std::string out;
    for (const auto& p : start::new_outputs(a[0], exts, at)) out += p.string() + "\n";
    return probe::print(out);
  }
  if (verb == "extensions-for" && a.size() == 1) {
    std::string out;
    for (const auto& e : start::extensions_for(a[0])) out += e + "\n";
    return probe::print(out);
  }
  return probe::usage("package");
}

PL_PROBE_AREA("request", request, "request read JSON | equal A B | platform-for ID");
PL_PROBE_AREA("package", package,
              "package run --product FILE --request JSON --input PATH --out-dir DIR [--output PATH] [--version V] "
              "[--bundle-id ID] [--version-note TEXT] [--cancel-after-ms N] | new-outputs DIR SINCE EXT... | "
              "extensions-for ID");

}  // namespace
