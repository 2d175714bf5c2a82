// pl-probe detect VERB ...: the detection record, the accumulator and the
// recognisers' helpers. Arguments are taken as given (no option parsing), so
// texts beginning with "--" reach the functions unchanged.
#include <fmt/format.h>

#include "pl/detect/detection.hpp"
#include "pl/detect/stacks.hpp"
#include "pl/detect/stacks/extra.hpp"
#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "probe.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;
namespace model = pl::model;
namespace detect = pl::detect;
namespace stacks = pl::detect::stacks;

int print_optional(const std::optional<std::string>& v) { return v ? probe::println(*v) : 0; }

// The arguments after "--" at `from`; none when the list ends there.
std::optional<std::vector<std::string>> rest_args(probe::Args a, size_t from) {
  if (a.size() == from) return std::vector<std::string>{};
  if (a[from] != "--") return std::nullopt;
  return std::vector<std::string>(a.begin() + static_cast<ptrdiff_t>(from) + 1, a.end());
}

// ---- detect acc: operations given as JSON ----

struct OpReader {
  const json::Array& args;
  std::string op;

  pl::Error bad(std::string_view what) const { return pl::msg(fmt::format("`{}`: {}", op, what)); }
  pl::Result<uint64_t> number(size_t i, uint64_t max) const {
    auto n = args[i].as_u64();
    if (!n || *n > max) return std::unexpected(bad(fmt::format("item {} must be a whole number up to {}", i + 1, max)));
    return *n;
  }
  pl::Result<std::string> text(size_t i) const {
    const auto* s = args[i].as_string();
    if (!s) return std::unexpected(bad(fmt::format("item {} must be a string", i + 1)));
    return *s;
  }
  pl::Result<std::optional<std::string>> optional_text(size_t i) const {
    if (args[i].is_null()) return std::optional<std::string>();
    return PL_TRY(text(i));
  }
  template <class T>
  pl::Result<T> record(size_t i) const {
    auto r = json::from_value<T>(args[i]);
    if (!r) return std::unexpected(bad(r.error().display()));
    return std::move(*r);
  }
};

pl::Status apply(stacks::Acc& acc, const std::string& op, const json::Value& v) {
  static const json::Array none;
  const json::Array* list = v.as_array();
  OpReader in{list ? *list : none, op};
  auto arity = [&](size_t n) -> pl::Status {
    if (!list || list->size() != n) return std::unexpected(in.bad(fmt::format("expected an array of {} items", n)));
    return pl::ok();
  };
  if (op == "note") {
    if (!v.as_string()) return std::unexpected(in.bad("expected a string"));
    acc.note(*v.as_string());
  } else if (op == "name" || op == "bundle") {
    PL_TRY(arity(3));
    auto depth = PL_TRY(in.number(0, SIZE_MAX));
    auto rank = static_cast<uint8_t>(PL_TRY(in.number(1, 255)));
    auto text = PL_TRY(in.optional_text(2));
    if (op == "name")
      acc.name(depth, rank, text);
    else
      acc.bundle(depth, rank, text);
  } else if (op == "summary") {
    PL_TRY(arity(2));
    auto depth = PL_TRY(in.number(0, SIZE_MAX));
    acc.summary(depth, PL_TRY(in.optional_text(1)));
  } else if (op == "icon") {
    PL_TRY(arity(2));
    auto rank = static_cast<uint8_t>(PL_TRY(in.number(0, 255)));
    acc.icon(rank, acc.root / PL_TRY(in.text(1)));
  } else if (op == "stack") {
    auto s = json::from_value<model::Stack>(v);
    if (!s) return std::unexpected(in.bad(s.error().display()));
    acc.stack(std::move(*s));
  } else if (op == "target" || op == "crate_target") {
    PL_TRY(arity(3));
    auto first = PL_TRY(in.text(0));
    auto folder = PL_TRY(in.text(1));
    auto t = PL_TRY(in.record<model::Target>(2));
    if (op == "target")
      acc.target(std::move(first), std::move(folder), std::move(t));
    else
      acc.crate_targets.push_back({acc.root / first, std::move(folder), std::move(t)});
  } else if (op == "version") {
    PL_TRY(arity(4));
    auto folder = PL_TRY(in.text(0));
    auto file = PL_TRY(in.text(1));
    auto format = PL_TRY(in.record<detect::VersionFormat>(2));
    acc.version(folder, file, format, PL_TRY(in.optional_text(3)));
  } else if (op == "path_dep") {
    if (!v.as_string()) return std::unexpected(in.bad("expected a string"));
    acc.path_deps.insert(pl::fsx::canonical_or_self(acc.root / *v.as_string()));
  } else {
    return std::unexpected(pl::msg(fmt::format("unknown operation `{}`", op)));
  }
  return pl::ok();
}

