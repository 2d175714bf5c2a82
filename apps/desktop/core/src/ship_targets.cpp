// Build targets from the window: the target form read into the library's
// target edits, a target's commands replaced, the targets listed with what
// they still need, and builds started.
#include "pl/desktop/ship_targets.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/build/build.hpp"
#include "pl/build/start.hpp"
#include "pl/build/task.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/dispatch.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/flow/targets.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/model/host.hpp"
#include "pl/store/names.hpp"
#include "pl/store/store.hpp"

namespace pl::desktop {

namespace targets = flow::targets;

std::optional<std::string> blank_is_none(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view trimmed = text::trim_unicode(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::vector<std::string> sent_outputs(const std::vector<std::string>& outputs) {
  std::vector<std::string> out;
  for (const auto& output : outputs)
    if (!text::trim_unicode(output).empty()) out.push_back(output);
  return out;
}

namespace {

// The form's platform word read by the library; none when left blank.
Result<std::optional<model::Platform>> platform_of(const TargetForm& form) {
  auto word = blank_is_none(form.platform);
  if (!word) return std::optional<model::Platform>();
  return PL_TRY(targets::parse_platform(*word));
}

// The commands with their programs trimmed and their folders cleaned; the
// first that cannot run inside the product is refused. A folder of "/" alone
// is the product's own folder here.
Result<std::vector<model::CommandSpec>> check_commands(std::vector<model::CommandSpec> commands) {
  if (commands.empty()) return std::unexpected(msg("A target needs at least one command."));
  for (auto& command : commands) {
    command.program = std::string(text::trim_unicode(command.program));
    if (command.program.empty()) return std::unexpected(msg("Every command needs a program to run."));
    std::string_view folder = text::trim_unicode(command.cwd);
    while (folder.ends_with('/')) folder.remove_suffix(1);
    PL_TRY(targets::check_folder(folder));
    command.cwd = std::string(folder);
  }
  return commands;
}

Answer product_answer(const Result<model::Product>& product) {
  return product ? Answer::success(json::to_value(*product)) : Answer::failure(text(product.error()));
}

Answer saved_answer(const Result<targets::Saved>& saved) {
  return saved ? Answer::success(json::to_value(saved->product)) : Answer::failure(text(saved.error()));
}

}  // namespace

namespace body {

Answer start_build(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  std::optional<std::string> env = call.arg<std::optional<std::string>>(2);
  if (env && text::trim_unicode(*env).empty()) env.reset();
  auto record = build::start_build(**ctx, call.arg<std::string>(0), call.arg<std::string>(1), env);
  if (!record) return Answer::failure(text(record.error()));
  return Answer::success(json::to_value(*record));
}

Answer build_targets(Call& call) {
  std::string id = call.arg<std::string>(0);
  return blocking(call.app().core(), [id](const std::shared_ptr<Context>& ctx) {
    auto product = ctx->store.product(id);
    if (!product) return Answer::failure(text(product.error()));
    const std::vector<std::string> names = build::unique_target_names(product->targets);
    json::Array rows;
    for (size_t i = 0; i < product->targets.size(); ++i) {
      model::Target shown = product->targets[i];
      shown.name = names[i];
      json::Object row;
      row["target"] = json::to_value(shown);
      const model::Target& target = product->targets[i];
      // What no install brings here, as the host module says it: a program
      // only macOS has, and the system a target must be built on; a program
      // named by a path is looked for where its command runs.
      const std::vector<tools::ToolStatus> missing = build::missing_tools(target, product->root);
      json::Value listed = json::to_value(missing);
      std::optional<std::string> needs =
          model::builds_on(target, model::this_host()) ? std::nullopt : model::needed_host(target);
      for (size_t m = 0; m < missing.size(); ++m)
        if (auto elsewhere = model::only_on_macos(missing[m].name)) {
          listed.as_array()->at(m).as_object()->set("only_on_macos", json::Value(std::move(*elsewhere)));
          if (!needs) needs = std::string(model::host_word(model::Host::mac));
        }
      row["missing"] = std::move(listed);
      row["command_line"] = json::Value(build::build_command_line(target));
      row["needs_host"] = needs ? json::Value(std::move(*needs)) : json::Value();
      rows.push_back(json::Value(std::move(row)));
    }
    return Answer::success(json::Value(std::move(rows)));
  });
}

Answer save_new_build_target(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const auto& form = call.arg<TargetForm>(1);
  auto platform = platform_of(form);
  if (!platform) return Answer::failure(text(platform.error()));
  targets::NewTarget request;
  request.run = form.run;
  request.folder = blank_is_none(form.folder).value_or("");
  request.outputs = sent_outputs(form.outputs);
  request.name = blank_is_none(form.name);
  request.platform = *platform;
  // Named after its program and made unique: a second "Add command" with no name typed is saved too.
  request.own_name = true;
  return saved_answer(targets::add_target((*ctx)->store, call.arg<std::string>(0), request));
}

Answer save_build_target(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const auto& form = call.arg<TargetForm>(2);
  auto platform = platform_of(form);
  if (!platform) return Answer::failure(text(platform.error()));
  targets::TargetChange change;
  change.name = blank_is_none(form.name);
  change.run = form.run;
  // A blank folder is the product's own; a missing one leaves the folder as it is.
  if (form.folder) change.folder = std::string(text::trim_unicode(*form.folder));
  change.outputs = sent_outputs(form.outputs);
  change.platform = *platform;
  return saved_answer(
      targets::edit_target((*ctx)->store, call.arg<std::string>(0), call.arg<std::string>(1), change));
}

Answer save_target_enabled(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  return saved_answer(
      targets::set_enabled((*ctx)->store, call.arg<std::string>(0), call.arg<std::string>(1), call.arg<bool>(2)));
}

Answer delete_build_target(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  return product_answer(targets::remove_target((*ctx)->store, call.arg<std::string>(0), call.arg<std::string>(1)));
}

// No approval is asked here: the build asks for it when it starts.
Answer save_build_commands(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto commands = check_commands(call.arg<std::vector<model::CommandSpec>>(2));
  if (!commands) return Answer::failure(text(commands.error()));
  const std::string& target_id = call.arg<std::string>(1);
  return product_answer((*ctx)->store.update_product(
      call.arg<std::string>(0), [&](model::Product& product) -> Result<model::Product> {
        auto it = std::ranges::find(product.targets, target_id, &model::Target::id);
        if (it == product.targets.end())
          return std::unexpected(msg(fmt::format("{} has no target {}.", product.name, target_id)));
        it->build = std::move(*commands);
        product.updated = store::now_rfc3339();
        return product;
      }));
}

}  // namespace body

}  // namespace pl::desktop
