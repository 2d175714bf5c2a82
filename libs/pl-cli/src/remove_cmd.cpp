// `portlark remove` (one product and everything kept for it) and `portlark
// uninstall` (Portlark's own data, after the person types yes). Project
// folders are never touched.
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "pl/base/text.hpp"
#include "pl/cli/agent_env.hpp"
#include "pl/cli/confirm.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/eco/remove_data.hpp"
#include "pl/flow/products.hpp"
#include "pl/library/context.hpp"
#include "pl/model/host.hpp"

#include "handlers.hpp"

namespace pl::cli {

namespace {

// How the program itself goes once its data is gone.
std::string drag_away() {
  if (model::this_host() == model::Host::mac)
    return "To remove the app, quit Portlark and drag it from Applications to the Bin.\n";
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return "To remove the program itself, delete portlark from where it was installed.\n";
  return fmt::format("To remove the program itself, delete {}{}.\n", self.string(),
                     model::app_here() ? " and portlark-desktop beside it" : "");
}

}  // namespace

Result<int> remove_command(Context& ctx, const Invocation& inv) {
  const model::Product product = PL_TRY(flow::products::find_product(ctx.store, inv.args().text("product")));
  const auto removed = PL_TRY(ctx.remove_product(product.id));
  std::string out = fmt::format("Removed {} (id {}).\n", product.name, product.id);
  out += fmt::format("  {} with their logs\n", text::count(removed.jobs, "job"));
  out += fmt::format("  {} for approval\n", text::count(removed.approvals, "request"));
  out += fmt::format("  {} in {}\n", text::count(removed.secrets, "environment key"), ctx.secrets.backend().place());
  for (const auto& sample : removed.samples) out += fmt::format("  the sample copy {}\n", sample.string());
  out += fmt::format("Files in {} stay.\n", product.root.string());
  write_out(out);
  return 0;
}

namespace {

std::string names_of(const std::vector<agents::AgentStatus>& list) {
  std::string out;
  for (const auto& a : list) out += (out.empty() ? "" : ", ") + a.name;
  return out;
}

// `place`: where the keys live ("the keyring", or PORTLARK_SECRETS=file's file).
std::string listing(const remove_data::PortlarkData& data, const std::string& place) {
  std::string out = fmt::format("Portlark data on {}:\n", model::this_computer());
  out += data.agents.empty() ? "  Agents: none connected\n" : fmt::format("  Agents: disconnect {}\n", names_of(data.agents));
  if (!data.connector_files.empty()) {
    out += "  Agent connector: delete its plug-in and state\n";
    for (const auto& file : data.connector_files) out += fmt::format("    {}\n", file);
  }
  if (data.model_files.empty()) {
    out += "  Built-in model: not downloaded\n";
  } else {
    out += fmt::format("  Built-in model: delete {}\n", remove_data::size_text(data.model_bytes));
    for (const auto& file : data.model_files) out += fmt::format("    {}\n", file);
  }
  out += fmt::format("  Saved keys: delete {} from {}\n", text::count(data.keys.size(), "item"), place);
  for (const auto& key : data.keys) out += fmt::format("    {}\n", key);
  if (data.seal_key)
    out += fmt::format("  Seal key: delete the key that seals your yeses from {} (a yes given so far is asked again)\n",
                       place);
  out += fmt::format("  History: delete {} and their logs\n", text::count(data.jobs, "finished job"));
  if (data.running > 0) out += fmt::format("    {} still running stay\n", text::count(data.running, "job"));
  out += fmt::format("  Products and releases: kept in {} ({}; delete that folder to remove them)\n", data.library,
                     text::count(data.products, "product"));
  out += "Project folders are never touched.\n";
  return out;
}

// One step's line: the result on standard output, a failure on standard error.
bool report(std::string_view label, const Result<std::string>& result) {
  if (result) {
    write_out(fmt::format("{}: {}\n", label, *result));
    return true;
  }
  fmt::print(stderr, "{}: {}\n", label, result.error().display());
  return false;
}

// "deleted" and the size freed (noun empty) or the count of the noun.
Result<std::string> deleted(const Result<uint64_t>& n, std::string_view noun) {
  if (!n) return std::unexpected(n.error());
  return "deleted " + (noun.empty() ? remove_data::size_text(*n) : text::count(*n, noun));
}

Result<std::string> disconnect_step(Context& ctx, const agents::AgentEnv& env) {
  if (auto connector = env.connector(); !connector) return std::unexpected(msg(connector.error()));
  const auto before = remove_data::survey(ctx, env);
  PL_TRY(remove_data::disconnect_agents(ctx, env));
  std::string done = before.agents.empty() ? std::string("none connected") : "disconnected " + names_of(before.agents);
  if (!before.connector_files.empty()) done += "; deleted the connector's plug-in and state";
  return done;
}

}  // namespace

Result<int> uninstall_command(Context& ctx, const Invocation& inv) {
  const agents::AgentEnv env = agent_env(ctx.store);
  const auto data = remove_data::survey(ctx, env);
  write_out(listing(data, ctx.secrets.backend().place()));
  const bool nothing =
      data.agents.empty() && data.connector_files.empty() && data.model_files.empty() && data.keys.empty() &&
      !data.seal_key && data.jobs == 0;
  if (nothing || inv.args().flag("dry_run")) {
    write_out(nothing ? "Nothing to remove.\n" : "Nothing was removed (dry run).\n");
    write_out(drag_away());
    return 0;
  }
  if (!confirm_at_terminal("Type yes to remove all of this: ", "yes")) {
    fmt::print(stderr, "Nothing was removed. Run portlark uninstall in your own terminal and type yes{}.\n",
               model::app_here() ? ", or use Settings, Remove Portlark data in the app" : "");
    return 1;
  }
  bool all = true;
  all &= report("Agents", disconnect_step(ctx, env));
  all &= report("Built-in model", deleted(remove_data::delete_model(ctx.store), ""));
  all &= report("Saved keys", deleted(remove_data::delete_keys(ctx), "item"));
  all &= report("History", deleted(remove_data::clear_history(ctx), "job"));
  write_out(drag_away());
  return all ? 0 : 1;
}

}  // namespace pl::cli
