// `portlark agents`, `agents connect` and `agents disconnect`: the agent
// connector's answers turned into lines, JSON and an exit code.
#include "pl/cli/agents_cmd.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "pl/base/text.hpp"
#include "pl/cli/agent_env.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/words.hpp"
#include "pl/json/json.hpp"
#include "pl/store/names.hpp"
#include "pl/model/host.hpp"

#include "handlers.hpp"

namespace pl::cli {

namespace {

constexpr size_t kColumn = 16;
const std::string kIndent(kColumn + 1, ' ');

}  // namespace

std::string agent_state_text(const agents::AgentStatus& agent) {
  if (agent.state == agents::State::connected) return "connected";
  if (agent.way == "byHand") return "by hand: " + agent.note.value_or("see the agent's own docs");
  if (agent.installed) return "not connected";
  return "settings file found, agent not installed";
}

std::string agent_line(const agents::AgentStatus& agent) {
  std::string line =
      fmt::format("{} {} {}", padded(agent.id, kColumn), padded(agent.name, kColumn), agent_state_text(agent));
  if (agent.state == agents::State::connected)
    line += agent.last_used ? "  used " + store::short_time(*agent.last_used) : "  not used yet";
  return line;
}

json::Value agent_json(const agents::AgentStatus& agent) {
  json::Value out = json::to_value(agent);
  out.as_object()->set("status", json::Value(agent_state_text(agent)));
  return out;
}

OutcomeText outcome_text(const agents::Outcome& outcome, std::span<const agents::Row> found) {
  if (outcome.result == "needsReplace")
    return {agents::connector::said(outcome) + " Run again with --replace to replace it.", false};
  if (outcome.result == "connected") {
    const auto row = std::ranges::find(found, outcome.id, &agents::Row::id);
    if (row != found.end() && row->restart) return {fmt::format("connected, restart {} to load it", outcome.name)};
    return {"connected"};
  }
  if (outcome.result == "already") return {"already connected"};
  // An agent the person connects with its own command is listed with that
  // command: nothing failed, whether it is connected yet or not.
  if (outcome.result == "byHand") {
    const auto row = std::ranges::find(found, outcome.id, &agents::Row::id);
    if (row != found.end() && row->connected) return {"connected (by hand)"};
    const std::string how = agents::connector::said(outcome);
    return {"by hand: " + (how.empty() ? std::string("see the agent's own docs") : how)};
  }
  if (outcome.result == "removed") return {"disconnected"};
  return {agents::connector::said(outcome), false};
}

std::string outcome_lines(const agents::Outcome& outcome, std::string_view text) {
  std::string out = text.starts_with(outcome.name) ? std::string(text)
                                                   : fmt::format("{} {}", padded(outcome.name, kColumn), text);
  out += '\n';
  for (const auto& kept : outcome.kept) out += kIndent + agents::connector::saved_edit_line(kept) + '\n';
  for (const auto& file : outcome.files) out += kIndent + file + '\n';
  return out;
}

Result<int> agents_command(Context& ctx, const Invocation& inv) {
  auto list = agents::agent_statuses_with(agent_env(ctx.store));
  if (!list) return std::unexpected(msg(list.error()));
  if (inv.args().flag("json")) {
    json::Array items;
    for (const auto& agent : list->agents) items.push_back(agent_json(agent));
    print_json(json::Value(std::move(items)));
    return 0;
  }
  std::string out;
  if (list->wrong_place && list->message) {
    out = *list->message + '\n';
  } else if (list->agents.empty()) {
    out = fmt::format("No agents found on {}.\n", model::this_computer());
  } else {
    for (const auto& agent : list->agents) out += agent_line(agent) + '\n';
  }
  sink::out(out);
  return 0;
}

namespace {

// connect and disconnect: the same steps around a different connector call.
Result<int> change_agent(Context& ctx, const Invocation& inv, bool connect) {
  const auto connector = agent_env(ctx.store).connector();
  if (!connector) return std::unexpected(msg(connector.error()));
  const auto found = connector->status();
  if (!found) return std::unexpected(msg(found.error()));

  const std::optional<std::string> typed = inv.args().get("id");
  std::optional<std::string> id;
  if (typed) {
    const std::string trimmed(text::trim_unicode(*typed));
    id = agents::connector::resolve_id(trimmed, found->agents).value_or(agents::connector::table_id(trimmed));
  }
  const auto done = connect ? connector->connect(id, inv.args().flag("replace")) : connector->disconnect(id);
  if (!done) {
    if (done.error().find("unknown agent") == std::string::npos) return std::unexpected(msg(done.error()));
    std::string ids;
    for (const auto& row : found->agents) ids += (ids.empty() ? "" : ", ") + row.id;
    const std::string found_here =
        ids.empty() ? fmt::format("No agents were found on {}.", model::this_computer())
                    : fmt::format("Found on {}: {}.", model::this_computer(), ids);
    return std::unexpected(
        msg(fmt::format("Portlark does not know the agent {}. {}", typed.value_or(""), found_here)));
  }

  bool all_done = !done->wrong_place;
  std::string out;
  if (done->wrong_place) {
    out = done->message.value_or("Move Portlark to Applications, open it again, then connect.") + '\n';
  } else if (done->results.empty()) {
    out = fmt::format("No agents found on {}. Works with any agent that supports MCP.\n", model::this_computer());
  }
  std::vector<std::string> not_done;
  if (!done->wrong_place)
    for (const auto& outcome : done->results) {
      const OutcomeText said = outcome_text(outcome, found->agents);
      all_done &= said.done;
      if (!said.done) not_done.push_back(outcome.name);
      out += outcome_lines(outcome, said.text);
    }
  // The agents' JSON is what the connector answered; the exit code is the same.
  if (inv.levels.front().flag("json")) {
    print_json(*done);
  } else {
    sink::out(out);
  }
  // Which did not go through, when several were asked: the one reason for a 1.
  if (!not_done.empty())
    sink::err(fmt::format("Not {}: {}.\n", connect ? "connected" : "disconnected", fmt::join(not_done, ", ")));
  return all_done ? 0 : 1;
}

}  // namespace

Result<int> agents_connect_command(Context& ctx, const Invocation& inv) { return change_agent(ctx, inv, true); }

Result<int> agents_disconnect_command(Context& ctx, const Invocation& inv) { return change_agent(ctx, inv, false); }

}  // namespace pl::cli