int acc_verb(const std::string& root, const std::string& ops_text) {
  auto ops = json::parse_value(ops_text);
  if (!ops) return probe::fail(ops.error());
  if (!ops->as_array()) return probe::fail("OPS must be a JSON array of operations");
  stacks::Acc acc(root);
  for (const auto& item : *ops->as_array()) {
    const auto* o = item.as_object();
    if (!o || o->size() != 1) return probe::fail("each operation must be an object with one key");
    const auto& [op, arg] = *o->begin();
    if (auto s = apply(acc, op, arg); !s) return probe::fail(s.error());
  }
  return probe::println(json::to_compact(stacks::finish(acc)));
}

int js_install_verb(const fs::path& root, const fs::path& folder_arg) {
  fs::path folder = root / folder_arg;
  auto manifest = stacks::read_json(folder / "package.json").value_or(json::Value(json::Object()));
  auto r = stacks::js_install(root, folder, manifest);
  probe::println(r.manager.word());
  for (const auto& c : r.commands)
    probe::println(c.cwd.empty() ? c.display() : fmt::format("{} (in {}/)", c.display(), c.cwd));
  return 0;
}

int run(std::string_view verb, probe::Args a) {
  auto file_text = [](const std::string& path) { return stacks::read(path).value_or(std::string()); };
  auto manager = [](const std::string& word) { return stacks::Pm::from_name(word); };

  if (verb == "release-version" && a.size() == 1)
    return probe::println(detect::is_release_version(a[0]) ? "true" : "false");
  if (verb == "suggest" && a.size() == 1) return print_optional(detect::suggest_version(a[0]));
  if (verb == "folder-name" && a.size() == 1) return probe::println(detect::folder_name(a[0]));
  if (verb == "yaml-top" && a.size() == 2) return print_optional(stacks::yaml_top(file_text(a[0]), a[1]));
  if (verb == "gradle-value" && a.size() == 2) return print_optional(stacks::gradle_value(file_text(a[0]), a[1]));
  if ((verb == "jsonc" || verb == "json" || verb == "toml") && a.size() == 1) {
    auto v = verb == "jsonc" ? stacks::read_jsonc(a[0]) : verb == "json" ? stacks::read_json(a[0]) : stacks::read_toml(a[0]);
    return v ? probe::println(json::to_compact(*v)) : 0;
  }
  if (verb == "out" && a.size() == 2) return probe::println(stacks::out(a[0], a[1]));
  if (verb == "first-with-ext" && a.size() == 2) return print_optional(stacks::first_with_ext(a[0], a[1]));
  if (verb == "on-path" && a.size() == 1) return probe::println(stacks::on_path(a[0]) ? "true" : "false");
  if (verb == "python-build" && a.size() == 1) return probe::println(stacks::python_build_command(a[0]).display());
  if ((verb == "pm-run" || verb == "pm-exec") && a.size() >= 2) {
    auto pm = manager(a[0]);
    if (!pm) return probe::fail(fmt::format("unknown package manager `{}`, expected npm, pnpm, yarn or bun", a[0]));
    auto rest = rest_args(a, 2);
    if (!rest) return probe::usage("detect");
    auto c = verb == "pm-run" ? pm->run(a[1], std::move(*rest)) : pm->exec(a[1], std::move(*rest));
    return probe::println(c.display());
  }
  if (verb == "js-install" && a.size() == 2) return js_install_verb(a[0], a[1]);
  if ((verb == "pbx-values" || verb == "names-after") && a.size() == 2) {
    auto text = file_text(a[0]);
    for (const auto& v : verb == "pbx-values" ? stacks::pbx_values(text, a[1]) : stacks::names_after(text, a[1]))
      probe::println(v);
    return 0;
  }
  if (verb == "acc" && a.size() == 2) return acc_verb(a[0], a[1]);
  if (verb == "capture" && a.size() == 2) return print_optional(stacks::extra::capture(a[0], file_text(a[1])));
  if (verb == "yaml-value" && a.size() == 1) return print_optional(stacks::extra::yaml_value(file_text(a[0])));
  if (verb == "guess-output" && a.size() == 2) {
    auto g = stacks::extra::guess_output(a[0], a[1]);
    return probe::println(fmt::format("{} {} {}", g.folder, g.exists ? "true" : "false",
                                      model::name(stacks::extra::guess_platform(a[0], g.folder, g.exists))));
  }
  return probe::usage("detect");
}

PL_PROBE_AREA("detect", run,
              "detect release-version TEXT | suggest TEXT | folder-name PATH | yaml-top FILE KEY | "
              "gradle-value FILE KEY | jsonc FILE | json FILE | toml FILE | out FOLDER PATTERN | "
              "first-with-ext FOLDER EXT | on-path TOOL | python-build FOLDER | pm-run MANAGER SCRIPT [-- ARG...] | "
              "pm-exec MANAGER TOOL [-- ARG...] | js-install ROOT FOLDER | acc ROOT OPS | "
              "pbx-values FILE KEY | names-after FILE MARKER | capture PATTERN FILE | yaml-value FILE | "
              "guess-output FOLDER FALLBACK");

}  // namespace
