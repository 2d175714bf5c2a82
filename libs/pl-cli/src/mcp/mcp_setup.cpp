// Where a product stands: project_setup, save_project_setup and readiness.
// Taking the project's setup over this Mac's stays the person's choice; no
// tool does it.
#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/helpers.hpp"
#include "pl/cli/mcp/catalogue.hpp"
#include "pl/cli/mcp/server.hpp"
#include "pl/flow/products.hpp"
#include "pl/flow/project_setup.hpp"
#include "pl/flow/readiness.hpp"
#include "pl/flow/signing.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/runner/run.hpp"
#include "pl/model/host.hpp"

#include "bodies.hpp"

namespace pl::cli::mcp {

namespace {

namespace setup = flow::project_setup;
using namespace std::chrono_literals;

// Compares the project's setup file with the setup kept on this computer, writes that file on
// request, and lists what a product still needs. The first two tools start from the same
// setup::status result: one turns it into a message, the other uses it to decide whether writing
// may go ahead. A write is held back when it would replace differing content that git reports as
// uncommitted. The readiness tool stands apart and rewrites the actions of its items for a caller
// that works through tools.
std::string joined(const std::vector<std::string>& words) { return fmt::format("{}", fmt::join(words, ", ")); }

}  // namespace

// Only reports. The message is picked from the first case that fits: a problem with the file, then
// agreement, then differences, then no file at all.
Result<json::Value> body::project_setup(PortlarkMcp& server, const ProductArgs& args, const RequestContext&) {
  const model::Product product = PL_TRY(product_with_folder(server.context(), args.product, true));
  const setup::SetupStatus status = PL_TRY(setup::status(server.context(), product));
  std::string message;
  // Tested first because a file with a problem may still count as existing, and an empty differs
  // list would then read as agreement.
  if (status.problem)
    message = *status.problem;
  else if (status.exists && status.differs.empty())
    message = fmt::format("{} and the project's setup file agree.", model::this_computer_label());
  else if (status.exists)
    message = fmt::format("The project's setup differs from {here}'s in {}. save_project_setup keeps {here}'s, but "
                          "refuses while the file has changes that are not committed. The person chooses{} with "
                          "portlark setup {} --load.",
                          joined(status.differs), model::app_here() ? " in the Portlark app, or" : "", product.id,
                          fmt::arg("here", model::this_computer()));
  else
    message = "No setup file yet. save_project_setup writes one.";
  json::Value answer = json::Value::object({{"exists", status.exists}, {"message", message}, {"path", tilde(status.path)}});
  // Null rather than a missing key, so the answer has the same keys in each case.
  answer["saved"] = status.saved ? json::Value(*status.saved) : json::Value();
  answer["differs"] = json::to_value(status.differs);
  answer["left_out"] = json::to_value(status.left_out);
  return json::sorted_deep(std::move(answer));
}

namespace {

// Whether git says the setup file has changes not committed; no when git cannot tell.
bool uncommitted(const model::Product& product) {
  auto out = runner::capture(
      model::CommandSpec::git({"status", "--porcelain", "--ignore-submodules=dirty", "--", std::string(setup::kShown)}),
      product.root, 10s);
  // Only whether anything was printed matters, not which kind of change it was.
  return out && !text::trim_unicode(*out).empty();
}

}  // namespace

// Checks before it writes: the refusal returns ahead of setup::save, so a refused call leaves the
// file as it was.
Result<json::Value> body::save_project_setup(PortlarkMcp& server, const ProductArgs& args, const RequestContext&) {
  const model::Product product = PL_TRY(product_with_folder(server.context(), args.product, true));
  const setup::SetupStatus status = PL_TRY(setup::status(server.context(), product));
  // The tests run from cheap to costly, and git is started only if the file exists, has no problem
  // and differs. A file that agrees has nothing to lose, and one with a problem goes on to
  // setup::save, whose error or outcome is then the answer.
  if (status.exists && !status.problem && !status.differs.empty() && uncommitted(product))
    return std::unexpected(msg(fmt::format(
        "The setup file {} differs from {here}'s in {} and has changes that are not committed, so it was not "
        "replaced. The person decides: portlark setup {} --save keeps {here}'s, portlark setup {} --load takes the "
        "project's{}.",
        setup::kShown, joined(status.differs), product.id, product.id,
        model::app_here() ? " (or Save and Use in the Portlark app)" : "", fmt::arg("here", model::this_computer()))));
  const setup::SaveOutcome saved = PL_TRY(setup::save(server.context(), product));
  json::Value answer = json::Value::object(
      {{"message", saved.message}, {"path", tilde(saved.path)}, {"written", saved.written}});
  answer["left_out"] = json::to_value(saved.left_out);
  return json::sorted_deep(std::move(answer));
}

// Takes the flow layer's list and changes only the action texts; states and order stay as they
// came.
Result<json::Value> body::readiness(PortlarkMcp& server, const ProductArgs& args, const RequestContext&) {
  Context& ctx = server.context();
  // No folder check: the report has a line of its own for a folder that is gone.
  const model::Product product = PL_TRY(flow::products::find_product_on(ctx.store, args.product, true));
  std::vector<flow::readiness::ReadinessItem> items = PL_TRY(flow::readiness::readiness(ctx, product.id));
  for (auto& item : items) {
    // An item without an action stays without one here.
    if (item.action) item.action = flow::signing::mcp_wording(*item.action, product.id);
    // Has to come after the rewording, since it replaces the action whatever that produced. It
    // applies to the ready state alone; in other states the notarization item keeps its reworded
    // action.
    if (item.id == "notarization" && item.state == flow::readiness::ReadyState::ready)
      item.action = fmt::format("Notarize it (the request_notarize tool: product, format); the person approves it {}",
                                model::app_here() ? "in the Portlark app" : "in their own terminal");
  }
  return json::sorted_deep(json::Value::object({{"items", json::to_value(items)}, {"product", product.id}}));
}

}  // namespace pl::cli::mcp
