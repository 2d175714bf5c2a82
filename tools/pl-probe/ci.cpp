// pl-probe ci VERB ...: the CI plan, the workflow text and the reading back of
// CI-built files. PRODUCT is a product as JSON text; answers are compact JSON
// in record order.
//   ci plan PRODUCT [--only W,W]
//   ci workflow PRODUCT [--updater none|signed_here|signed_in_ci] [--branch B] [--only W,W]
//   ci is-ours FILE | quote sh|yv|yname TEXT
//   ci artifact-name NAME | recognise ARTIFACT FILE_NAME PRODUCT | version-in-name NAME
//   ci with-arch NAME ARCH|none | workflow-artifacts FILE | walk DIR | move SRC DST | head DIR
#include <algorithm>

#include "pl/base/fsx.hpp"
#include "pl/flow/ci/files.hpp"
#include "pl/flow/ci/head.hpp"
#include "pl/flow/ci/plan.hpp"
#include "pl/flow/ci/recognise.hpp"
#include "pl/flow/ci/workflow.hpp"
#include "pl/json/codec.hpp"
#include "pl/model/product.hpp"
#include "probe.hpp"

namespace {

namespace ci = pl::flow::ci;
namespace ci_plan = pl::flow::ci_plan;
namespace ci_workflow = pl::flow::ci_workflow;
using pl::detect::artifact::Arch;
using pl::detect::artifact::Os;

constexpr std::string_view kArea = "ci";

// A leg as the probe prints it: the record with its label and token.
struct LegOut {
  std::string key, id, target, runner, upload;
  std::optional<std::string> cross_target;
  Os os = Os::linux;
  Arch arch = Arch::x64;
  std::string label, token;
};
struct PlanOut {
  std::string kind;
  std::vector<LegOut> legs;
  std::vector<std::string> notes;
};
struct FileOut {
  std::string target_id, kind;
  Os os = Os::linux;
  std::optional<Arch> arch;
  pl::model::Platform platform = pl::model::Platform::linux;
};
struct NameOut {
  std::string target_id;
  Os os = Os::linux;
  Arch arch = Arch::x64;
};

}  // namespace

template <>
struct pl::json::Record<LegOut> {
  using T = LegOut;
  static constexpr std::string_view name = "LegOut";
  static constexpr auto fields = std::make_tuple(
      Field<&T::key>{"key", Need::Required}, Field<&T::id>{"id", Need::Required},
      Field<&T::target>{"target", Need::Required}, Field<&T::runner>{"runner", Need::Required},
      Field<&T::upload>{"upload", Need::Required},
      Field<&T::cross_target>{"cross_target", Need::Optional, Emit::NullIfAbsent},
      Field<&T::os>{"os", Need::Required}, Field<&T::arch>{"arch", Need::Required},
      Field<&T::label>{"label", Need::Required}, Field<&T::token>{"token", Need::Required});
};
template <>
struct pl::json::Record<PlanOut> {
  using T = PlanOut;
  static constexpr std::string_view name = "PlanOut";
  static constexpr auto fields = std::make_tuple(Field<&T::kind>{"kind", Need::Required},
                                                 Field<&T::legs>{"legs", Need::Required},
                                                 Field<&T::notes>{"notes", Need::Required});
};
template <>
struct pl::json::Record<FileOut> {
  using T = FileOut;
  static constexpr std::string_view name = "FileOut";
  static constexpr auto fields = std::make_tuple(
      Field<&T::target_id>{"target_id", Need::Required}, Field<&T::kind>{"kind", Need::Required},
      Field<&T::os>{"os", Need::Required}, Field<&T::arch>{"arch", Need::Optional, Emit::NullIfAbsent},
      Field<&T::platform>{"platform", Need::Required});
};
template <>
struct pl::json::Record<NameOut> {
  using T = NameOut;
  static constexpr std::string_view name = "NameOut";
  static constexpr auto fields = std::make_tuple(Field<&T::target_id>{"target_id", Need::Required},
                                                 Field<&T::os>{"os", Need::Required},
                                                 Field<&T::arch>{"arch", Need::Required});
};

