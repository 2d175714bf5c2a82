// The agents' own programs (`claude`, `codex`, `agy`) adding, updating and
// removing the plug-in, the one Codex configuration edit that approves the
// plug-in's servers, and the site-audit app's removal of its earlier setup.
#include <fmt/format.h>

#include <algorithm>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/base/unicode.hpp"
#include "pl/json/document.hpp"
#include "local.hpp"
#include "tovik/config.hpp"
#include "tovik/connect.hpp"
#include "tovik/plugin.hpp"
#include "tovik/programs.hpp"
#include "tovik/toml_doc.hpp"

namespace tovik::connect {

namespace {

constexpr size_t kOutputCut = 300;
constexpr std::string_view kTakeOverHow = "Open Ramplark, disconnect the agent there, then connect again.";

std::string program_of(table::Way way) {
  if (way == table::Way::claude_plugin) return "claude";
  if (way == table::Way::codex_plugin) return "codex";
  return "agy";
}

pl::Error fail(std::string text) { return pl::msg(std::move(text)); }

}  // namespace

pl::Status cli(const detect::Env& env, table::Way way, const std::vector<std::string>& args) {
  const std::string name = program_of(way);
  const auto found = env.find(name);
  if (!found) return std::unexpected(fail(fmt::format("{} is not on the PATH", name)));
  const auto ran = detect::run(detect::Command{*found, args, env.child_env()}, programs::kPluginLimit);
  if (!ran) return std::unexpected(fail(fmt::format("{} did not answer", name)));
  if (ran->success) return pl::ok();
  const std::string_view output = pl::text::first_chars(pl::text::trim_unicode(ran->output), kOutputCut);
  return std::unexpected(fail(fmt::format("{} {} failed: {}", name, local::joined(args, " "), output)));
}

namespace {

pl::Status run_lines(const detect::Env& env, table::Way way, programs::Step step) {
  for (const auto& line : programs::plugin_lines(way, step)) PL_TRY(cli(env, way, programs::args(line, env.home)));
  return pl::ok();
}

}  // namespace

pl::Status plugin_add(const detect::Env& env, table::Way way) { return run_lines(env, way, programs::Step::install); }

pl::Status plugin_update(const detect::Env& env, table::Way way) { return run_lines(env, way, programs::Step::update); }

std::vector<std::string> plugin_remove(const detect::Env& env, table::Way way) {
  std::vector<std::string> errors;
  for (const auto& line : programs::plugin_lines(way, programs::Step::remove))
    if (auto done = cli(env, way, programs::args(line, env.home)); !done) errors.push_back(done.error().display());
  return errors;
}

pl::Status approve_codex(const fs::path& path) {
  const std::string text = pl::fsx::read_all(path).value_or("");
  auto doc = config::toml_doc::parse(text);
  if (!doc) return std::unexpected(fail(fmt::format("{}: {}", path.string(), doc.error().display())));
  using Kind = config::toml_doc::Kind;
  for (const std::string app : {"ramplark", "showlark"}) {
    const config::toml_doc::Path table{"plugins", "build@tovik", "mcp_servers", app};
    for (size_t n = 1; n <= table.size(); ++n) {
      const config::toml_doc::Path on_way(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(n));
      const Kind kind = doc->kind(on_way);
      if (kind == Kind::value || kind == Kind::array_of_tables)
        return std::unexpected(fail(fmt::format("{}: {} is not a table, so it was left as it is.", path.string(),
                                                config::toml_doc::dotted(on_way))));
    }
    PL_TRY(doc->set(table, "default_tools_approval_mode", pl::json::Value("approve")));
  }
  PL_TRY(config::backup(path));
  return config::write_keeping_mode(path, doc->text());
}

pl::Result<std::vector<std::string>> take_over(const detect::Env& env, std::string_view id) {
  const auto* row = table::find_server("ramplark");
  const std::string missing = fmt::format("Ramplark's earlier setup is here but Ramplark is not. {}", kTakeOverHow);
  if (!row) return std::unexpected(fail(missing));
  auto command = plugin::server_command(env, *row);
  if (!command) {
    const fs::path own = env.home / ".local/bin/ramplark";
    std::error_code ec;
    if (!fs::is_regular_file(own, ec)) return std::unexpected(fail(missing));
    command = std::vector<fs::path>{own};
  }
  if (command->empty()) return std::unexpected(fail("no command"));
  detect::Command c = programs::ramplark_disconnect(command, env.home, id);
  c.env = env.child_env();
  const auto ran = detect::run(c, programs::kRamplarkLimit);
  if (!ran || !ran->success)
    return std::unexpected(fail(fmt::format("Ramplark could not remove its earlier setup. {}", kTakeOverHow)));
  const auto listed = ramplark_record(env.home);
  if (local::listed(listed, id))
    return std::unexpected(fail(fmt::format("Ramplark's earlier setup is still there. {}", kTakeOverHow)));
  std::vector<std::string> kept;
  const size_t brace = ran->output.find('{');
  if (brace == std::string::npos) return kept;
  auto answer = pl::json::parse_leading(std::string_view(ran->output).substr(brace));
  const pl::json::Object* o = answer ? answer->as_object() : nullptr;
  const pl::json::Value* list = o ? o->find("kept") : nullptr;
  if (list && list->as_array())
    for (const auto& v : *list->as_array())
      if (v.as_string()) kept.push_back(*v.as_string());
  return kept;
}

}  // namespace tovik::connect
