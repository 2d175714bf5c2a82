// `portlark destinations`: where a product can be published. The listing with
// what each destination still needs and what is suggested; `add`, `set` and
// `remove` edit the list; `make-metadata` writes a Firefox listing file;
// `test` logs in to an own server. Nothing here publishes or files a request.
#include <fmt/format.h>

#include <algorithm>

#include "pl/base/text.hpp"
#include "pl/cli/answers.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/helpers.hpp"
#include "pl/flow/destinations.hpp"
#include "pl/flow/products.hpp"
#include "pl/flow/suggestion.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/kinds/apple.hpp"
#include "pl/publish/kinds/firefox.hpp"
#include "pl/publish/kinds/server.hpp"
#include "pl/publish/kinds/server_ssh.hpp"
#include "pl/store/store.hpp"

#include "handlers.hpp"

namespace pl::cli {

namespace {

namespace dest = flow::destinations;
using model::Product;

const std::string kAlreadyThere = "Already there";
const std::string kUnused = "Unused";

std::string text_of(const json::Value& v) { return v.as_string() ? std::string(*v.as_string()) : std::string(); }

// "{label} ({how})" of each need in a listing answer, joined by ", ".
std::string needs_text(const json::Value& needs) {
  std::string out;
  for (const json::Value& n : *needs.as_array()) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} ({})", text_of(*n.find("label")), text_of(*n.find("how")));
  }
  return out;
}

std::string listing_text(const Product& product, const json::Value& answer) {
  std::string out = product.name + "\n";
  const auto& destinations = *answer.find("destinations")->as_array();
  if (destinations.empty()) out += "No destinations yet.\n";
  for (const json::Value& d : destinations) {
    const json::Value& needs = *d.find("needs");
    const std::string state = needs.as_array()->empty() ? "ready" : "needs " + needs_text(needs);
    out += fmt::format("  {}: {} ({}), {}\n", *d.find("index")->as_u64(), text_of(*d.find("label")),
                       text_of(*d.find("kind")), state);
  }
  const auto& suggestions = *answer.find("suggestions")->as_array();
  if (suggestions.empty()) return out;
  out += "Suggested:\n";
  for (const json::Value& s : suggestions) {
    const json::Value& needs = *s.find("needs");
    const std::string more = needs.as_array()->empty() ? "" : fmt::format(" Needs: {}.", needs_text(needs));
    out += fmt::format("  {}: {}. {}{}\n", text_of(*s.find("kind")), text_of(*s.find("label")),
                       text_of(*s.find("why")), more);
  }
  out += fmt::format("Add one: portlark destinations add {} <kind>\n", product.id);
  return out;
}

// The answer of `add` and `set` for destination `index` of the product as saved.
Result<int> show_destination(Context& ctx, const Product& product, size_t index, std::string_view word,
                             const std::optional<std::string>& note, bool json) {
  const model::DestinationConfig& d = product.destinations.at(index);
  const std::vector<dest::Need> needs = dest::needs_for(ctx, d, false);
  if (json) {
    json::Object o;
    o["already_there"] = word == kAlreadyThere;
    o["index"] = json::Value(index);
    o["kind"] = d.kind;
    o["label"] = d.label;
    o["needs"] = answers::needs_json(needs);
    o["note"] = note ? json::Value(*note) : json::Value();
    o["settings"] = json::to_value(d.settings);
    o.sort_keys();
    print_json(json::Value(std::move(o)));
    return 0;
  }
  std::string out;
  if (word == kUnused)
    out += fmt::format("Nothing destination {} uses was changed: {} ({}). What you gave is kept, but it reads none of "
                       "it.\n",
                       index, d.label, d.kind);
  else if (word == kAlreadyThere)
    out += fmt::format("Already there: destination {} ({}).\n", index, d.label);
  else
    out += fmt::format("{} destination {}: {} ({}).\n", word, index, d.label, d.kind);
  if (note) out += *note + "\n";
  if (needs.empty()) {
    out += fmt::format(
        "Ready. Next: portlark publish {} --to {}  (files a request; nothing goes out until a person approves it)\n",
        product.id, index);
  } else {
    out += dest::still_needs(needs, false, product.id, index) + "\n";
    const auto steps = publish::apple::setup_steps(d.kind);
    if (!steps.empty()) out += "Before the first upload, in this order:\n";
    for (size_t i = 0; i < steps.size(); ++i)
      out += fmt::format("  {}. {}{}\n", i + 1, steps[i].text,
                         steps[i].link ? fmt::format(" ({})", steps[i].link->second) : "");
  }
  // Labels and notes are stored text.
  sink::out(out);
  return 0;
}

std::optional<std::string> notes_for(const std::optional<std::string>& first, const Product& product, size_t index,
                                     const dest::Overrides& given) {
  return join_notes(first, dest::setting_notes(product.destinations.at(index), given));
}

Result<int> list(Context& ctx, const std::optional<std::string>& typed, bool json) {
  if (!typed) return std::unexpected(msg("Which product? Try `portlark destinations <product>`."));
  const Product product = PL_TRY(flow::products::find_product(ctx.store, *typed));
  const json::Value answer = PL_TRY(answers::destinations_json(ctx, product, false));
  if (json)
    print_json(answer);
  else
    sink::out(listing_text(product, answer));
  return 0;
}

