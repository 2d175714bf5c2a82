// The coding-agent commands: the connector's list, connect and disconnect,
// and opening an agent on a product (a script in a terminal, or an editor on
// the folder) through the opener beside the desktop program.
#include "pl/desktop/cmd_agents.hpp"

#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/cmd_cli.hpp"
#include "pl/eco/agents/agents.hpp"
#include "pl/eco/agents/cli.hpp"
#include "pl/eco/agents/launch.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/store/names.hpp"
#include "pl/store/store.hpp"
#include "pl/tools/user_path.hpp"

namespace pl::desktop {

namespace fs = std::filesystem;
namespace launch = agents::launch;

namespace {

// How long `opencode models` may take to list its models.
constexpr std::chrono::milliseconds kListLimit{2000};
// The opener's file name beside the desktop program.
constexpr std::string_view kOpener = "portlark-open";

// Every answer built here carries either the failure's sentence unchanged or the value as JSON.
// The result is taken by const reference, so the value is serialized in place and not moved from.
template <class T>
Answer answer(const Checked<T>& r) {
  if (!r) return Answer::failure(r.error());
  return Answer::success(json::to_value(*r));
}

Checked<agents::Connector> connector(const App& app) { return cmd_agents::real(app).connector(); }

}  // namespace

namespace cmd_agents {

// Starts from the environment the agents library finds by itself and replaces only its `cli` path.
// The commands below that need an environment or a connector get it through here, so they agree on
// which program agents are told to start.
agents::AgentEnv real(const App& app) {
  agents::AgentEnv env = agents::AgentEnv::real();
  // The program agents are told to start is the one beside this program.
  env.cli.reset();
  // A failure to locate the running program is not reported: `cli` stays empty and the caller
  // still gets the rest of the environment.
  if (auto self = cmd_cli::exe(app)) {
    const auto status = agents::cli::cli_status_with(*self, store::home_dir(), tools::quick_path());
    // An installed command is named by its link; without one, the path falls back to what the
    // status gives as bundled.
    env.cli = status.installed ? std::optional<fs::path>(status.link) : status.bundled;
  }
  return env;
}

// The word is the connector's only argument and `limit` bounds that call. What the connector found
// is then combined with `env` by `list_of`, so both must describe the same computer.
Answer agent_list(const agents::AgentEnv& env, std::string_view word, std::chrono::milliseconds limit) {
  auto c = env.connector();
  if (!c) return Answer::failure(std::move(c.error()));
  const std::string words[] = {std::string(word)};
  auto found = c->call<agents::Found>(words, limit);
  if (!found) return Answer::failure(std::move(found.error()));
  return Answer::success(json::to_value(agents::list_of(env, *found)));
}

// Maps a product id to its folder. A library that did not open and an id the store cannot give
// both come back as a sentence ready for the answer.
Checked<fs::path> product_root(const App& app, std::string_view product_id) {
  auto ctx = app.core().context();
  if (!ctx) return std::unexpected(ctx.error().display());
  auto product = (*ctx)->store.product(product_id);
  if (!product) return std::unexpected(product.error().display());
  return product->root;
}

}  // namespace cmd_agents

namespace body {

Answer agent_detect(Call& call) {
  return cmd_agents::agent_list(cmd_agents::real(call.app()), "detect", agents::connector::kCallLimit);
}

Answer agent_statuses(Call& call) {
  return answer(agents::agent_statuses_with(cmd_agents::real(call.app())));
}

Answer agent_connect(Call& call) {
  auto c = connector(call.app());
  if (!c) return Answer::failure(std::move(c.error()));
  // The first argument may be absent and is then passed on as absent, while agent_disconnect
  // requires a string.
  return answer(c->connect(call.arg<std::optional<std::string>>(0), call.arg<bool>(1)));
}

Answer agent_disconnect(Call& call) {
  auto c = connector(call.app());
  if (!c) return Answer::failure(std::move(c.error()));
  return answer(c->disconnect(call.arg<std::string>(0)));
}

// The product is resolved first, so an id the store does not know is answered before the
// environment is built or anything is opened.
Answer agent_open(Call& call) {
  auto root = cmd_agents::product_root(call.app(), call.arg<std::string>(1));
  if (!root) return Answer::failure(std::move(root.error()));
  const auto env = cmd_agents::real(call.app());
  // Asked again although `real` has already looked: there a failure only leaves `cli` empty, here
  // it ends the command, because the opener's path is derived from it.
  auto self = cmd_cli::exe(call.app());
  if (!self) return Answer::failure(std::move(self.error()));
  // With a program folder of `/opt/p/bin`, `exe` gives `/opt/p/bin/portlark-desktop`, its parent
  // is `/opt/p/bin` and the opener becomes `/opt/p/bin/portlark-open`.
  const std::string opener = (self->parent_path() / kOpener).string();
  return answer(launch::agent_open_with(env, opener, call.arg<std::string>(0), *root,
                                        call.arg<std::optional<std::string>>(2).value_or(""),
                                        call.arg<std::optional<launch::LaunchOptions>>(3).value_or(launch::LaunchOptions{})));
}

Answer agent_models(Call& call) {
  return Answer::success(
      json::to_value(launch::models_within(cmd_agents::real(call.app()), call.arg<std::string>(0), kListLimit)));
}

Answer agent_launch_info(Call& call) { return answer(launch::launch_info(call.arg<std::string>(0))); }

Answer launch_preview(Call& call) {
  // The product must be there; its folder is not used.
  if (auto root = cmd_agents::product_root(call.app(), call.arg<std::string>(1)); !root)
    return Answer::failure(std::move(root.error()));
  // Absent arguments get the same defaults as in agent_open, an empty text and default options. A
  // default changed in one has to change in the other, or the preview differs from the launch.
  auto line = launch::preview(cmd_agents::real(call.app()), call.arg<std::string>(0),
                              call.arg<std::optional<std::string>>(2).value_or(""),
                              call.arg<std::optional<launch::LaunchOptions>>(3).value_or(launch::LaunchOptions{}));
  if (!line) return Answer::failure(std::move(line.error()));
  return Answer::success(json::Value(std::move(*line)));
}

}  // namespace body

}  // namespace pl::desktop
