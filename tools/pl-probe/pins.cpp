// pl-probe pins VERB ...: file pins, the file hasher and run folders.
#include <cstdlib>

#include "pl/json/json.hpp"
#include "pl/runner/own_pins.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
namespace own_pins = pl::own_pins;
using pl::model::CommandSpec;

int run(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {});
  if (verb == "sha256" && pos.size() == 1) {
    auto r = own_pins::sha256_file(pos[0]);
    return r ? probe::println(*r) : probe::fail(r.error());
  }
  if (verb == "is-run-dir" && pos.size() == 1) return probe::println(own_pins::is_run_dir(pos[0]) ? "true" : "false");
  if (verb == "new-run-dir" && pos.size() == 2) return probe::println(own_pins::new_run_dir(pos[0], pos[1]).string());
  if (verb == "create-run-dir" && pos.size() == 2) {
    // The folder is removed again when the probe ends, as when a run lets go of it.
    auto r = own_pins::RunDir::create(pos[1], pos[0]);
    return r ? probe::println(r->path().string()) : probe::fail(r.error());
  }
  if (verb == "read-only" && pos.size() == 1) {
    own_pins::make_read_only(pos[0]);
    return 0;
  }
  if (verb == "program" && pos.size() == 2) {
    auto pins = json::from_text<std::vector<own_pins::PinnedFile>>(pos[1]);
    if (!pins) return probe::fail(pins.error());
    auto pin = own_pins::pin_of_program(pos[0], *pins);
    return probe::println(pin ? json::to_compact(*pin) : "none");
  }
  if ((verb == "make" || verb == "verify" || verb == "note" || verb == "runs-code") && pos.size() >= 2) {
    auto commands = json::from_text<std::vector<CommandSpec>>(pos[1]);
    if (!commands) return probe::fail(commands.error());
    if (verb == "make") {
      if (pos.size() != 2) return probe::usage("pins");
      return probe::println(json::to_pretty(own_pins::pins_for(pos[0], *commands)));
    }
    std::vector<own_pins::PinnedFile> pins;
    if (pos.size() == 3) {
      auto given = json::from_text<std::vector<own_pins::PinnedFile>>(pos[2]);
      if (!given) return probe::fail(given.error());
      pins = std::move(*given);
    } else if (verb != "verify") {
      pins = own_pins::pins_for(pos[0], *commands);
    } else {
      return probe::usage("pins");
    }
    if (verb == "verify") {
      auto r = own_pins::verify(pos[0], *commands, pins);
      return r ? probe::println("ok") : probe::fail(r.error());
    }
    if (verb == "runs-code") return probe::println(own_pins::runs_project_code(pos[0], *commands, pins) ? "true" : "false");
    return probe::println(own_pins::code_note(pos[0], *commands, pins).value_or("none"));
  }
  return probe::usage("pins");
}

PL_PROBE_AREA("pins", run,
              "pins make DIR COMMANDS_JSON | verify DIR COMMANDS_JSON PINS_JSON | note DIR COMMANDS_JSON [PINS_JSON] | "
              "runs-code DIR COMMANDS_JSON [PINS_JSON] | program PROGRAM PINS_JSON | sha256 FILE | "
              "new-run-dir ROOT KIND | is-run-dir PATH | create-run-dir ROOT PATH | read-only PATH");

}  // namespace
