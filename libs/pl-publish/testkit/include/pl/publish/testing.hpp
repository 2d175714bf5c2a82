#pragma once
// A destination kind for tests only, "test-kind": nothing leaves the machine.
// Its behaviour is scripted by its destination settings (all optional), so a
// child program such as pl-probe can drive it:
//   test_needs        a JSON array of Requirement objects added to requirements()
//   test_work_dir     "true": uses_work_dir
//   test_uploads      "false": uploads_files is false
//   test_notes        "true": publishes_notes
//   test_fill         "true": fill_from_build sets "build_number" to the first file's name
//   test_pin          pin sets programs["pinned"] to this value
//   test_plan_error   plan fails with this text
//   test_sleep_ms     execute waits this long first, ending early with "stopped"
//   test_command      execute runs this CommandSpec (JSON) in the product's folder, failing with it;
//                     TEST_TOKEN holds the secret "test:token" of the destination's account when stored
//   test_error        execute fails with this text
//   test_result       execute returns this PublishResult (JSON); an empty one when unset
//   test_refused      refused by the kind's own setting check, whatever its value
// Linked only by tests and pl-probe, never by a shipped program.

#include <functional>
#include <memory>
#include <string_view>

#include "pl/publish/destination.hpp"

namespace pl::publish::testing {

inline constexpr std::string_view kKind = "test-kind";
inline constexpr std::string_view kNote = "A test destination: nothing leaves this machine.";

// C++ stand-ins for a test; each one that is set replaces the scripted behaviour.
struct Hooks {
  std::function<Result<approvals::Plan>(const PublishInput&)> plan;
  std::function<Result<PublishResult>(const PublishInput&, secrets::Secrets&, jobs::JobCtx&)> execute;
  std::function<std::vector<std::string>(Context&, const PublishInput&, approvals::Requester)> request_notes;
  std::function<void(Context&, const PublishInput&)> after_success;
  std::function<Status(const model::Product&, const model::DestinationConfig&, std::string_view)> check_request;
};

std::unique_ptr<Destination> make(Hooks hooks = {});
// Adds the scripted kind to the registry, after the built kinds; once.
void install();

}  // namespace pl::publish::testing
