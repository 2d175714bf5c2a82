#include "pl/cli/setup_cmd.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/flow/destinations.hpp"
#include "pl/flow/products.hpp"
#include "pl/flow/project_setup.hpp"
#include "pl/json/codec.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/model/host.hpp"

#include "handlers.hpp"

namespace pl::cli::setup_cmd {

namespace {

namespace setup = flow::project_setup;

std::string notes_text(const std::vector<std::string>& notes) {
  std::string out;
  for (const auto& n : notes) out += fmt::format("Note: {}\n", n);
  return out;
}

Status save(Context& ctx, const model::Product& product, bool json) {
  const setup::SaveOutcome saved = PL_TRY(setup::save(ctx, product));
  if (json) {
    print_json(json::sorted_deep(json::to_value(saved)));
    return ok();
  }
  sink::out(saved.message + "\n" + notes_text(saved.left_out) + notes_text(saved.kept));
  return ok();
}

Status load(Context& ctx, const model::Product& product, bool json, const Confirm& confirm) {
  const setup::SetupStatus status = PL_TRY(setup::status(ctx, product));
  if (!status.exists)
    return std::unexpected(msg(fmt::format("This project has no setup file ({}). Save one first: portlark setup {} --save.",
                                           setup::kShown, product.id)));
  // The whole file is read and checked before the person is asked, and the
  // question comes after everything the load does beyond taking the file.
  const setup::LoadPreview preview = PL_TRY(setup::load_preview(ctx, product));
  std::vector<std::string> shown;
  if (!preview.changes.empty()) {
    std::string before;
    if (!preview.left_out.empty()) {
      before += "The project's file leaves out:\n";
      for (const auto& note : preview.left_out) before += "  " + note + "\n";
    }
    if (!preview.removed.empty()) {
      before += fmt::format("Taking it removes from {}:\n", model::this_computer());
      for (const auto& note : preview.removed) before += "  " + note + "\n";
    }
    // With --json standard output carries the answer alone; the person still reads this first.
    if (json)
      sink::err(before);
    else
      sink::out(before);
    shown = preview.left_out;
    PL_TRY(confirm(fmt::format("Replace {here}'s {} of {} with the project's? Waiting requests for changed "
                               "destinations are withdrawn. Type yes: ",
                               fmt::join(preview.changes, ", "), sink::one_line(product.name),
                               fmt::arg("here", model::this_computer())),
                   "yes"));
  }
  // Nothing differs: nothing to approve, and nothing changes. What is taken
  // is what the person was told.
  const setup::LoadOutcome loaded = PL_TRY(setup::load(ctx, product, preview));
  if (json) {
    print_json(json::sorted_deep(json::to_value(loaded)));
    return ok();
  }
  std::string out = loaded.changed.empty()
                        ? fmt::format("Nothing to change: {} already has the project's setup.\n",
                                      model::this_computer())
                        : fmt::format("Took the project's {}.\n", fmt::join(loaded.changed, ", "));
  if (auto line = flow::destinations::withdrawn_line(loaded.withdrawn)) out += *line + "\n";
  std::vector<std::string> notes;
  for (const auto& note : loaded.notes)
    if (std::ranges::find(shown, note) == shown.end()) notes.push_back(note);
  sink::out(out + notes_text(notes));
  return ok();
}

Status show(Context& ctx, const model::Product& product, bool json) {
  const setup::SetupStatus status = PL_TRY(setup::status(ctx, product));
  if (json) {
    print_json(status);
    return ok();
  }
  std::string out = status.path + "\n";
  if (status.problem) {
    out += *status.problem + "\n";
  } else if (status.exists) {
    const std::string saved = status.saved && status.saved->size() >= 10 ? status.saved->substr(0, 10) : "";
    out += fmt::format("Saved {}\n", saved);
    if (!status.differs.empty())
      out += fmt::format("Differs from {here} in: {}.\nKeep {here}'s: portlark setup {} --save. Take the project's: "
                         "portlark setup {} --load.\n",
                         fmt::join(status.differs, ", "), product.id, product.id,
                         fmt::arg("here", model::this_computer()));
    else
      out += fmt::format("{} and the file agree.\n", model::this_computer_label());
  } else {
    out += fmt::format("No setup file yet. Save one: portlark setup {} --save\n", product.id);
  }
  if (!status.left_out.empty()) {
    out += "A save would leave out:\n";
    for (const auto& note : status.left_out) out += "  " + note + "\n";
  }
  sink::out(out);
  return ok();
}

Result<int> setup_command(Context& ctx, const Invocation& inv) {
  const auto& args = inv.args();
  PL_TRY(run(ctx, args.text("product"), args.flag("save"), args.flag("load"), args.flag("json"), confirm_at_terminal));
  return 0;
}

}  // namespace

Status run(Context& ctx, std::string_view product_text, bool save_it, bool load_it, bool json, const Confirm& confirm) {
  const model::Product product = PL_TRY(flow::products::find_product(ctx.store, product_text));
  if (save_it) return save(ctx, product, json);
  if (load_it) return load(ctx, product, json, confirm);
  return show(ctx, product, json);
}

}  // namespace pl::cli::setup_cmd

namespace pl::cli {

Result<int> setup_command(Context& ctx, const Invocation& inv) { return setup_cmd::setup_command(ctx, inv); }

}  // namespace pl::cli