namespace {

std::vector<std::string> words(const std::optional<std::string>& list) {
  std::vector<std::string> out;
  if (!list || list->empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t comma = list->find(',', start);
    out.push_back(list->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

int plan_or_workflow(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {"--only", "--updater", "--branch"});
  if (pos.size() != 1) return probe::usage(kArea);
  auto product = pl::json::from_text<pl::model::Product>(pos[0]);
  if (!product) return probe::fail(product.error());
  const auto only = words(probe::option(a, "--only"));
  auto plan = ci_plan::ci_plan(*product, only);
  if (!plan) return probe::fail(plan.error());
  if (verb == "plan") {
    PlanOut out{std::string(ci_plan::ci_kind_names[static_cast<size_t>(plan->kind)]), {}, plan->notes};
    for (const auto& l : plan->legs)
      out.legs.push_back({l.key, l.id, l.target, l.runner, l.upload, l.cross_target, l.os, l.arch, l.label(), l.token()});
    return probe::println(pl::json::to_compact(out));
  }
  auto updater = ci_workflow::Updater::none;
  if (auto word = probe::option(a, "--updater")) {
    auto found = std::ranges::find(ci_workflow::updater_names, *word);
    if (found == ci_workflow::updater_names.end()) return probe::usage(kArea);
    updater = static_cast<ci_workflow::Updater>(found - ci_workflow::updater_names.begin());
  }
  return probe::print(ci_workflow::workflow_text(*product, *plan, updater, probe::option(a, "--branch").value_or("main")));
}

int read_then(const std::string& path, int (*body)(const std::string&)) {
  auto text = pl::fsx::read_all(path);
  if (!text) return probe::fail(text.error());
  return body(*text);
}

int run(std::string_view verb, probe::Args a) {
  if (verb == "plan" || verb == "workflow") return plan_or_workflow(verb, a);
  if (verb == "is-ours" && a.size() == 1)
    return read_then(a[0], [](const std::string& t) { return probe::println(ci_workflow::is_ours(t) ? "true" : "false"); });
  if (verb == "workflow-artifacts" && a.size() == 1)
    return read_then(a[0], [](const std::string& t) {
      for (const auto& n : ci::workflow_artifacts(t)) probe::println(n);
      return 0;
    });
  if (verb == "quote" && a.size() == 2) {
    if (a[0] == "sh") return probe::println(ci_workflow::sh(a[1]));
    if (a[0] == "yv") return probe::println(ci_workflow::yv(a[1]));
    if (a[0] == "yname") return probe::println(ci_workflow::yname(a[1]));
    return probe::usage(kArea);
  }
  if (verb == "artifact-name" && a.size() == 1) {
    auto parsed = ci::parse_artifact_name(a[0]);
    if (!parsed) return probe::println("none");
    return probe::println(pl::json::to_compact(NameOut{parsed->target_id, parsed->os, parsed->arch}));
  }
  if (verb == "recognise" && a.size() == 3) {
    auto product = pl::json::from_text<pl::model::Product>(a[2]);
    if (!product) return probe::fail(product.error());
    const auto r = ci::recognise(a[0], a[1], *product);
    if (r.get_if<ci::Recognition::Signature>()) return probe::println(R"({"signature":true})");
    if (r.get_if<ci::Recognition::Skip>()) return probe::println(R"({"skip":true})");
    if (r.get_if<ci::Recognition::Unplaced>()) return probe::println(R"({"unplaced":true})");
    const auto& f = *r.get_if<ci::Recognition::File>();
    return probe::println(pl::json::to_compact(FileOut{f.target_id, f.kind, f.os, f.arch, f.platform}));
  }
  if (verb == "version-in-name" && a.size() == 1) return probe::println(ci::version_in_name(a[0]).value_or("none"));
  if (verb == "with-arch" && a.size() == 2) {
    std::optional<Arch> arch;
    if (a[1] != "none") {
      auto found = std::ranges::find(pl::detect::artifact::arch_names, a[1]);
      if (found == pl::detect::artifact::arch_names.end()) return probe::usage(kArea);
      arch = static_cast<Arch>(found - pl::detect::artifact::arch_names.begin());
    }
    return probe::println(ci::with_arch(a[0], arch));
  }
  if (verb == "walk" && a.size() == 1) {
    for (const auto& [artifact, path] : ci::walk(a[0])) probe::println(artifact + "\t" + path.string());
    return 0;
  }
  if (verb == "move" && a.size() == 2) {
    if (auto moved = ci::move_file(a[0], a[1]); !moved) return probe::fail(moved.error());
    return probe::println("moved");
  }
  if (verb == "head" && a.size() == 1) return probe::println(ci::head_commit_sync(a[0]).value_or("none"));
  return probe::usage(kArea);
}

}  // namespace

PL_PROBE_AREA(kArea, run,
              "ci plan PRODUCT [--only W,W]\n"
              "ci workflow PRODUCT [--updater none|signed_here|signed_in_ci] [--branch B] [--only W,W]\n"
              "ci is-ours FILE | quote sh|yv|yname TEXT | artifact-name NAME\n"
              "ci recognise ARTIFACT FILE_NAME PRODUCT | version-in-name NAME | with-arch NAME ARCH|none\n"
              "ci workflow-artifacts FILE | walk DIR | move SRC DST | head DIR");