Result<int> add(Context& ctx, const ArgValues& a) {
  const Product product = PL_TRY(flow::products::find_product(ctx.store, a.text("product")));
  const dest::Overrides given = PL_TRY(parse_settings(a.get("repo"), a.list("set")));
  const size_t before = product.destinations.size();
  dest::Added added;
  if (const auto n = a.number("suggested")) {
    added = PL_TRY(dest::add_suggested(ctx, product.id, *n, given, false));
  } else if (const auto kind = a.get("kind")) {
    added = PL_TRY(dest::add_kind(ctx, product.id, *kind, given, false));
  } else {
    return std::unexpected(msg("Say what to add: a kind (github-releases, npm, this-mac...). `portlark destinations "
                               "<product>` lists them."));
  }
  const Product& saved = added.product;
  const size_t index = added.index;
  const std::string word = saved.destinations.size() == before ? kAlreadyThere : "Added";
  return show_destination(ctx, saved, index, word, notes_for(added.note, saved, index, given), a.flag("json"));
}

Result<int> set(Context& ctx, const ArgValues& a) {
  const Product product = PL_TRY(flow::products::find_product(ctx.store, a.text("product")));
  const size_t index = PL_TRY(resolve_destination(product, a.text("destination")));
  const dest::Overrides given = PL_TRY(parse_settings(a.get("repo"), a.list("set")));
  if (given.empty())
    return std::unexpected(
        msg("Say what to change: --repo owner/name or --set key=value (a setting can be named by its label too)."));
  const dest::Changed changed = PL_TRY(dest::change_destination_noted(ctx, product.id, index, given, false));
  const auto unread = dest::setting_notes(changed.product.destinations.at(index), given);
  const auto given_values = std::count_if(given.begin(), given.end(),
                                          [](const auto& kv) { return !text::trim_unicode(kv.second).empty(); });
  // Every value given is one this kind never reads: say so instead of "Changed".
  const bool unused = given_values > 0 && static_cast<size_t>(given_values) == unread.size();
  return show_destination(ctx, changed.product, index, unused ? kUnused : "Changed",
                          join_notes(dest::withdrawn_line(changed.withdrawn), unread), a.flag("json"));
}

Result<int> remove(Context& ctx, const ArgValues& a) {
  const Product product = PL_TRY(flow::products::find_product(ctx.store, a.text("product")));
  const size_t index = PL_TRY(resolve_destination(product, a.text("destination")));
  const std::string label = product.destinations[index].label;
  const dest::Changed dropped = PL_TRY(dest::drop_destination_noted(ctx, product.id, index));
  std::string out = fmt::format("Removed destination {}: {}.\n", index, label);
  if (const auto line = dest::withdrawn_line(dropped.withdrawn)) out += *line + "\n";
  sink::out(out);
  return 0;
}

Result<int> make_metadata(Context& ctx, const ArgValues& a) {
  const std::string& typed = a.text("product");
  const Product product = PL_TRY(flow::products::find_product(ctx.store, typed));
  const auto path = PL_TRY(publish::firefox::make_metadata_file(product.root, product.name, product.summary));
  sink::out(fmt::format("{}\nFill it in, then: portlark destinations set {} <firefox destination> --set amo_metadata={}\n",
                        path.string(), typed, path.string()));
  return 0;
}

Result<int> test(Context& ctx, const ArgValues& a) {
  namespace server = publish::server;
  const std::string& typed_product = a.text("product");
  const std::string& typed_destination = a.text("destination");
  const Product product = PL_TRY(flow::products::find_product(ctx.store, typed_product));
  const size_t index = PL_TRY(resolve_destination(product, typed_destination));
  const model::DestinationConfig config = product.destinations[index];
  if (config.kind != publish::server::kKind)
    return std::unexpected(msg(fmt::format(
        "{} is a {} destination. Testing a connection is only for a server destination.", config.label, config.kind)));
  std::string out;
  server::ConnectionReport report;
  if (const auto fingerprint = a.get("trust")) {
    // Scans, compares, keeps the key in the program's own known_hosts, then tests.
    report = PL_TRY(server::trust(config, *fingerprint));
    out += fmt::format("Trusted the server with the key {}. Portlark keeps it in its own known_hosts file.\n",
                       *fingerprint);
  } else {
    report = server::test_connection(config);
  }
  out += report.message + "\n";
  for (const auto& f : report.fingerprints) out += fmt::format("  {} {}\n", f.kind, f.fingerprint);
  if (report.state == server::ConnectionState::unknown_host && !report.fingerprints.empty())
    out += fmt::format("If it matches the key on your server, trust it: portlark destinations test {} {} --trust {}\n",
                       typed_product, typed_destination, report.fingerprints.front().fingerprint);
  sink::out(out);
  return report.state == server::ConnectionState::ready ? 0 : 1;
}

}  // namespace

Result<int> destinations_command(Context& ctx, const Invocation& inv) {
  if (inv.path.size() == 1) return list(ctx, inv.args().get("product"), inv.args().flag("json"));
  const std::string& sub = inv.path[1];
  const ArgValues& a = inv.args();
  if (sub == "add") return add(ctx, a);
  if (sub == "set") return set(ctx, a);
  if (sub == "remove") return remove(ctx, a);
  if (sub == "make-metadata") return make_metadata(ctx, a);
  if (sub == "test") return test(ctx, a);
  throw ReaderError(fmt::format("the subcommand '{}' wasn't recognized", sub));
}

}  // namespace pl::cli
