// tovik-connect: one command per process. The words are checked in a fixed
// order (the lone `version`, the environment, `serve`, the options, the
// command), every answer is one JSON object on standard output and every
// failure one line on standard error with exit status 1. Both go through the
// one sink, so an agent id or a path quoted in a message shows its control
// characters escaped.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/crypto.hpp"
#include "pl/base/process.hpp"
#include "pl/base/sink.hpp"
#include "pl/json/json.hpp"
#include "tovik/carried.hpp"
#include "tovik/connect.hpp"
#include "tovik/detect.hpp"
#include "tovik/plugin.hpp"
#include "tovik/table.hpp"

namespace {

using pl::json::Value;
using Words = std::span<const std::string>;

constexpr std::string_view kVersion = "0.1.5";
constexpr std::string_view kUsage =
    "tovik-connect version|detect|status|connect|disconnect [--agent ID]... [--replace] [--json] | serve APP";

int fail(std::string_view line) {
  (void)pl::sink::write(pl::sink::To::err, pl::sink::one_line(line) + "\n");
  return 1;
}

int answer(const Value& value) {
  const std::string text = pl::json::to_pretty(value) + "\n";
  (void)pl::sink::write(pl::sink::To::out, text);
  return 0;
}

Value version_answer() {
  const std::string_view agents = tovik::carried::agents(), skill = tovik::carried::skill();
  pl::json::Object out;
  out.set("agentsHash", pl::crypto::sha256_hex(agents));
  out.set("contentHash", pl::crypto::sha256_hex(std::string(agents) + std::string(skill)));
  out.set("noticesHash", pl::crypto::sha256_hex(tovik::carried::notices()));
  out.set("pluginHash", pl::crypto::sha256_hex(skill));
  out.set("version", kVersion);
  return Value(std::move(out));
}

std::string unknown_agent(std::string_view id) {
  std::string names;
  for (const auto& a : tovik::table::TABLE->agents) names += (names.empty() ? "" : ", ") + a.id;
  return "unknown agent \"" + std::string(id) + "\"; the names are: " + names;
}

struct Options {
  std::vector<std::string> agents;  // in the order given, repeats kept
  bool replace = false;
};

// The words after the command word; the usage line or the unknown-agent
// line when they do not read.
pl::Result<Options> read_options(Words words) {
  Options o;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--json") continue;
    if (w == "--replace") {
      o.replace = true;
      continue;
    }
    if (w != "--agent" || i + 1 == words.size()) return std::unexpected(pl::msg(std::string(kUsage)));
    const std::string& id = words[++i];
    if (!tovik::table::find_agent(id)) return std::unexpected(pl::msg(unknown_agent(id)));
    o.agents.push_back(id);
  }
  return o;
}

Value outcomes(const std::vector<tovik::connect::Outcome>& list) {
  pl::json::Array a;
  for (const auto& o : list) a.push_back(tovik::connect::to_value(o));
  return Value(std::move(a));
}

pl::Result<Value> dispatch(const tovik::detect::Env& env, const std::string& command, const Options& o,
                           const std::optional<std::string>& wrong_place) {
  pl::json::Object out;
  if (command == "status" || command == "detect") {
    const bool detect = command == "detect";
    pl::json::Array rows;
    for (const auto& row : PL_TRY(tovik::connect::status(env, detect))) rows.push_back(tovik::connect::to_value(row));
    out.set("agents", Value(std::move(rows)));
    if (detect) {
      pl::json::Array models;
      for (const auto& m : tovik::detect::models(env)) models.push_back(tovik::detect::to_value(m));
      out.set("models", Value(std::move(models)));
    }
  } else if (command == "connect" || command == "disconnect") {
    if (wrong_place) {
      out.set("message", "Move " + *wrong_place + " to Applications, open it again, then " + command + ".");
      out.set("results", pl::json::Array{});
    } else if (command == "connect") {
      out.set("results", outcomes(PL_TRY(tovik::connect::connect(env, o.agents, o.replace))));
    } else {
      out.set("results", outcomes(PL_TRY(tovik::connect::disconnect(env, o.agents))));
    }
  } else {
    return std::unexpected(pl::msg(std::string(kUsage)));
  }
  out.set("wrongPlace", wrong_place.has_value());
  return Value(std::move(out));
}

int entry(Words words) {
  if (words.size() == 1 && words[0] == "version") return answer(version_answer());
  // Asked for, the usage is an answer on standard output, not a failure.
  if (words.size() == 1 && (words[0] == "--help" || words[0] == "-h" || words[0] == "help"))
    return pl::sink::write(pl::sink::To::out, std::string(kUsage) + "\n") ? 0 : 1;
  // Without a usable environment nothing else is looked at.
  auto env = tovik::detect::Env::from_process();
  if (!env) return fail(env.error().display());
  if (words.empty()) return fail(kUsage);
  if (words[0] == "serve") {
    if (words.size() < 2) return fail(kUsage);
    auto served = tovik::plugin::serve(*env, words[1], words.subspan(2));
    return served ? 0 : fail(served.error().display());
  }
  // Options are read for every command, so an unknown agent is named even
  // after a command word that is not known.
  auto options = read_options(words.subspan(1));
  if (!options) return fail(options.error().display());
  const auto wrong_place = env->wrong_place();
  auto out = dispatch(*env, words[0], *options, wrong_place);
  if (!out) return fail(out.error().display());
  return answer(*out);
}

}  // namespace

int main(int argc, char** argv) {
  pl::process_init(pl::FrontEnd::Connector);
  const std::vector<std::string> words(argv + 1, argv + argc);
  int code = 1;
  const std::string crash = pl::catch_all([&] { code = entry(words); });
  if (!crash.empty()) code = fail(crash);
  pl::exit_now(code);
}
