// `portlark target`: list, add, edit, on, off and remove, and the target's
// one-line texts.
#include "pl/cli/target_cmd.hpp"

#include <fmt/format.h>

#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/helpers.hpp"
#include "pl/flow/products.hpp"
#include "pl/flow/targets.hpp"
#include "pl/json/json.hpp"
#include "pl/store/store.hpp"
#include "pl/base/text.hpp"

#include "handlers.hpp"

namespace pl::cli::target_cmd {

namespace {

namespace targets = flow::targets;

Result<int> add(const Context& ctx, const Add& cmd) {
  const model::Product product = PL_TRY(flow::products::find_product(ctx.store, cmd.product));
  targets::NewTarget request;
  request.run = cmd.run;
  request.folder = cmd.folder.value_or("");
  request.outputs = cmd.output;
  request.name = cmd.name;
  request.platform = PL_TRY(platform_of(cmd.platform));
  const targets::Saved saved = PL_TRY(targets::add_target(ctx.store, product.id, request));
  return say("Added", product, saved.target, cmd.json);
}

Result<int> edit(const Context& ctx, const Edit& cmd) {
  const model::Product product = PL_TRY(flow::products::find_product(ctx.store, cmd.product));
  targets::TargetChange change;
  change.name = cmd.name;
  change.run = cmd.run;
  change.folder = cmd.folder;
  change.outputs = cmd.output;
  change.platform = PL_TRY(platform_of(cmd.platform));
  if (cmd.enable) change.enabled = true;
  if (cmd.disable) change.enabled = false;
  if (!change.run && !change.outputs && !change.name && !change.folder && !change.platform && !change.enabled)
    return std::unexpected(msg("Say what to change: --run, --output, --name, --folder, --platform, --enable or --disable."));
  const auto note = targets::exclusive_note(product, cmd.target, cmd.enable);
  const targets::Saved saved = PL_TRY(targets::edit_target(ctx.store, product.id, cmd.target, change));
  PL_TRY(say("Changed", product, saved.target, cmd.json));
  if (note && !cmd.json) sink::out(*note + "\n");
  return 0;
}

Result<int> remove(const Context& ctx, const Remove& cmd) {
  const model::Product product = PL_TRY(flow::products::find_product(ctx.store, cmd.product));
  const model::Product saved = PL_TRY(targets::remove_target(ctx.store, product.id, cmd.target));
  sink::out(fmt::format("Removed target {}. {} left.\n", cmd.target, text::count(saved.targets.size(), "target")));
  return 0;
}

// With a subcommand its own product and --json count; without one the
// command's own product lists, and neither is a question back.
Result<int> target_command(Context& ctx, const Invocation& inv) {
  if (inv.path.size() >= 2) return run(ctx, read(inv.path[1], inv.args()));
  const ArgValues& own = inv.levels.front();
  if (auto product = own.get("product")) return list(ctx, *product, own.flag("json"));
  return std::unexpected(msg(
      "Which product? Try `portlark target <product>`, or `portlark target add <product> --run \"<command>\"`."));
}

}  // namespace

TargetCmd read(std::string_view subcommand, const ArgValues& values) {
  if (subcommand == "add")
    return Add{values.text("product"), values.text("run"),  values.list("output"), values.get("name"),
               values.get("folder"),   values.get("platform"), values.flag("json")};
  if (subcommand == "edit") {
    Edit e;
    e.product = values.text("product");
    e.target = values.text("target");
    e.run = values.get("run");
    if (values.lists.contains("output")) e.output = values.list("output");
    e.name = values.get("name");
    e.folder = values.get("folder");
    e.platform = values.get("platform");
    e.enable = values.flag("enable");
    e.disable = values.flag("disable");
    e.json = values.flag("json");
    return e;
  }
  if (subcommand == "on") return On{values.text("product"), values.text("target")};
  if (subcommand == "off") return Off{values.text("product"), values.text("target")};
  if (subcommand == "remove") return Remove{values.text("product"), values.text("target")};
  throw ReaderError(fmt::format("the subcommand '{}' wasn't recognized", subcommand));
}

Result<std::optional<model::Platform>> platform_of(const std::optional<std::string>& word) {
  if (!word) return std::optional<model::Platform>();
  return PL_TRY(targets::parse_platform(*word));
}

Result<int> list(const Context& ctx, std::string_view product_query, bool json) {
  const model::Product product = PL_TRY(flow::products::find_product(ctx.store, product_query));
  if (json) {
    json::Object answer;
    answer["product"] = product.id;
    answer["targets"] = json::to_value(product.targets);
    print_json(json::Value(std::move(answer)));
    return 0;
  }
  if (product.targets.empty()) {
    sink::out(sink::one_line(flow::targets::no_target_advice(product, false)) + "\n");
    return 0;
  }
  std::string out;
  for (const auto& t : product.targets) out += target_line(t) + "\n";
  sink::out(out);
  return 0;
}

Result<int> run(const Context& ctx, const TargetCmd& cmd) {
  return std::visit(
      [&](const auto& c) -> Result<int> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Add>) return add(ctx, c);
        else if constexpr (std::is_same_v<C, Edit>) return edit(ctx, c);
        else if constexpr (std::is_same_v<C, On>) return switch_(ctx, c.product, c.target, true);
        else if constexpr (std::is_same_v<C, Off>) return switch_(ctx, c.product, c.target, false);
        else return remove(ctx, c);
      },
      cmd);
}

Result<int> switch_(const Context& ctx, std::string_view product_query, std::string_view target, bool on) {
  const model::Product product = PL_TRY(flow::products::find_product(ctx.store, product_query));
  const auto note = targets::exclusive_note(product, target, on);
  const targets::Saved saved = PL_TRY(targets::set_enabled(ctx.store, product.id, target, on));
  std::string out =
      sink::one_line(fmt::format("{} is {}.", saved.target.name, saved.target.enabled ? "on" : "off")) + "\n";
  if (note) out += sink::one_line(*note) + "\n";
  sink::out(out);
  return 0;
}

Result<int> say(std::string_view verb, const model::Product& product, const model::Target& target, bool json) {
  if (json) {
    json::Object answer;
    answer["target"] = json::to_value(target);
    print_json(json::Value(std::move(answer)));
    return 0;
  }
  std::string out = fmt::format("{} target {}\n", verb, target_line(target));
  if (!target.outputs.empty()) {
    std::string outputs;
    for (const auto& o : target.outputs) outputs += (outputs.empty() ? "" : ", ") + o;
    out += fmt::format("  Makes: {}\n", sink::one_line(outputs));
  }
  out += fmt::format("Build it: portlark build {} --target {}\n", product.id, target.id);
  sink::out(out);
  return 0;
}

std::string commands_text(const model::Target& target) {
  if (target.build.empty()) return "no commands";
  std::string out;
  for (const auto& command : target.build) {
    if (!out.empty()) out += " && ";
    out += command.display();
    if (!command.cwd.empty()) out += " (in " + command.cwd + "/)";
  }
  return out;
}

std::string switch_text(const model::Target& target, model::Host host) {
  if (target.enabled) return {};
  if (model::builds_on(target, host)) return ", off";
  return ", off (needs " + model::machine_named(*model::needed_host(target)) + ")";
}

std::string target_line(const model::Target& target) {
  return sink::one_line(target.id + ": " + target_title(target) + switch_text(target, model::this_host()) + "  " +
                       commands_text(target));
}

}  // namespace pl::cli::target_cmd

namespace pl::cli {

Result<int> target_command(Context& ctx, const Invocation& inv) { return target_cmd::target_command(ctx, inv); }

}  // namespace pl::cli
