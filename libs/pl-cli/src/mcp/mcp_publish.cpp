// The publish request and destination tools. An agent may file a publish
// request, follow it, withdraw one an agent filed, and set up where a product goes; it
// never publishes: every request waits for the person.
#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/cli/answers.hpp"
#include "pl/cli/helpers.hpp"
#include "pl/cli/mcp/catalogue.hpp"
#include "pl/cli/mcp/server.hpp"
#include "pl/flow/destinations.hpp"
#include "pl/flow/products.hpp"
#include "pl/flow/publish.hpp"
#include "pl/flow/suggestion.hpp"
#include "pl/json/json.hpp"

#include "bodies.hpp"
#include "pl/library/context.hpp"
#include "pl/model/host.hpp"

namespace pl::cli::mcp {

namespace {

namespace destinations = flow::destinations;
constexpr approvals::Requester kAgent = approvals::Requester::mcp;

// The text under a key of an object; empty when missing or not a text.
std::string text_at(const json::Value* v) {
  const std::string* s = v != nullptr ? v->as_string() : nullptr;
  return s != nullptr ? *s : std::string();
}

// Why nothing new was filed: what the waiting request has in common with
// this one, and whether the notes differ from the ones given.
// The destination as its plan names it, told from another of the same label.
std::string waiting_detail(const approvals::Approval& waiting, const std::optional<std::string>& given_notes) {
  const json::Value& payload = waiting.payload;
  const json::Value* files = payload.find("artifacts");
  const size_t count = files != nullptr && files->as_array() != nullptr ? files->as_array()->size() : 0;
  const std::string destination =
      waiting.plan.destination.empty() ? text_at(payload.at_path({"config", "label"})) : waiting.plan.destination;
  std::string detail = fmt::format("A pending request has the same version ({}), destination ({}) and files ({})",
                                   text_at(payload.find("version")), destination, text::count(count, "file"));
  if (given_notes && text::trim_unicode(text_at(payload.find("notes"))) != *given_notes)
    detail += ", but not the notes you sent";
  return detail;
}

}  // namespace

Result<json::Value> body::request_publish(PortlarkMcp& server, const PublishArgs& args, const RequestContext&) {
  Context& ctx = server.context();
  const model::Product product = PL_TRY(product_with_folder(ctx, args.product, true));
  // Notes of only blanks are no notes: the release's own are sent instead.
  std::optional<std::string> given_notes;
  if (args.notes)
    if (const std::string_view trimmed = text::trim_unicode(*args.notes); !trimmed.empty())
      given_notes = std::string(trimmed);
  flow::publish::FileAsk ask;
  ask.to = args.destination;
  ask.version = args.version;
  ask.notes = given_notes;
  ask.requester = kAgent;
  const flow::publish::Filed filed = PL_TRY(flow::publish::file(ctx, product, std::move(ask)));

  const std::string& id = filed.request.id;
  const std::string prefix =
      filed.added ? fmt::format("Added destination {}: {}. ", filed.added->index, filed.added->label) : std::string();
  const std::string where = model::where_to_approve(id);
  std::string message;
  if (!filed.already_waiting)
    message = fmt::format(
        "{}Nothing was published. The person approves request {} {}; you cannot approve it. Call approval_status "
        "with {} to follow it, or withdraw_request to drop it.",
        prefix, id, where, id);
  else if (answers::agent_may_withdraw(filed.request))
    message = fmt::format(
        "{}Already waiting: {}. {}, so nothing new was filed. To change any of these, call withdraw_request with {} "
        "first, then request_publish again. The person approves it {}; you cannot approve it. Call approval_status "
        "to follow it.",
        prefix, id, waiting_detail(filed.request, given_notes), id, where);
  else
    // The person's own request is not the agent's to withdraw: say what it can do instead.
    message = fmt::format(
        "{}Already waiting: {}. {}, so nothing new was filed. The person filed it, so you cannot withdraw it: to "
        "change any of these, {}, then request_publish again. The person approves it {}; you cannot approve it. "
        "Call approval_status to follow it.",
        prefix, id, waiting_detail(filed.request, given_notes), answers::ask_to_reject(filed.request), where);
  return answers::filed_publish_answer(filed, std::move(message));
}

Result<json::Value> body::approval_status(PortlarkMcp& server, const ApprovalArgs& args, const RequestContext&) {
  const Context& ctx = server.context();
  auto request = ctx.approvals.get(args.approval_id);
  if (!request)
    return std::unexpected(
        not_found(fmt::format("request {} (it may have been withdrawn, or the id is wrong)", args.approval_id)));
  return answers::approval_status_answer(ctx, *request, true);
}

Result<json::Value> body::withdraw_request(PortlarkMcp& server, const ApprovalArgs& args, const RequestContext&) {
  const Context& ctx = server.context();
  auto request = ctx.approvals.get(args.approval_id);
  auto already = [&] {
    return json::Value::object(
        {{"approval_id", args.approval_id},
         {"message", fmt::format("Request {} is already withdrawn. Nothing was published.", args.approval_id)},
         {"withdrawn", true}});
  };
  if (!request && server.withdrew(args.approval_id)) return already();
  if (!request) return std::unexpected(not_found(fmt::format("request {} (is the id right?)", args.approval_id)));
  if (answers::agent_withdrew(*request)) return already();
  const std::string& id = request->id;
  if (!answers::agent_may_withdraw(*request))
    return std::unexpected(msg(fmt::format(
        "Request {} was not filed by an agent, so only the person can drop it: {}. Call approval_status to follow it.",
        id, answers::ask_to_reject(*request))));
  // Any agent may withdraw what an agent filed: refusing another agent's
  // request while request_publish points at it left an agent with two
  // refusals and nothing to do. The person's approval is the boundary.
  const auto acting = ctx.approvals.actor().get();
  const bool another = acting && request->agent && acting->client != request->agent->client;
  // Kept, turned down with who withdrew it: the person sees it among the
  // decisions and may ask for it again, where a removed one left no trace.
  const std::string who = acting ? acting->name : request->agent ? request->agent->name : std::string();
  auto withdrawn = ctx.approvals.reject_with_note(id, answers::agent_withdrawal_note(who));
  if (!withdrawn || !*withdrawn) {
    auto now = ctx.approvals.get(id);
    const std::string why =
        withdrawn ? fmt::format("this request is already {}", approvals::state_word(now ? now->state : request->state))
                  : withdrawn.error().display();
    return std::unexpected(
        msg(fmt::format("Request {} was not withdrawn: {}. Call approval_status to see it.", id, why)));
  }
  server.remember_withdrawn(id);
  const std::string whose = another ? fmt::format(" (filed by {})", request->agent->name) : std::string();
  return json::Value::object(
      {{"approval_id", id},
       {"message", fmt::format("Withdrew request {}{}: {}. Nothing was published.", id, whose, request->plan.title)},
       {"withdrawn", true}});
}

Result<json::Value> body::list_destinations(PortlarkMcp& server, const ProductArgs& args, const RequestContext&) {
  Context& ctx = server.context();
  const model::Product product = PL_TRY(flow::products::find_product_on(ctx.store, args.product, true));
  return answers::destinations_json(ctx, product, true);
}

namespace {

// Which of destination, kind and suggested say what to do, checked in this
// order so the most useful refusal comes first.
enum class Choice { by_number, by_kind, change };

Result<Choice> choice_of(const AddDestinationArgs& args, const destinations::Overrides& copy) {
  if (!args.destination) {
    if (args.kind && args.suggested)
      return std::unexpected(msg("Pass `kind` or `suggested`, not both: say which one to add."));
    if (args.suggested) return Choice::by_number;
    if (args.kind) return Choice::by_kind;
    return std::unexpected(
        msg("Say which destination: a `kind` from list_destinations, or `destination` to change one."));
  }
  if (args.kind || args.suggested)
    return std::unexpected(msg("Pass `destination` to change one, or `kind` / `suggested` to add one, not both."));
  if (copy.empty()) return std::unexpected(msg("Say what to change: `settings` (by key or label) or `repo`."));
  return Choice::change;
}

// A change answers like an add: the saved product, the index and the first note.
Result<destinations::Added> change(Context& ctx, const model::Product& product, const std::string& destination,
                                   const destinations::Overrides& copy) {
  const size_t index = PL_TRY(resolve_destination_on(product, destination, true));
  destinations::Changed changed = PL_TRY(destinations::change_destination_noted(ctx, product.id, index, copy, true));
  return destinations::Added{std::move(changed.product), index, destinations::withdrawn_line(changed.withdrawn)};
}

}  // namespace

Result<json::Value> body::add_destination(PortlarkMcp& server, const AddDestinationArgs& args, const RequestContext&) {
  Context& ctx = server.context();
  const model::Product product = PL_TRY(flow::products::find_product_on(ctx.store, args.product, true));
  const size_t count_before = product.destinations.size();
  destinations::Overrides copy = args.settings.value_or(destinations::Overrides{});
  PL_TRY(destinations::refuse_agent_settings(copy));
  if (args.repo) copy["repo"] = PL_TRY(destinations::parse_repo(*args.repo));

  const Choice choice = PL_TRY(choice_of(args, copy));
  const destinations::Added edited =
      PL_TRY(choice == Choice::by_number ? destinations::add_suggested(ctx, product.id, *args.suggested, copy, true)
             : choice == Choice::by_kind ? destinations::add_kind(ctx, product.id, *args.kind, copy, true)
                                         : change(ctx, product, *args.destination, copy));
  if (edited.index >= edited.product.destinations.size()) return std::unexpected(destinations::gone());
  const model::DestinationConfig& saved = edited.product.destinations[edited.index];
  const std::optional<std::string> note = join_notes(edited.note, destinations::setting_notes(saved, copy));
  const std::vector<destinations::Need> needs = destinations::needs_for(ctx, saved, true);

  const bool added = choice != Choice::change;
  const bool already_there = added && edited.product.destinations.size() == count_before;
  std::string message = already_there ? fmt::format("Already there: destination {} ({}). Nothing was published.",
                                                    edited.index, saved.label)
                                      : fmt::format("{}. Nothing was published.", added ? "Added" : "Changed");
  if (note) message += " " + *note;
  message += needs.empty() ? std::string(" Next: request_publish with this destination.")
                           : " " + destinations::still_needs(needs, true, product.id, edited.index);

  json::Object o;
  o["already_there"] = already_there;
  o["destination"] = static_cast<uint64_t>(edited.index);
  o["kind"] = saved.kind;
  o["label"] = saved.label;
  o["message"] = std::move(message);
  o["needs"] = answers::needs_json(needs);
  o["note"] = note ? json::Value(*note) : json::Value();
  o["settings"] = json::to_value(saved.settings);
  return json::sorted_deep(json::Value(std::move(o)));
}

}  // namespace pl::cli::mcp
