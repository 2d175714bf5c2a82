// The serve entry: the launcher scripts start it with an app's id. It becomes
// the app's own MCP server, or, when the app is missing, answers as a tiny MCP
// server whose one tool tells the person how to install the app.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/sink.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/model/host.hpp"
#include "pl/tools/known.hpp"
#include "tovik/plugin.hpp"
#include "tovik/record.hpp"

#ifndef TOVIK_SITE
#define TOVIK_SITE "https://toviklabs.example/apps"
#endif

namespace tovik::plugin {

namespace {

using pl::json::Object;
using pl::json::Value;

// This system's own row of the servers table, and its program's name.
constexpr std::string_view kPortlark = "portlark";

Value answer(const Value& request, const table::Server& row, const std::string& message) {
  Object out;
  out.set("jsonrpc", "2.0");
  out.set("id", *request.find("id"));
  const auto* method = request.find("method");
  const std::string_view m = method && method->as_string() ? *method->as_string() : std::string_view();
  Object result;
  if (m == "ping") {
  } else if (m == "initialize") {
    const auto* asked = request.at_path({"params", "protocolVersion"});
    result.set("protocolVersion", asked ? *asked : Value("2025-06-18"));
    Object caps;
    caps.set("tools", Value(Object()));
    result.set("capabilities", Value(std::move(caps)));
    Object info;
    info.set("name", row.id);
    info.set("version", std::string(kVersion));
    result.set("serverInfo", Value(std::move(info)));
    result.set("instructions", message);
  } else if (m == "tools/list") {
    Object schema;
    schema.set("type", "object");
    Object tool;
    tool.set("name", "install_" + row.id);
    tool.set("description", message);
    tool.set("inputSchema", Value(std::move(schema)));
    result.set("tools", Value(pl::json::Array{Value(std::move(tool))}));
  } else if (m == "tools/call") {
    Object text;
    text.set("type", "text");
    text.set("text", message);
    result.set("content", Value(pl::json::Array{Value(std::move(text))}));
    result.set("isError", true);
  } else {
    Object error;
    error.set("code", -32601);
    error.set("message", "Method not found");
    out.set("error", Value(std::move(error)));
    return Value(std::move(out));
  }
  out.set("result", Value(std::move(result)));
  return Value(std::move(out));
}

pl::Error system_text(int err) { return pl::msg(std::strerror(err)); }

// One message per line until standard input ends.
pl::Status fallback(const table::Server& row, const std::string& message) {
  // A closed output is reported as a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::string pending;
  char chunk[65536];
  bool ended = false;
  while (!ended || !pending.empty()) {
    size_t nl = pending.find('\n');
    if (nl == std::string::npos && !ended) {
      const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(system_text(errno));
      if (n == 0) ended = true;
      pending.append(chunk, static_cast<size_t>(std::max<ssize_t>(n, 0)));
      continue;
    }
    if (nl == std::string::npos) nl = pending.size();
    std::string line = pending.substr(0, nl);
    pending.erase(0, std::min(nl + 1, pending.size()));
    if (line.ends_with('\r')) line.pop_back();
    if (!pl::text::is_utf8(line)) return std::unexpected(pl::msg("stream did not contain valid UTF-8"));
    auto request = pl::json::parse_value(line);
    if (!request || !request->find("id")) continue;
    const std::string out = pl::json::to_compact(pl::json::sorted_deep(answer(*request, row, message))) + "\n";
    if (!pl::sink::write(pl::sink::To::out, out)) return std::unexpected(system_text(errno));
  }
  return {};
}

// The plug-in folder this program runs from as its connector copy.
std::optional<fs::path> own_plugin(const detect::Env& env) {
  if (!env.self()) return std::nullopt;
  return root_of_copy(pl::fsx::canonical_or_self(*env.self()));
}

// What connect recorded: beside the plug-in this copy runs from, else in
// the state folder of this environment.
pl::Result<connect::Record> own_record(const detect::Env& env) {
  if (auto own = own_plugin(env))
    if (auto record = connect::load_from(own->parent_path()); record && record->portlark) return record;
  return connect::load(env.home);
}

}  // namespace

std::optional<fs::path> portlark_program(const detect::Env& env, const std::optional<fs::path>& remembered) {
  if (pl::model::this_host() == pl::model::Host::mac) return std::nullopt;
  // Never a file of a plug-in folder: its launcher would start this serve
  // entry again, for ever. The folder this copy runs from counts too, for an
  // agent may start it without the XDG_DATA_HOME that connect saw.
  std::vector<fs::path> plugins = {pl::fsx::canonical_or_self(root(env.home))};
  if (auto own = own_plugin(env)) plugins.push_back(*own);
  auto usable = [&](const std::optional<fs::path>& p) {
    if (!p || p->empty() || !pl::tools::is_executable(*p)) return false;
    const fs::path at = pl::fsx::canonical_or_self(*p);
    return std::ranges::none_of(plugins, [&](const fs::path& folder) { return pl::fsx::inside(at, folder); });
  };
  std::optional<fs::path> candidates[] = {
      env.self() ? std::optional<fs::path>(env.self()->parent_path() / kPortlark) : std::nullopt,
      env.var("PORTLARK_CLI"),
      remembered,
  };
  for (auto& c : candidates)
    if (usable(c)) return c;
  if (auto found = env.find(std::string(kPortlark)); usable(found)) return found;
  return std::nullopt;
}

std::optional<std::vector<fs::path>> server_command(const detect::Env& env, const table::Server& row) {
  if (row.id == kPortlark) {
    std::optional<fs::path> remembered;
    if (auto record = own_record(env); record && record->portlark) remembered = fs::path(*record->portlark);
    if (auto program = portlark_program(env, remembered)) return std::vector<fs::path>{*program};
  }
  const std::string names[] = {row.app}, ids[] = {row.bundleId};
  const auto bundle = env.app(names, ids);
  if (!bundle || row.run.empty()) return std::nullopt;
  std::error_code ec;
  if (fs::is_regular_file(*bundle / row.run.front(), ec)) {
    std::vector<fs::path> out;
    for (const auto& r : row.run) out.push_back(*bundle / r);
    return out;
  }
  for (const auto& a : row.alt)
    if (fs::is_regular_file(*bundle / a, ec)) return std::vector<fs::path>{*bundle / a};
  return std::nullopt;
}

std::string install_message(const detect::Env& env, const table::Server& row) {
  const std::string names[] = {row.app}, ids[] = {row.bundleId};
  if (env.only_vanishing(names, ids)) return fmt::format("Move {} to Applications, then start a new session.", row.name);
  return fmt::format("{} is not installed on {}. Install {} from {}, then start a new session.", row.name,
                     pl::model::this_computer(), row.name, TOVIK_SITE);
}

pl::Status serve(const detect::Env& env, std::string_view app, std::span<const std::string> words) {
  const auto* row = table::find_server(app);
  if (!row) return std::unexpected(pl::msg("unknown app"));
  if (auto command = server_command(env, *row)) {
    std::vector<std::string> args;
    for (const auto& p : *command) args.push_back(p.string());
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    return std::unexpected(pl::msg(fmt::format("Cannot start {}: {}", row->name, std::strerror(errno))));
  }
  const std::string message = install_message(env, *row);
  (void)pl::sink::write(pl::sink::To::err, message + "\n");
  return fallback(*row, message);
}

}  // namespace tovik::plugin
