// `portlark add`, `list`, `show` and `relink`.
#include "pl/cli/product_cmd.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>

#include "pl/cli/answers.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/helpers.hpp"
#include "pl/cli/target_cmd.hpp"
#include "pl/cli/words.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/detect/detect.hpp"
#include "pl/detect/import.hpp"
#include "pl/flow/products.hpp"
#include "pl/flow/project_setup.hpp"
#include "pl/flow/targets.hpp"
#include "pl/store/store.hpp"
#include "pl/base/text.hpp"

#include "handlers.hpp"

namespace pl::cli {

namespace fs = std::filesystem;
using detect::source::ImportInput;

namespace {

std::string shown(const fs::path& path) { return text::from_utf8_lossy(path.native()); }

// The product an add job names in its data; the empty id when it names none.
Result<model::Product> added_product(const store::Store& store, const jobs::JobRecord& record) {
  const json::Value* id = record.data.find("product_id");
  const std::string* text = id != nullptr ? id->as_string() : nullptr;
  return store.product(text != nullptr ? *text : std::string());
}

}  // namespace

Result<int> add_command(Context& ctx, const Invocation& inv) {
  const auto& args = inv.args();
  const std::string& typed = args.text("source");
  const bool anyway = args.flag("anyway");
  const bool as_json = args.flag("json");
  ImportInput input = PL_TRY(import_input(typed, args.get("branch")));
  if (auto checked = ensure_something_to_build(ctx.store, input, anyway, false); !checked) {
    return stopped(as_json, checked.error().display(), std::nullopt);
  }
  const detect::import::ImportOptions options = add_options(anyway, false);
  const LineHandler on_line = as_json ? LineHandler([](const runner::LogLine&) {}) : LineHandler(print_line);
  const jobs::JobRecord record =
      PL_TRY(follow(ctx, [&] { return detect::import::import_product_with(ctx, input, options); }, on_line));
  if (as_json) return added_json(ctx.store, record);
  const int code = PL_TRY(print_added(ctx.store, record));
  if (auto hint = mistyped_folder_hint(typed, record)) sink::err(fmt::format("{}\n", *hint));  // with the failure
  return code;
}

Result<int> list_command(Context& ctx, const Invocation& inv) {
  const auto products = PL_TRY(ctx.store.products());
  if (inv.args().flag("json")) {
    print_json(products);
    return 0;
  }
  if (products.empty()) {
    sink::out("No products yet. Add one with `portlark add <folder>`.\n");
    return 0;
  }
  std::string out;
  for (const auto& p : products) {
    std::string line = fmt::format("{} {} {}", padded(p.id, 24), padded(p.name, 28), p.version.value_or("-"));
    if (p.missing_path()) line += fmt::format("  Folder not found (portlark relink {} <folder>)", p.id);
    out += sink::one_line(line) + '\n';
  }
  sink::out(out);
  return 0;
}

Result<int> show_command(Context& ctx, const Invocation& inv) {
  const model::Product p = PL_TRY(flow::products::find_product(ctx.store, inv.args().text("product")));
  if (inv.args().flag("json")) {
    print_json(p);
    return 0;
  }
  // Every line holds stored text: each is shown escaped on its own.
  std::string out;
  auto line = [&](const std::string& text) { out += sink::one_line(text) + "\n"; };
  line(fmt::format("{} (id {})", p.name, p.id));
  if (const auto* artifact = p.source.get_if<model::Source::Artifact>())
    line(fmt::format("File: {}", shown(artifact->path)));
  else
    line(fmt::format("Folder: {}", shown(p.root)));
  if (auto gone = p.folder_not_found(model::relink_hint(p.id))) line(*gone);
  line(fmt::format("Version: {}", p.version.value_or("-")));
  if (!p.stacks.empty()) {
    std::string stacks;
    for (const auto& s : p.stacks) stacks += (stacks.empty() ? "" : ", ") + stack_name(s);
    line(fmt::format("Stacks: {}", stacks));
  }
  if (p.targets.empty()) {
    line(p.source.is_artifact()
             ? fmt::format("A ready-made build: nothing to build, package it with portlark package {}.", p.id)
             : flow::targets::no_target_advice(p, false));
  }
  for (const auto& t : p.targets) out += fmt::format("Target {}\n", target_cmd::target_line(t));
  for (size_t i = 0; i < p.destinations.size(); ++i)
    line(fmt::format("Destination {}: {} ({})", i, p.destinations[i].label, p.destinations[i].kind));
  sink::out(out);
  return 0;
}

Result<int> relink_command(Context& ctx, const Invocation& inv) {
  const auto& args = inv.args();
  const detect::import::Relinked relinked = PL_TRY(
      flow::products::relink(ctx, args.text("product"), fs::path(args.text("folder")), args.flag("anyway")));
  const model::Product& p = relinked.product;
  if (args.flag("json")) {
    json::Array notes;
    for (const auto& note : relinked.notes) notes.emplace_back(note);
    json::Object answer;
    answer["success"] = true;
    answer["product"] = json::to_value(p);
    answer["notes"] = json::Value(std::move(notes));
    print_json(json::Value(std::move(answer)));
    return 0;
  }
  std::string out = sink::one_line(fmt::format("{} is now at {} (id {} kept).", p.name, shown(p.root), p.id)) + "\n";
  for (const auto& t : p.targets) out += fmt::format("  target {}\n", target_cmd::target_line(t));
  for (const auto& note : relinked.notes) out += sink::one_line(fmt::format("Note: {}", note)) + "\n";
  sink::out(out);
  return 0;
}

Status ensure_something_to_build(const store::Store& store, const ImportInput& input, bool anyway, bool for_agent) {
  // A file of no known kind cannot be added even as it is.
  if (const auto* artifact = input.get_if<ImportInput::Artifact>()) {
    if (auto refusal = detect::import::artifact_refusal(artifact->path)) return std::unexpected(msg(std::move(*refusal)));
    return ok();
  }
  const auto* local = input.get_if<ImportInput::Local>();
  if (local != nullptr) PL_TRY(flow::project_setup::check_before_add(local->path));
  if (local == nullptr || anyway || flow::products::already_in_library(store, input)) return ok();
  const detect::Detection detection = detect::detect_any(local->path);
  std::error_code ec;
  fs::path absolute = fs::absolute(local->path, ec);
  if (ec) absolute = local->path;
  if (auto sentence = detect::import::refusal(detection, shown(absolute), flow::products::anyway_how(for_agent)))
    return std::unexpected(msg(std::move(*sentence)));
  return ok();
}

detect::import::ImportOptions add_options(bool anyway, bool for_agent) {
  return flow::products::import_options(anyway ? std::nullopt
                                               : std::optional<std::string>(flow::products::anyway_how(for_agent)));
}

json::Value separate_projects_answer(const fs::path& folder, const std::vector<fs::path>& projects) {
  json::Array folders;
  for (const auto& p : projects) folders.emplace_back(shown(p));
  json::Object answer;
  answer["message"] = detect::import::separate_projects_text(shown(folder), projects);
  answer["separate_projects"] = json::Value(std::move(folders));
  return json::Value(std::move(answer));
}

Result<int> print_added(const store::Store& store, const jobs::JobRecord& record) {
  if (record.state != jobs::JobState::succeeded) {
    // A failure goes to standard error, as every command's does.
    sink::err(outcome_text(record, false));
    return 1;
  }
  const model::Product product = PL_TRY(added_product(store, record));
  const json::Value* updated = record.data.find("updated");
  const bool was_updated = updated != nullptr && updated->as_bool().value_or(false);
  std::string out =
      sink::one_line(fmt::format("{} {} (id {})", was_updated ? "Updated" : "Added", product.name, product.id)) + "\n";
  for (const auto& t : product.targets)
    out += sink::one_line(fmt::format("  target {}: {}", t.id, target_title(t))) + "\n";
  sink::out(out);
  return 0;
}

Result<int> added_json(const store::Store& store, const jobs::JobRecord& record) {
  if (record.state != jobs::JobState::succeeded) {
    print_json(answers::failure_answer(record.error.value_or("could not add it"), record.id));
    return 1;
  }
  const model::Product product = PL_TRY(added_product(store, record));
  print_json(answers::added_answer(product, record));
  return 0;
}

std::optional<std::string> mistyped_folder_hint(std::string_view source, const jobs::JobRecord& record) {
  if (source.find("://") != std::string_view::npos || source.find(detect::source::kGitHubHost) != std::string_view::npos)
    return std::nullopt;
  if (source.starts_with('~') || source.starts_with('.') || source.starts_with('/')) return std::nullopt;
  if (record.state != jobs::JobState::failed) return std::nullopt;
  const std::string error = record.error.value_or("");
  if (error.find("Could not resolve to a Repository") == std::string::npos && error.find("not found") == std::string::npos)
    return std::nullopt;
  return fmt::format(
      "There is no folder called {} here either. For a folder, give its full path (or drag it into the app).", source);
}

}  // namespace pl::cli
