// The product tools: list_products, get_product, add_product and detect.
#include <fmt/format.h>

#include <system_error>

#include "pl/base/text.hpp"
#include "pl/build/start.hpp"
#include "pl/cli/answers.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/mcp/catalogue.hpp"
#include "pl/cli/mcp/server.hpp"
#include "pl/cli/product_cmd.hpp"
#include "pl/cli/words.hpp"
#include "pl/detect/detect.hpp"
#include "pl/detect/import.hpp"
#include "pl/detect/source.hpp"
#include "pl/flow/products.hpp"
#include "pl/json/json.hpp"
#include "pl/release/history.hpp"
#include "pl/store/store.hpp"

#include "bodies.hpp"
#include "pl/library/context.hpp"

namespace pl::cli::mcp {

namespace {

namespace fs = std::filesystem;

// Reads products from the store and shapes them as JSON, adds one by following an import job, or
// inspects a path without adding it. The two reading tools share agent_folder_not_found, so a
// product whose folder is gone is still listed, with a sentence on how to relink it. add_product
// takes the product's id from the finished job's data and loads it back from the store before
// crediting and answering. Paths are made valid UTF-8 here, since a native path may hold other
// bytes and JSON text may not.
std::string shown(const fs::path& path) { return text::from_utf8_lossy(path.native()); }

// The folder-not-found sentence with the hint an agent can act on.
json::Value agent_folder_not_found(const model::Product& product) {
  auto gone = product.folder_not_found(flow::products::relink_how(product.id, true));
  return gone ? json::Value(std::move(*gone)) : json::Value();
}

json::Value product_line(const model::Product& p) {
  // Runs parallel to p.targets, so names[i] belongs to targets[i]; the loop counts by index for
  // that reason.
  const std::vector<std::string> names = build::unique_target_names(p.targets);
  json::Array targets;
  for (size_t i = 0; i < p.targets.size(); ++i) {
    const model::Target& t = p.targets[i];
    targets.push_back(json::Value::object({{"enabled", t.enabled},
                                           {"id", t.id},
                                           {"name", names[i]},
                                           {"platform", json::to_value(t.platform)}}));
  }
  json::Value line = json::Value::object({{"folder_not_found", agent_folder_not_found(p)},
                                          {"id", p.id},
                                          {"name", p.name},
                                          {"root", shown(p.root)},
                                          {"stacks", json::to_value(p.stacks)}});
  line["targets"] = json::Value(std::move(targets));
  line["version"] = p.version ? json::Value(*p.version) : json::Value();
  return json::sorted_deep(std::move(line));
}

}  // namespace

// A store that cannot be read fails the whole call; there is no partial list.
Result<json::Value> body::list_products(PortlarkMcp& server, const NoArgs&, const RequestContext&) {
  const auto products = PL_TRY(server.context().store.products());
  json::Array lines;
  for (const auto& p : products) lines.push_back(product_line(p));
  return json::Value::object({{"products", json::Value(std::move(lines))}});
}

Result<json::Value> body::get_product(PortlarkMcp& server, const ProductArgs& args, const RequestContext&) {
  const store::Store& store = server.context().store;
  const model::Product p = PL_TRY(flow::products::find_product_on(store, args.product, true));
  json::Array destinations;
  // The index sent out is the place in p.destinations counted from 0, so the order of the list
  // must be kept.
  for (size_t i = 0; i < p.destinations.size(); ++i) {
    const auto& d = p.destinations[i];
    destinations.push_back(json::Value::object({{"channel", json::to_value(d.channel)},
                                                {"index", static_cast<uint64_t>(i)},
                                                {"kind", d.kind},
                                                {"label", d.label}}));
  }
  json::Value answer = json::Value::object({{"destinations", json::Value(std::move(destinations))},
                                            {"folder_not_found", agent_folder_not_found(p)},
                                            {"product", json::to_value(p)}});
  answer["releases"] = json::to_value(release::history::releases(store, p.id));
  return json::sorted_deep(std::move(answer));
}

namespace {

// The agent a product added through this server is credited to.
model::AgentRef adding_agent(const Context& ctx) {
  // The agent known to the job manager is preferred; the general name is used only when none is
  // set.
  if (auto agent = ctx.jobs->actor().get()) return *agent;
  return model::AgentRef{"mcp", "an AI agent", std::nullopt};
}

}  // namespace

Result<json::Value> body::add_product(PortlarkMcp& server, const AddArgs& args, const RequestContext&) {
  Context& ctx = server.context();
  const detect::source::ImportInput input = PL_TRY(import_input(args.source, args.branch));
  // Refuses before the import job exists, so a source turned down here leaves no job behind.
  PL_TRY(ensure_something_to_build(ctx.store, input, args.anyway, true));
  const detect::import::ImportOptions options = add_options(args.anyway, true);
  // The job's lines are dropped by the empty callback, as this tool sends no progress; a failure
  // points to job_log instead.
  const jobs::JobRecord record = PL_TRY(
      follow(ctx, [&] { return detect::import::import_product_with(ctx, input, options); }, [](const runner::LogLine&) {}));
  if (record.state != jobs::JobState::succeeded)
    return std::unexpected(
        msg(fmt::format("{} (job {}: job_log shows the log)", record.error.value_or("could not add it"), record.id)));
  const json::Value* id = record.data.find("product_id");
  // A missing or non-text id becomes an empty one, so the pointer is never read when null.
  const std::string* id_text = id != nullptr ? id->as_string() : nullptr;
  model::Product product = PL_TRY(ctx.store.product(id_text != nullptr ? *id_text : std::string()));
  const json::Value* updated_value = record.data.find("updated");
  // Counts as a refresh only when the job's data says so: a missing or non-boolean value reads as
  // false.
  const bool updated = updated_value != nullptr && updated_value->as_bool().value_or(false);
  // Only a newly added product without a credit gets one. A refreshed product keeps what it has,
  // so an agent is not credited with one that was there before.
  if (!updated && !product.added_by) {
    product.added_by = adding_agent(ctx);
    PL_TRY(ctx.store.save_product(product));
  }
  // Made after the save, so the answer is built from the product with its credit.
  json::Value answer = answers::added_answer(product, record);
  answer["message"] = fmt::format("{} {}.", updated ? "Refreshed" : "Added", product.name);
  return json::sorted_deep(std::move(answer));
}

Result<json::Value> body::detect(PortlarkMcp&, const PathArgs& args, const RequestContext&) {
  const fs::path path = detect::source::expand_home(args.path);
  std::error_code ec;
  // Passing ec keeps a failed lookup from throwing. The message repeats the path as the agent gave
  // it, not the expanded one.
  if (!fs::exists(fs::status(path, ec))) return std::unexpected(msg(fmt::format("There is no folder or file at {}.", args.path)));
  const detect::Detection detection = detect::import::detect_as_added(path);
  fs::path absolute = fs::absolute(path, ec);
  // Falls back to the path as expanded, so a failure to make it absolute does not end the call.
  if (ec) absolute = path;
  // When the path holds separate projects, the answer lists those in place of the single
  // detection.
  if (auto projects = detect::import::separate_projects(detection, absolute))
    return separate_projects_answer(absolute, *projects);
  return json::sorted_deep(json::to_value(detection));
}

}  // namespace pl::cli::mcp
