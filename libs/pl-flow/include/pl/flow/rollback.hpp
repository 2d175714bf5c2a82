#pragma once
// Rollbacks: going back from a product's current release to an earlier one.
// Filing turns the wish into an approval request of kind "rollback" whose
// plan the release library computes; nothing changes until the person
// approves it. The approved request runs as one job: everything approved is
// checked again, the person's own rollback commands and the known tools run
// in plan order, the services are asked whether they answer, and the two
// releases record the outcome.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/base/error.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/jobs/record.hpp"
#include "pl/json/value.hpp"
#include "pl/model/command.hpp"
#include "pl/model/product.hpp"
#include "pl/release/history.hpp"
#include "pl/release/rollback.hpp"

namespace pl {
class Context;
}
namespace pl::store {
class Store;
}

namespace pl::flow::rollback {

namespace fs = std::filesystem;

inline constexpr std::string_view kAction = "rollback";
inline constexpr std::string_view kAgentNote = "Filed by an agent. This runs project code the agent can edit.";

// ---- Filing -------------------------------------------------------------------

// The rollback recipe the kind declares, or nullptr for a kind without one (or
// none in the registry).
const pl::release::rollback::Recipe* recipe_of(std::string_view kind);
// Which destinations `current` reached, as the publish history says (each
// line of its version that was published, left to the person or is still
// processing there): a rollback acts on those alone.
pl::release::rollback::Reach reach_of(const store::Store& store, const model::Product& product,
                                      const pl::release::Release& current);
// The plan for going from `current` back to `target`, with the kinds' recipes,
// for the destinations `reach` plans (reach_of: the ones `current` reached).
// Filing refuses, with the plan's own sentences, a plan with no step
// Portlark would run.
approvals::Plan plan(const model::Product& product, const pl::release::Release& current,
                     const pl::release::Release& target, const pl::release::rollback::Reach& reach);
// The same, and the publishes that send a site's older files again: each is
// kept in the request as JSON ({"step", "index", "rev", "input"}) and run by its kind
// from the files git holds at `rev`, listed and checked as a publish is.
struct Planned {
  approvals::Plan plan;
  json::Value resends;  // an array
  // Why a step Portlark would run cannot (a site's files that cannot be
  // sent again); each is in the plan too, as a step left to the person. A
  // plan with such a step and no other step to run is not filed.
  std::vector<std::string> cannot_run;
  // The destination each tool step acts on ({"step", "index"}), an array,
  // kept in the request, so the run records what each holds afterwards.
  json::Value points;
};
Planned planned(const model::Product& product, const pl::release::Release& current,
                const pl::release::Release& target, const pl::release::rollback::Reach& reach);

// The stable release out now (the highest published version on the stable
// channel), else the newest published release, else the newest release
// whatever its state; none for an empty list.
std::optional<pl::release::Release> current_release(const std::vector<pl::release::Release>& releases);
// Whether going back to `target` is offered (the window's Go back, as
// `portlark releases` offers rollback): another release than the current one
// that went out, still published or replaced by a newer one since.
bool can_go_back_to(const pl::release::Release& target, const std::optional<pl::release::Release>& current);

// Files a new pending request to go back to `version`.
Result<approvals::Approval> request_rollback(const Context& ctx, std::string_view product_id,
                                             std::string_view version, approvals::Requester requester);
// Why going back to `version` files nothing: the plan holds no step (it is
// the current release, or no destination had the current one; its notes say
// which), or no step Portlark would run (the sentence lists the steps left
// to the person); none when there is work to file. The release not found is
// the error file_rollback gives.
Result<std::optional<std::string>> nothing_to_roll_back(const Context& ctx, std::string_view product_id,
                                                        std::string_view version);
// The request, and whether an equal one was already waiting (then nothing
// new is filed); what nothing_to_roll_back says is the error.
Result<std::pair<approvals::Approval, bool>> file_rollback(const Context& ctx, std::string_view product_id,
                                                           std::string_view version, approvals::Requester requester);

// ---- Running ------------------------------------------------------------------

// Starts the job of an approved rollback request and marks the request
// executed with it; an error when nothing was started. The context must
// outlive the job.
Result<jobs::JobRecord> run_approved_rollback(Context& ctx, std::string_view request_id);

// The product's command destination still gives the own commands approved.
Status check_own(const Context& ctx, std::string_view product_id, const approvals::OwnStep& own);
// The files the own commands run are still the pinned ones.
Status check_pins(const fs::path& product_folder, const approvals::Plan& plan, const approvals::OwnStep& own,
                  bool nothing_ran);
// The commands of the plan's steps of the same own destination and scope, in plan order.
std::vector<model::CommandSpec> own_commands(const approvals::Plan& plan, const approvals::OwnStep& own);
// The tool of a kind's rollback recipe when the program's file name is
// exactly that tool ("gh", "npm", "cargo", ...).
std::optional<std::string> tool_of(std::string_view program);
// The message of a run that stopped at a step.
std::string stopped_at(std::string_view description, std::string_view error, const std::vector<std::string>& done);

enum class Settled { nothing_ran, rolled_back, partly_rolled_back };
// Records the outcome on the release rolled back from and on the one that is
// current again, each saved at once.
Result<Settled> settle(const Context& ctx, std::string_view product_id, std::string_view from, std::string_view to,
                       bool ran, const std::vector<std::string>& by_hand);

using Pairs = std::vector<std::pair<std::string, std::string>>;
// Runs one command of the job in the product folder (joined with the
// command's own folder) and waits for it: the extra pairs after the
// command's variables and masked everywhere, the total limit, no idle limit,
// the job's stop token. `name` names the command in failures.
Status run_and_wait(const Pairs& extra, std::chrono::milliseconds limit, const model::CommandSpec& command,
                    std::string_view name, const jobs::JobCtx& job, const fs::path& product_folder);

// Whether a service answers after the commands ran: up to 4 attempts, 2, 5
// and 10 seconds apart, each line written to the job's log.
Status check_service(std::string_view address, const jobs::JobCtx& job);

}  // namespace pl::flow::rollback
