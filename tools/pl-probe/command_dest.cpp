// pl-probe command check-settings|pins-file ...: the own-command destination's
// settings check and the place of its pins file in the store at PORTLARK_HOME.
#include <map>
#include <string>

#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/command.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
namespace command = pl::publish::command;

int run(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {});
  if (verb == "check-settings" && pos.size() == 1) {
    auto settings = json::from_text<std::map<std::string, std::string>>(pos[0]);
    if (!settings) return probe::fail(settings.error());
    auto checked = command::check_settings(*settings);
    return checked ? 0 : probe::fail(checked.error());
  }
  if (verb == "pins-file" && pos.size() == 1) {
    auto text = pl::fsx::read_all(pos[0]);
    if (!text) return probe::fail(text.error());
    auto input = json::from_text<pl::publish::PublishInput>(*text);
    if (!input) return probe::fail(input.error());
    auto ctx = probe::open_context();
    if (!ctx) return probe::fail(ctx.error());
    return probe::println(command::pins_file(ctx->store, *input).string());
  }
  return probe::usage("command");
}

PL_PROBE_VERBS("command", "check-settings pins-file", run, "check-settings SETTINGS | pins-file INPUT");

}  // namespace
